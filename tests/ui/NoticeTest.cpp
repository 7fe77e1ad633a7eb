#include <QAccessible>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "tests/ui/ShownForm.h"
#include "toolkit/Label.h"
#include "toolkit/accessibility/Accessible.h"
#include "ui/Unit1.h"

namespace {

using uitest::TShownForm;

int ChildrenOf(const QObject& object)
{
    return static_cast<int>(object.children().size());
}

class TNoticeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { toolkit::InstallAccessibility(); }

    // While no screen reader listens, no notification is made and no text is built. (The
    // offscreen platform has no screen reader to turn on; the desktop tests read the
    // notification over AT-SPI and hear Orca read it.)
    void NothingIsMadeWhileNobodyListens()
    {
        if (QAccessible::isActive())
            QSKIP("a screen reader listens on this platform");
        TShownForm shown;
        TForm1& form = shown.form;
        int built = 0;
        form.Label1->SetSpokenText([&built](const std::string&) {
            ++built;
            return QString();
        });
        const int children = ChildrenOf(form);
        toolkit::AnnounceAsNotification(*form.Label1);
        QCOMPARE(ChildrenOf(form), children);
        QCOMPARE(built, 0);
    }
};

qtsupport::TRegisterTest<TNoticeTest> s_register;

} // namespace

#include "NoticeTest.moc"
