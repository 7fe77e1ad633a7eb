#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

namespace toolkit {

// A box of the program. Unlike QMessageBox, which centres itself before it has laid out its
// text and so lands off centre, it is centred on the screen at the size it shows.
class TMessageBox : public QMessageBox {
public:
    TMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons);

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the simple message dialog: the program's title, the text, no icon, one "OK";
// modal over the whole program, returning once it is closed.
void ShowMessage(const QString& text);

// Runs a box modally. Every box of the program comes through here. While another window of
// the program is shown but none is active, the box opens without taking the focus and asks
// for attention.
void ExecModal(QMessageBox& box);

// Called with every box just before it runs, so a test can read it and close it while the
// event loop goes on underneath. Empty for none.
using TDialogHook = std::function<void(QMessageBox& box)>;
void SetDialogHook(TDialogHook hook);

} // namespace toolkit
