#pragma once

// The answers of a hostile site, made from a seed: every one mutated in its content and in
// its framing. The same seed gives the same answers in the same order, host by host, so a
// run that failed can be played again.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace e2e {

// The answer's head one byte at a time with a pause after each (no more than bytes of it),
// then the rest at once.
std::vector<testsupport::TAction> DripTheHead(
    const std::string& answer, std::chrono::milliseconds gap, std::size_t bytes = std::string::npos);

// The picture with its frame header claiming width x height; the data stays as it was.
// Unchanged when it has no frame header.
std::string WithFrameSize(std::string jpeg, std::uint16_t width, std::uint16_t height);

// One answer: the script that plays it, what was done to it, and the waits the server
// chose.
struct THostileAnswer {
    std::vector<testsupport::TAction> Script;
    std::string Content; // the name of the content mutation
    std::string Framing; // the name of the framing mutation
    // Silence before the first byte, which the server keeps itself (so that the end of a
    // run can cut it short).
    std::chrono::milliseconds Silence{0};
    // Every wait the server chose: the silence and the script's pauses.
    std::chrono::milliseconds Delay{0};
};

enum class THostileHost { Page, Avatar };

// The next answers of one host. The page host serves the newest questions first, with new
// ids every time; the avatar host the repository's pictures and their corruptions.
class THostileAnswers {
public:
    // sourceDirectory: the repository, for its pictures.
    THostileAnswers(std::uint64_t seed, THostileHost host, const std::string& sourceDirectory);

    THostileAnswer Next();
    // A well-formed answer of the same host, which does not count as one of the sequence.
    THostileAnswer Calm();

private:
    struct TBlock {
        std::string Identifier;
        std::string Text;
        std::string AuthorKey;
    };

    std::uint64_t Below(std::uint64_t bound);
    bool Chance(int percent);
    std::size_t Pick(const std::vector<int>& weights);
    std::string Bytes(std::size_t length, unsigned char from, unsigned char to);
    std::string Words(std::size_t length);

    std::string Page(std::string& kind, testsupport::THeaders& headers);
    std::string Avatar(std::string& kind);
    THostileAnswer Frame(const std::string& body, const testsupport::THeaders& headers);
    std::vector<TBlock> NewBlocks(std::size_t count);
    static std::string PageOf(const std::vector<TBlock>& blocks);

    std::mt19937_64 m_random;
    THostileHost m_host;
    std::size_t m_answers = 0;
    std::uint64_t m_nextIdentifier;
    std::vector<TBlock> m_older; // the newest served so far first
    std::vector<std::string> m_pictures;
    std::vector<std::string> m_notPictures;
};

} // namespace e2e
