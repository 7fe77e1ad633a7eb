#include "toolkit/ErrorBox.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "toolkit/Application.h"
#include "toolkit/Cp1251.h"
#include "toolkit/MessageDialog.h"

namespace toolkit {

namespace {

bool s_boxPending = false;

} // namespace

std::string WithFullStop(std::string_view message)
{
    std::string shown(message);
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.')
        shown += '.';
    return shown;
}

void ShowErrorBox(std::string_view message)
{
    // A box shows text up to its first zero byte; the rule applies to what is shown.
    const std::string_view shown = message.substr(0, message.find('\0'));
    // Messages carry bytes a server sent (a status line), in the desktop's code page.
    // A failure is told over the window it happened in, as a desktop shows a message box.
    TMessageBox box(QMessageBox::Critical, ApplicationTitle(), FromCp1251(WithFullStop(shown)), QMessageBox::Ok,
        TPlacement::OverOwner);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    ExecModal(box);
}

void ReportFailure(std::string_view message)
{
    // Nobody is left to read a failure that comes while the program ends.
    if (s_boxPending || Terminating() || QCoreApplication::instance() == nullptr)
        return;
    s_boxPending = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [text = std::string(message)] {
            // A box that fails to show must not keep every later failure from showing.
            struct TPendingReset {
                ~TPendingReset() { s_boxPending = false; }
            } pendingReset;
            ShowErrorBox(text);
        },
        Qt::QueuedConnection);
}

bool ErrorBoxPending()
{
    return s_boxPending;
}

} // namespace toolkit
