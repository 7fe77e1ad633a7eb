// Shows the program's error box with the text given, so a test can compare the box the
// program shows with one that holds the text it expects: X gives no way to read a label.

#include "toolkit/Application.h"
#include "toolkit/ErrorBox.h"

int main(int argc, char** argv)
{
    toolkit::TApplication application(argc, argv);
    toolkit::ShowErrorBox(argc > 1 ? argv[1] : "");
    return 0;
}
