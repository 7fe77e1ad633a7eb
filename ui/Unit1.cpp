#include "ui/Unit1.h"

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>

#include "desktop/Shell.h"
#include "toolkit/Application.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Guarded.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/MessageDialog.h"
#include "toolkit/ProgressBar.h"
#include "toolkit/Timer.h"
#include "ui/QuestionWatcher.h"
#include "watch/QuestionText.h"
#include "watch/Site.h"

TForm1* Form1 = nullptr;

namespace {

// The tooltip over the question holds this many characters of its plain text.
constexpr std::size_t QuestionTipLength = 2000;

// The question's whole plain text as a tooltip. Qt lays a rich-text tip out in lines of a
// readable width, where a plain one would run as one line off the screen; escaped, the
// text shows as it stands.
QString QuestionTip(std::string_view caption)
{
    const std::string plain = watch::QuestionPlainText(caption, watch::TBodyMarkup::Literal, QuestionTipLength);
    if (plain.empty())
        return QString();
    return QStringLiteral("<p>") + QString::fromStdString(plain).toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

TForm1::TForm1()
{
    CreateControls();
    m_watcher = std::make_unique<TQuestionWatcher>(*this);
    DescribeForScreenReaders();
    // While a request waits, the window's pending events run: it repaints, ticks fall due
    // and the user's commands work.
    IdAntiFreeze1.SetProcessMessages([] { QCoreApplication::processEvents(); });
    // Once the program is to end, a request still waiting (for a name, the connection or the
    // answer) is given up.
    IdAntiFreeze1.SetTerminated([] { return toolkit::Terminating(); });
    IdHTTP1.SetAntiFreeze(&IdAntiFreeze1);
    BindEvents();
}

TForm1::~TForm1()
{
    IdHTTP1.SetAntiFreeze(nullptr);
}

void TForm1::BindEvents()
{
    ComboBox1->SetOnChange(toolkit::Guarded(this, &TForm1::ComboBox1Change));
    connect(BitBtn1, &QPushButton::clicked, this, toolkit::Guarded(this, &TForm1::BitBtn1Click));
    ComboBox2->SetOnChange(toolkit::Guarded(this, &TForm1::ComboBox2Change));
    Timer1->SetOnTimer(toolkit::Guarded(this, &TForm1::Timer1Timer));
    connect(BitBtn2, &QPushButton::clicked, this, toolkit::Guarded(this, &TForm1::BitBtn2Click));
    connect(BitBtn3, &QPushButton::clicked, this, toolkit::Guarded(this, &TForm1::BitBtn3Click));
    connect(N1, &QAction::triggered, this, toolkit::Guarded(this, &TForm1::N1Click));
    connect(N2, &QAction::triggered, this, toolkit::Guarded(this, &TForm1::N2Click));
}

void TForm1::ComboBox1Change()
{
    switch (watch::SelectMainCategory(ComboBox1->ItemIndex(), ComboBox2->ItemIndex())) {
    case watch::TSubListInstruction::Show:
        ComboBox2->show();
        break;
    case watch::TSubListInstruction::Hide:
        ComboBox2->hide();
        break;
    case watch::TSubListInstruction::NoChange:
        break;
    }
}

void TForm1::BitBtn1Click()
{
    // Without a category there is nothing to watch: the message says so and the timer
    // stays off.
    if (ComboBox1->ItemIndex() == -1) {
        toolkit::ShowMessage(QStringLiteral("Выберите категорию"));
        return;
    }
    Timer1->SetEnabled(true);
}

void TForm1::ComboBox2Change()
{
    watch::SelectSubcategory(ComboBox2->ItemIndex());
}

void TForm1::Timer1Timer()
{
    m_watcher->Tick();
}

bool TForm1::Polling() const
{
    return m_watcher->Polling();
}

void TForm1::BitBtn2Click()
{
    Timer1->SetEnabled(false);
}

void TForm1::BitBtn3Click()
{
    OpenReplyPage(Label2->Caption());
}

void TForm1::OpenReplyPage(std::string_view identifier, const QString& activationToken)
{
    desktop::OpenUrl(watch::ReplyUrl(identifier), watch::SiteBase, activationToken);
}

void TForm1::N1Click()
{
    toolkit::ShowMessage(QStringLiteral("Разработчик: команда qwatch\r\n"
                                        "Посвящается сайту вопросов и ответов\r\n"
                                        "2026"));
}

void TForm1::N2Click()
{
    toolkit::Terminate();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing the window ends the program, as Exit does.
    toolkit::Terminate();
    QMainWindow::closeEvent(event);
}

std::string TForm1::ReadIdentifier() const
{
    return Label2->Caption();
}

void TForm1::WriteIdentifier(std::string_view identifier)
{
    Label2->SetCaption(identifier);
}

void TForm1::WriteQuestionText(std::string_view text)
{
    Label1->SetCaption(text);
    // The box shows what fits of the question; hovering it shows the whole. The label lets
    // the mouse through to its frame, so the frame carries the tip.
    GroupBox2->setToolTip(QuestionTip(Label1->Caption()));
}

void TForm1::SetTextAreaSize(int height, int width)
{
    Label1->SetHeight(height);
    Label1->SetWidth(width);
}

void TForm1::SetProgressMaximum(int maximum)
{
    ProgressBar1->SetMax(maximum);
}

int TForm1::ReadProgressPosition() const
{
    return ProgressBar1->Position();
}

void TForm1::WriteProgressPosition(int position)
{
    ProgressBar1->SetPosition(position);
}
