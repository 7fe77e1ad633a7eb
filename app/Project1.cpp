#include <memory>

#include "toolkit/Application.h"
#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    toolkit::TApplication application(argc, argv);
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    Form1->show();
    application.exec();
    // The loop ends only at the top level, so no handler is still running on the window.
    form.reset();
    Form1 = nullptr;
    return 0;
}
