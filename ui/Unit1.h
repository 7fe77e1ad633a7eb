#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <QMainWindow>

#include "net/IdAntiFreeze.h"
#include "net/IdHTTP.h"
#include "watch/PollCycle.h"

class QAction;
class QCloseEvent;
class QGroupBox;
class QMenuBar;
class TQuestionWatcher;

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
    bool Polling() const;
    // Hands the reply page of a question to the desktop's browser; a notification's token
    // goes to the browser it starts.
    void OpenReplyPage(std::string_view identifier, const QString& activationToken = {});

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void DescribeForScreenReaders();
    void BindEvents();

    std::unique_ptr<TQuestionWatcher> m_watcher;
};

extern TForm1* Form1;
