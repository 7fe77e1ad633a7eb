#pragma once

// The main window as each window test starts it.

#include <QLineEdit>
#include <QString>
#include <QTest>

#include "tests/toolkit/QtTestSupport.h"
#include "toolkit/Application.h"
#include "toolkit/ComboBox.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

namespace uitest {

// A fresh window, shown and active, with nothing watched and nothing ending.
struct TShownForm {
    TForm1 form;

    TShownForm()
    {
        watch::PageUrl.clear();
        toolkit::ClearTerminating();
        Form1 = &form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    ~TShownForm() { Form1 = nullptr; }
    TShownForm(const TShownForm&) = delete;
    TShownForm& operator=(const TShownForm&) = delete;

    // Types into the category box over what it holds.
    void ChooseMain(const QString& typed)
    {
        form.ComboBox1->lineEdit()->selectAll();
        qtsupport::TypeText(form.ComboBox1, typed);
    }
};

} // namespace uitest
