#include "watch/PollCycle.h"

#include "graphics/JPEGImage.h"
#include "graphics/Picture.h"
#include "graphics/StringStream.h"
#include "net/IdHTTP.h"
#include "watch/ParseBetween.h"
#include "watch/Site.h"

namespace watch {

namespace {

void StepBar(QuestionDisplay& display)
{
    display.WriteProgressPosition(display.ReadProgressPosition() + 1);
}

} // namespace

void PollCycle(QuestionDisplay& display, net::TIdHTTP& http, graphics::TPicture& avatarPicture)
{
    display.SetProgressMaximum(ProgressMaximum);
    display.SetTextAreaSize(TextAreaHeight, TextAreaWidth);
    graphics::TJPEGImage avatar;

    // Copied once: a category chosen while the request waits is for the next tick.
    const std::string pageAddress = PageUrl;
    const std::string page = http.FetchUrl(pageAddress);

    const std::string identifier = ParseBetween(IdentifierStart, page, IdentifierEnd);
    if (identifier == display.ReadIdentifier())
        return;
    StepBar(display);
    display.WriteIdentifier(identifier);
    StepBar(display);
    const std::string text = ParseBetween(TextStart, page, TextEnd);
    StepBar(display);
    // Two steps here make nine in all, one for each unit of the bar's maximum.
    StepBar(display);
    display.WriteQuestionText(text);
    StepBar(display);
    const std::string authorKey = ParseBetween(AuthorKeyStart, page, AuthorKeyEnd);
    StepBar(display);

    graphics::TStringStream avatarStream(http.FetchUrl(AvatarUrl(authorKey)));
    StepBar(display);
    avatar.LoadFromStream(avatarStream);
    StepBar(display);
    avatarPicture.Assign(avatar);
    StepBar(display);
    display.WriteProgressPosition(0);
}

} // namespace watch
