// The plain Qt window alone, for timing its start-up from the outside: it links Qt and
// nothing of ours. "bare" leaves the pictures off its buttons.
#include <cstring>

#include <QApplication>

#include "bench/window/PlainWindow.h"

int main(int argc, char** argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication application(argc, argv);
    const auto window = PlainWindow(bare ? TPlainPictures::None : TPlainPictures::Buttons);
    window->show();
    return application.exec();
}
