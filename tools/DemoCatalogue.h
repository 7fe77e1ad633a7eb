#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct TDemoQuestion {
    std::uint64_t Id = 0;
    std::size_t Text = 0; // into DemoQuestionTexts()
    std::size_t Author = 0; // into DemoAuthors()
    int Answers = 0;
    std::chrono::steady_clock::time_point Posted;
};

// Whether the catalogue's questions come from the authors without a picture too, whose
// avatars the avatar host answers with 404 (and the program with an error box).
enum class TMissingAvatars { Never, Sometimes };

// The questions of the 31 categories: each gets a new newest question after a random
// gap, now and then two or three within a second or two, and renders its listing page in
// windows-1251.
class TDemoCatalogue {
public:
    using TClock = std::chrono::steady_clock;

    TDemoCatalogue(std::uint32_t seed, std::chrono::milliseconds minimumGap, std::chrono::milliseconds maximumGap,
        std::string avatarBase, TClock::time_point now, TMissingAvatars missingAvatars = TMissingAvatars::Never);

    // Posts every question whose time has come.
    void AdvanceTo(TClock::time_point now);

    // The listing page of a category path ("/auto/"); nothing for another path.
    std::optional<std::string> ListingPage(std::string_view path, TClock::time_point now) const;
    std::optional<std::string> QuestionPage(std::uint64_t id, TClock::time_point now) const;
    std::string IndexPage() const;
    std::string NotFoundPage() const;

    // The newest question of a category, for tests and the access log.
    const TDemoQuestion* Newest(std::string_view path) const;

private:
    struct TCategoryFeed {
        std::string Path;
        std::string Label; // windows-1251
        std::deque<TDemoQuestion> Questions; // newest first
        TClock::time_point NextArrival;
        int BurstLeft = 0; // questions still to come close after the last
    };

    TDemoQuestion MakeQuestion(TClock::time_point posted);
    TClock::duration NextGap();
    TClock::duration NextGapAfterPosting(TCategoryFeed& feed);
    std::string Head(std::string_view title) const;
    std::string Item(const TDemoQuestion& question, TClock::time_point now) const;

    std::mt19937 m_random;
    std::vector<std::size_t> m_authors; // into DemoAuthors(), those who may ask
    std::chrono::milliseconds m_minimumGap;
    std::chrono::milliseconds m_maximumGap;
    std::string m_avatarBase;
    std::uint64_t m_nextId;
    std::vector<TCategoryFeed> m_feeds;
    std::map<std::uint64_t, TDemoQuestion> m_questions; // every question still on some page
};

} // namespace demo
