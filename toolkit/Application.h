#pragma once

#include <string_view>

#include <QApplication>
#include <QString>

namespace toolkit {

// The program's title: the executable's file name without its directory, cut before its
// first ".", every character after the first in lower case.
QString TitleFromFileName(std::string_view path);

// The title of the running program, from its executable's name; it captions every box.
QString ApplicationTitle();

// The id the desktop knows the program by: its desktop entry's name without ".desktop",
// its AppStream id, and its windows' application id on Wayland.
QString DesktopEntryId();

// Asks the program to end: the quit request waits in the event queue, so a handler under
// way, and any nested in it, first runs to its end.
void Terminate();
// True once Terminate has been called: the program is ending, so a failure is not shown
// and a wait that nobody needs any more may give up.
bool Terminating();
// Forgets an earlier Terminate, for tests that run the event loop again.
void ClearTerminating();

// The application object: QApplication named after the program's title.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    QString Title() const { return ApplicationTitle(); }
};

} // namespace toolkit
