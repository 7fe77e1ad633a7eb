#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net {
class TIdHTTP;
}
namespace graphics {
class TPicture;
}

namespace watch {

// What a poll cycle reads and writes of the window.
class QuestionDisplay {
public:
    virtual ~QuestionDisplay() = default;

    virtual std::string ReadIdentifier() const = 0;
    virtual void WriteIdentifier(std::string_view identifier) = 0;
    virtual void WriteQuestionText(std::string_view text) = 0;
    // Height first, then width.
    virtual void SetTextAreaSize(int height, int width) = 0;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual int ReadProgressPosition() const = 0;
    // A value above the maximum puts the bar at the maximum.
    virtual void WriteProgressPosition(int position) = 0;
};

inline constexpr std::string_view IdentifierStart = "class=\"subj\" id=\"qheader:";
inline constexpr std::string_view IdentifierEnd = "\">";
inline constexpr std::string_view TextStart = "<index>";
inline constexpr std::string_view TextEnd = "</index>";
inline constexpr std::string_view AuthorKeyStart = "<a href=\"/mail/";
inline constexpr std::string_view AuthorKeyEnd = "/\">";

inline constexpr int ProgressMaximum = 9;
inline constexpr int TextAreaHeight = 90;
inline constexpr int TextAreaWidth = 400;

// Page storage up to this size is kept from tick to tick; a page that grew it past this is
// let go when its tick ends, so that one huge page does not hold its memory for good.
inline constexpr std::size_t PageKeepLimit = std::size_t{1} << 20;

// One tick: fetch PageUrl, and when its newest question differs from the one on display,
// show it with its author's avatar. Every failure propagates and ends the tick where it is.
// The page is read into pageBuffer, whose storage the caller keeps from tick to tick so that
// a steady tick takes no fresh memory; from the page's arrival on, while the display is
// written, it holds the page, and it holds none once the tick has ended.
void PollCycle(
    QuestionDisplay& display, net::TIdHTTP& http, graphics::TPicture& avatarPicture, std::string& pageBuffer);
// The same with page storage of the tick's own.
void PollCycle(QuestionDisplay& display, net::TIdHTTP& http, graphics::TPicture& avatarPicture);

} // namespace watch
