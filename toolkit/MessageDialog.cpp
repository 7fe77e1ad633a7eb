#include "toolkit/MessageDialog.h"

#include <utility>

#include <QMessageBox>

#include "toolkit/Application.h"

namespace toolkit {

namespace {

TDialogHook& DialogHook()
{
    static TDialogHook hook;
    return hook;
}

} // namespace

void ExecModal(QMessageBox& box)
{
    // Messages break lines with a carriage return and a line feed; the pair is one break.
    QString text = box.text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(text);
    box.setWindowModality(Qt::ApplicationModal);
    if (DialogHook())
        DialogHook()(box);
    box.exec();
}

void SetDialogHook(TDialogHook hook)
{
    DialogHook() = std::move(hook);
}

void ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
    // The text is the program's own, but shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    ExecModal(box);
}

} // namespace toolkit
