#include "toolkit/Application.h"

#include <QByteArray>
#include <QMetaObject>

#include "toolkit/Style.h"
#include "toolkit/accessibility/Accessible.h"

namespace toolkit {

QString TitleFromFileName(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    const QString title = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (title.isEmpty())
        return title;
    return title.left(1) + title.mid(1).toLower();
}

QString ApplicationTitle()
{
    static const QString title = [] {
        const QByteArray path = QCoreApplication::applicationFilePath().toUtf8();
        return TitleFromFileName(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
    }();
    return title;
}

QString DesktopEntryId()
{
    return QStringLiteral(QWATCH_APP_ID);
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The name also goes to the window system as the window's class; the captions of
    // the windows stay the program's own.
    setApplicationName(ApplicationTitle());
    // A desktop finds the program's entry, and so its icon and name, by the Wayland
    // application id, which Qt takes from here. GNOME Shell raises the program's window
    // from a notification only when that entry is the one the notification names.
    setDesktopFileName(DesktopEntryId());
    setStyle(new TDesktopStyle(style()));
    InstallAccessibility();
}

namespace {

bool s_terminating = false;

} // namespace

void Terminate()
{
    s_terminating = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool Terminating()
{
    return s_terminating;
}

void ClearTerminating()
{
    s_terminating = false;
}

} // namespace toolkit
