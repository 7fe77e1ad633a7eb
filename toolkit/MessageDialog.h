#pragma once

#include <functional>

#include <QMessageBox>
#include <QString>

namespace toolkit {

// Where a box is centred: on the screen, or over the program's window it belongs to.
enum class TPlacement { Screen, OverOwner };

// A box of the program. Unlike QMessageBox, which centres itself before it has laid out its
// text and so lands off centre, it is centred at the size it shows: on the screen, or over
// its window where the window system was told which window that is (X11). It stays on the
// window's screen.
class TMessageBox : public QMessageBox {
public:
    TMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
        TPlacement placement = TPlacement::Screen);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TPlacement m_placement;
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
