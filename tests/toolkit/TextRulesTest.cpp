/*
 * QtTest checks of three text helpers: the title made from a file name, the full stop added to a
 * message, and the conversion of code-page bytes to a QString. Each _data slot fills a table whose
 * rows QtTest feeds to the slot of the same name, one run per row. The static TRegisterTest at the
 * end puts the class into TestClasses, so QtTestMain runs it with the other classes.
 */
#include <string>

#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Application.h"
#include "toolkit/Cp1251.h"
#include "toolkit/ErrorBox.h"

class TTextRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The rows fix the rule: the directory is dropped, the name is cut at its first dot (not a dot
    // in the directory), the first character stays as it is and the rest is lowered. For example,
    // "QA.Watch.exe" gives "QA", which becomes "Qa".
    void TitleFromFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "Watcher.exe"
                               << "Watcher";
        QTest::newRow("cut at the first dot") << "QA.Watch.exe"
                                              << "Qa";
        QTest::newRow("directory dropped") << "/usr/local/bin/qwatch"
                                           << "qwatch";
        QTest::newRow("dot in the directory") << "/opt/my.tools/WATCHER"
                                              << "Watcher";
        QTest::newRow("first character kept") << "wATCH"
                                              << "watch";
        QTest::newRow("Cyrillic lowered") << "/bin/ПАРСЕР.bin"
                                          << "Парсер";
        // Nothing stands before the first dot, so the title is empty.
        QTest::newRow("nothing before the dot") << ".hidden"
                                                << "";
    }
    void TitleFromFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // The path goes in as UTF-8 bytes, so the Cyrillic row gives multi-byte input, and the
        // view spans exactly bytes.size() bytes.
        const QByteArray bytes = path.toUtf8();
        QCOMPARE(toolkit::TitleFromFileName(std::string_view(bytes.constData(), std::size_t(bytes.size()))), title);
    }

    // The rows pin a byte comparison with '.' (0x2E). '/' (0x2F) and above get a stop, while '-'
    // (0x2D), ')' (0x29), space and line breaks do not. A byte above 127 must also count as above,
    // as if it were unsigned.
    void WithFullStop_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("letter") << QByteArray("Not enough timers available")
                                << QByteArray("Not enough timers available.");
        QTest::newRow("full stop kept") << QByteArray("Read timed out.") << QByteArray("Read timed out.");
        QTest::newRow("line break") << QByteArray("Line\r\n") << QByteArray("Line\r\n");
        QTest::newRow("space") << QByteArray("Read Timeout ") << QByteArray("Read Timeout ");
        QTest::newRow("closing bracket") << QByteArray("(error)") << QByteArray("(error)");
        QTest::newRow("minus") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("slash is above the stop") << QByteArray("a/") << QByteArray("a/.");
        QTest::newRow("digit") << QByteArray("JPEG error #53") << QByteArray("JPEG error #53.");
        QTest::newRow("byte above 127") << QByteArray("\xCE\xF8\xE8\xE1\xEA\xE0")
                                        << QByteArray("\xCE\xF8\xE8\xE1\xEA\xE0.");
        // Empty input stays empty rather than becoming a lone ".".
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void WithFullStop()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        const std::string result
            = toolkit::WithFullStop(std::string_view(message.constData(), std::size_t(message.size())));
        // The result is compared with its explicit size, so any bytes after an embedded zero would
        // still count.
        QCOMPARE(QByteArray(result.data(), qsizetype(result.size())), shown);
    }

    // The length 15 is given because the literal holds a \x00, which would otherwise end the
    // string early.
    void FromCp1251()
    {
        // Every byte is one character; the upper half holds the Cyrillic alphabet and the
        // code page's punctuation.
        const std::string bytes("Az\xC0\xDF\xE0\xFF\xA8\xB8\xB9\x88\x96\xAB\xBB\x00!", 15);
        // The zero is appended as QChar(0) so it survives in the expected string. This checks that
        // the zero byte maps to U+0000 and that conversion goes on to the "!" after it.
        QCOMPARE(toolkit::FromCp1251(bytes), QString::fromUtf8("AzАЯаяЁё№€–«»") + QChar(0) + u'!');
    }
};

// Static construction runs before main and adds a factory for this class to TestClasses.
static qtsupport::TRegisterTest<TTextRulesTest> s_register;

#include "TextRulesTest.moc"
