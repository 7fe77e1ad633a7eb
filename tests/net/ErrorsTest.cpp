#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <netdb.h>

#include "net/Errors.h"

namespace {

// The program runs in the user's locale (the window sets it from the environment), and the
// C library then describes its errors in the user's language.
class TRussianLocale {
public:
    TRussianLocale()
        : m_previous(std::setlocale(LC_ALL, nullptr))
        , m_set(std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr)
    {
    }
    ~TRussianLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool Set() const { return m_set; }

private:
    std::string m_previous;
    bool m_set;
};

TEST(Errors, CLibraryDescriptionsStayEnglishInARussianLocale)
{
    const TRussianLocale russian;
    if (!russian.Set())
        GTEST_SKIP() << "no ru_RU.UTF-8 locale here (scripts/setup-debian.sh generates it): cannot show the fault";
    const std::string serviceText = "Servname not supported for ai_socktype";
    if (std::string(std::strerror(EPROTO)) == "Protocol error" || gai_strerror(EAI_SERVICE) == serviceText)
        GTEST_SKIP() << "the C library has no Russian messages here (libc-l10n): cannot show the fault";

    EXPECT_EQ(std::string(net::SocketErrorFromErrno(EPROTO).what()),
        "Socket Error # " + std::to_string(EPROTO) + "\r\nProtocol error");
    EXPECT_EQ(net::ResolverErrorText(EAI_SERVICE), serviceText);
    // The thread goes on in the user's locale.
    EXPECT_NE(gai_strerror(EAI_SERVICE), serviceText);
}

} // namespace
