#pragma once

#include <cstddef>

class QString;

namespace toolkit {

class TImage;
class TLabel;

// A screen reader is given at most this many characters of a text, then "…", so that no
// event carries a huge text.
inline constexpr std::size_t SpokenTextLength = 4000;

// Puts the controls the program paints itself on the accessibility tree: the labels as
// static text, the picture box as an image, the lists named by what they are for. Qt asks
// the factory installed last first and installs its own with the application object, so
// this is called once that exists. Calling it again changes nothing.
void InstallAccessibility();

// What a listening screen reader was given of a label; nothing while none listens.
QString SpokenTextIfListened(const TLabel& label);
// Tells a listening screen reader that a label's text changed from spokenBefore, as a name
// and a text change; nothing is built while none listens.
void AnnounceCaption(TLabel& label, const QString& spokenBefore);
// Tells a listening screen reader that the picture box holds another picture.
void AnnouncePicture(TImage& image);
// Has a listening screen reader read out what a label says now, as a notification of the
// label's window: a screen reader reads a label that changes only where the user is. The
// notification is an empty object that the window shows for it, so nothing on screen
// changes; nothing is built while none listens.
void AnnounceAsNotification(const TLabel& label);

} // namespace toolkit
