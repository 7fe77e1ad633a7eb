#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

// A listener on 127.0.0.1 whose queue of connections waiting to be accepted is full and
// never taken: a further connection to it is never completed (the system drops its SYNs).
class TFullListener {
public:
    // port 0: an ephemeral port.
    explicit TFullListener(std::uint16_t port = 0);
    ~TFullListener();
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::vector<int> m_fillers; // the connections that fill the queue
};

} // namespace testsupport
