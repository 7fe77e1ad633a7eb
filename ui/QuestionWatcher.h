#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "watch/PollCycle.h"

class TForm1;

namespace desktop {
class TNotifier;
}

// Runs the watching on the window: each tick's poll cycle on the window's display, with the
// page storage kept from tick to tick, and what a new question sets off once its tick has
// ended: while the user works elsewhere a notification for each question that came, and the
// taskbar's attention; while the user looks at the window, its spoken notice.
class TQuestionWatcher : private watch::QuestionDisplay {
public:
    explicit TQuestionWatcher(TForm1& form);

    // One poll cycle. The client carries one exchange at a time: a tick that falls due
    // while a cycle still runs, nested in its wait, is skipped.
    void Tick();
    // True while a poll cycle runs, waiting in a request or in a box it led to.
    bool Polling() const { return m_polling; }
    // How many questions came with the one on display, for a screen reader; 0 when not known.
    std::size_t QuestionsCame() const { return m_questionsCame; }

private:
    // The window's display as the cycle sees it. The cycle writes the identifier while its
    // page is in the page storage, and only when the identifier is new: the page is read
    // then for the questions that came with it. The rest goes to the window as it is.
    std::string ReadIdentifier() const override;
    void WriteIdentifier(std::string_view identifier) override;
    void WriteQuestionText(std::string_view text) override;
    void SetTextAreaSize(int height, int width) override;
    void SetProgressMaximum(int maximum) override;
    int ReadProgressPosition() const override;
    void WriteProgressPosition(int position) override;

    // Notices a question that a tick puts on display and, once the tick has ended however
    // it ended, tells of it: at once after a tick that ran to its end, from the event loop
    // after one that failed.
    class TQuestionNotice;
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
    // The questions a tick's notifications tell of, the newest first, and how many came.
    struct TNotifiedQuestion {
        std::string Identifier;
        QString Category;
        std::string Body;
        std::string MarkupBody;
    };
    struct TNotifiedQuestions {
        std::size_t Count = 0;
        std::vector<TNotifiedQuestion> Questions;
    };
    // Reads the questions that came with the new one from the page while the tick has it.
    void NoteQuestionsSince(std::string_view identifierOnDisplay);
    void NotifyQuestion(const TShownQuestion& question, const std::optional<TQuestionsCame>& came);

    TForm1& m_form;
    desktop::TNotifier* m_notifier;
    bool m_polling = false;
    // The poll cycle's page storage, kept from tick to tick.
    std::string m_pageBuffer;
    // Those of the tick under way; nothing when their count is not known.
    std::optional<TQuestionsCame> m_questionsSince;
    std::size_t m_questionsCame = 0;
    // Those of the notifications handed to the notifier last.
    TNotifiedQuestions m_notified;
};
