/*
 * Runs every test class registered in TestClasses under one QApplication, and exits with 1 if any
 * of them reports a failure.
 */
#include <QApplication>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    int failures = 0;
    for (const qtsupport::TTestFactory& create : qtsupport::TestClasses()) {
        const std::unique_ptr<QObject> test = create();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
