#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QMainWindow>

#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "watch/PollCycle.h"

class QAction;
class QCloseEvent;
class QGroupBox;
class QMenuBar;

namespace graphics {
class TJPEGImage;
}

namespace desktop {
class TNotifier;
}

namespace toolkit {
class TBitBtn;
class TComboBox;
class TImage;
class TLabel;
class TProgressBar;
class TTimer;
} // namespace toolkit

// Gives the program its visual-style manifest (resources/qwatch.manifest) where the build
// embeds one; on Linux the controls take the desktop's style through Qt, so it does nothing.
struct TXPManifest { };

// The program's one window: the category lists, the question on display with its author's
// avatar, the progress of a poll, and the commands.
class TForm1 : public QMainWindow, public watch::QuestionDisplay {
public:
    TForm1();
    ~TForm1() override;

    net::TIdHTTP IdHTTP1;
    TXPManifest XPManifest1;
    toolkit::TTimer* Timer1;
    QGroupBox* GroupBox1;
    toolkit::TImage* Image1;
    QGroupBox* GroupBox2;
    toolkit::TLabel* Label1;
    QGroupBox* GroupBox3;
    toolkit::TComboBox* ComboBox1;
    toolkit::TComboBox* ComboBox2;
    toolkit::TBitBtn* BitBtn1;
    net::TIdAntiFreeze IdAntiFreeze1;
    toolkit::TLabel* Label2;
    toolkit::TBitBtn* BitBtn2;
    toolkit::TProgressBar* ProgressBar1;
    toolkit::TLabel* Label3;
    toolkit::TBitBtn* BitBtn3;
    QMenuBar* MainMenu1;
    QAction* N1;
    QAction* N2;

    void ComboBox1Change();
    void BitBtn1Click();
    void ComboBox2Change();
    void Timer1Timer();
    void BitBtn2Click();
    void BitBtn3Click();
    void N1Click();
    void N2Click();

    // The display a poll cycle reads and writes.
    std::string ReadIdentifier() const override;
    void WriteIdentifier(std::string_view identifier) override;
    void WriteQuestionText(std::string_view text) override;
    void SetTextAreaSize(int height, int width) override;
    void SetProgressMaximum(int maximum) override;
    int ReadProgressPosition() const override;
    void WriteProgressPosition(int position) override;

    // True while a poll cycle runs, waiting in a request or in a box it led to.
    bool Polling() const { return m_polling; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void DescribeForScreenReaders();
    void BindEvents();
    void CreateNotifier();

    // Notices a question that a tick puts on display and, once the tick has ended however
    // it ended, tells the desktop of it while the window is not active (Unit1Notify.cpp):
    // at once after a tick that ran to its end, from the event loop after one that failed.
    class TQuestionNotice {
    public:
        explicit TQuestionNotice(TForm1& form);
        ~TQuestionNotice();

    private:
        TForm1& m_form;
        std::string m_identifier;
        std::string m_pageAddress;
        const graphics::TJPEGImage* m_picture;
        int m_uncaughtExceptions;
    };
    struct TShownQuestion;
    // The questions that came with a new one, as their notifications tell them.
    struct TQuestionCame {
        std::string Identifier;
        std::string Body;
        std::string MarkupBody;
    };
    struct TQuestionsCame {
        std::size_t Count = 0; // the new one among them
        std::vector<TQuestionCame> Older; // the first under the new one, the newest first
    };
    void NotifyQuestion(const TShownQuestion& question, const std::optional<TQuestionsCame>& came);
    // Reads the questions that came with the new one from the page while the tick has it.
    void NoteQuestionsSince(std::string_view identifierOnDisplay);
    // Those of the tick under way; nothing when their count is not known.
    std::optional<TQuestionsCame> m_questionsSince;
    // How many came with the question on display, for a screen reader; 0 when not known.
    std::size_t m_questionsCame = 0;
    void OpenReplyPage(std::string_view identifier, const QString& activationToken = {});
    desktop::TNotifier* m_notifier = nullptr;

    bool m_polling = false;
    // The poll cycle's page storage, kept from tick to tick.
    std::string m_pageBuffer;
};

extern TForm1* Form1;
