#include "ui/Unit1.h"

#include "toolkit/ComboBox.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/ProgressBar.h"
#include "toolkit/accessibility/Accessible.h"
#include "ui/QuestionWatcher.h"
#include "watch/QuestionText.h"

// What a screen reader says of the controls that show no name of their own. The frames are
// named by their captions and the buttons by their texts already.
void TForm1::DescribeForScreenReaders()
{
    // The question as a reader of the site reads it, as the notification has it, only longer.
    // Where more than one came since the last tick, it says how many before the newest.
    Label1->SetSpokenText([this](const std::string& caption) {
        const std::string text
            = watch::QuestionPlainText(caption, watch::TBodyMarkup::Literal, toolkit::SpokenTextLength);
        const QString spoken = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        const std::size_t came = m_watcher->QuestionsCame();
        if (came < 2)
            return spoken;
        const QString count = QStringLiteral("Новых вопросов: %1").arg(came);
        return spoken.isEmpty() ? count : count + QStringLiteral(". ") + spoken;
    });
    Image1->setAccessibleName(QStringLiteral("Аватар автора"));
    ProgressBar1->setAccessibleName(QStringLiteral("Ход опроса"));
    ComboBox1->setAccessibleName(QStringLiteral("Категория"));
    ComboBox2->setAccessibleName(QStringLiteral("Подкатегория"));
}
