#pragma once

#include <span>
#include <string_view>

namespace demo {

struct TDemoAuthor {
    std::string_view Key; // the path piece after "/mail/"
    std::string_view Name; // UTF-8
    std::string_view Avatar; // a picture of DemoAvatars.h; empty: the avatar host answers 404
};

// Title and text in UTF-8. Texts keep what a question on the site may hold: tags,
// character entities, a bare "&" and line breaks, all sent as they stand.
struct TDemoQuestionText {
    std::string_view Title;
    std::string_view Text;
};

std::span<const TDemoAuthor> DemoAuthors();
std::span<const TDemoQuestionText> DemoQuestionTexts();

// The demo avatar pictures, embedded at build time; empty for an unknown name.
std::string_view AvatarBytes(std::string_view name);

} // namespace demo
