#include <memory>

#include "toolkit/Application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    // The program takes no arguments: Qt is handed the program's name alone, so none of its
    // options (-style, -qwindowtitle, -reverse, ...) reaches the window. Its environment
    // variables still apply.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    toolkit::TApplication application(qtArgc, qtArgv);
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    Form1->show();
    application.exec();
    // The loop ends only at the top level, so no handler is still running on the window.
    form.reset();
    Form1 = nullptr;
    return 0;
}
