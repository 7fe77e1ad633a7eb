#pragma once

#include <functional>

#include <QString>

class QMessageBox;

namespace toolkit {

// Shows the simple message dialog: the program's title, the text, no icon, one "OK";
// modal over the whole program, returning once it is closed.
void ShowMessage(const QString& text);

// Runs a box modally. Every box of the program comes through here.
void ExecModal(QMessageBox& box);

// Called with every box just before it runs, so a test can read it and close it while the
// event loop goes on underneath. Empty for none.
using TDialogHook = std::function<void(QMessageBox& box)>;
void SetDialogHook(TDialogHook hook);

} // namespace toolkit
