#include "ui/QuestionWatcher.h"

#include <exception>
#include <optional>
#include <utility>

#include <QApplication>
#include <QMetaObject>

#include "desktop/ActivationToken.h"
#include "desktop/Attention.h"
#include "desktop/Notifier.h"
#include "graphics/JPEGImage.h"
#include "net/Socket.h"
#include "toolkit/Application.h"
#include "toolkit/Guarded.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/accessibility/Accessible.h"
#include "ui/Unit1.h"
#include "watch/QuestionText.h"
#include "watch/QuestionsSince.h"
#include "watch/Site.h"

namespace {

QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The watched category as its list shows it; the program's title for a page of no list.
QString CategoryLabel(std::string_view pageAddress)
{
    const auto labelIn = [pageAddress](const auto& table) -> std::optional<QString> {
        for (const watch::TCategory& category : table)
            if (pageAddress == std::string(watch::SiteBase) + std::string(category.PagePath))
                return Utf8(category.Label);
        return std::nullopt;
    };
    return labelIn(watch::MainCategories)
        .value_or(labelIn(watch::ComputerSubcategories).value_or(toolkit::ApplicationTitle()));
}

// Notifications a tick sends at most; the newest's says how many more came.
constexpr std::size_t NotifiedPerTick = 5;

} // namespace

struct TQuestionWatcher::TShownQuestion {
    std::string Identifier;
    std::string Text;
    QString Category;
    // The box's picture, when the tick put a new one there; null when its avatar part failed.
    graphics::TJPEGImage* Picture = nullptr;
};

class TQuestionWatcher::TQuestionNotice {
public:
    explicit TQuestionNotice(TQuestionWatcher& watcher);
    ~TQuestionNotice();
    TQuestionNotice(const TQuestionNotice&) = delete;
    TQuestionNotice& operator=(const TQuestionNotice&) = delete;

private:
    TQuestionWatcher& m_watcher;
    std::string m_identifier;
    std::string m_pageAddress;
    const graphics::TJPEGImage* m_picture;
    int m_uncaughtExceptions;
};

TQuestionWatcher::TQuestionWatcher(TForm1& form)
    : m_form(form)
    // The program's desktop entry, so the desktop shows the program's icon and knows its window.
    , m_notifier(new desktop::TNotifier(toolkit::ApplicationTitle(), toolkit::DesktopEntryId(), &form))
{
    // The client's name lookups read the environment on a thread of their own.
    desktop::SetEnvironmentReadersBusy([] { return net::LookupsUnderWay() > 0; });
}

void TQuestionWatcher::Tick()
{
    if (m_polling)
        return;
    m_polling = true;
    struct TPollingReset {
        bool& polling;
        ~TPollingReset() { polling = false; }
    } reset{m_polling};
    const TQuestionNotice notice(*this);
    watch::PollCycle(*this, m_form.IdHTTP1, m_form.Image1->Picture, m_pageBuffer);
}

std::string TQuestionWatcher::ReadIdentifier() const
{
    return m_form.ReadIdentifier();
}

void TQuestionWatcher::WriteIdentifier(std::string_view identifier)
{
    NoteQuestionsSince(m_form.Label2->Caption());
    m_form.WriteIdentifier(identifier);
}

void TQuestionWatcher::WriteQuestionText(std::string_view text)
{
    m_form.WriteQuestionText(text);
}

void TQuestionWatcher::SetTextAreaSize(int height, int width)
{
    m_form.SetTextAreaSize(height, width);
}

void TQuestionWatcher::SetProgressMaximum(int maximum)
{
    m_form.SetProgressMaximum(maximum);
}

int TQuestionWatcher::ReadProgressPosition() const
{
    return m_form.ReadProgressPosition();
}

void TQuestionWatcher::WriteProgressPosition(int position)
{
    m_form.WriteProgressPosition(position);
}

// Only what the notifications show is kept of the page: however long the texts, a tick
// holds no more than a few bodies of QuestionBodyLength characters once its page is gone.
void TQuestionWatcher::NoteQuestionsSince(std::string_view identifierOnDisplay)
{
    m_questionsSince.reset();
    m_questionsCame = 0;
    const auto since = watch::QuestionsSince(m_pageBuffer, identifierOnDisplay, NotifiedPerTick);
    if (!since)
        return;
    TQuestionsCame came{since->Count, {}};
    for (std::size_t i = 1; i < since->Questions.size(); ++i) {
        const watch::TListedQuestion& question = since->Questions[i];
        came.Older.push_back(
            {std::string(question.Identifier), watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Literal),
                watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Escaped)});
    }
    m_questionsCame = came.Count;
    m_questionsSince = std::move(came);
}

TQuestionWatcher::TQuestionNotice::TQuestionNotice(TQuestionWatcher& watcher)
    : m_watcher(watcher)
    , m_identifier(watcher.m_form.Label2->Caption())
    , m_pageAddress(watch::PageUrl)
    , m_picture(watcher.m_form.Image1->Picture.Graphic())
    , m_uncaughtExceptions(std::uncaught_exceptions())
{
}

TQuestionWatcher::TQuestionNotice::~TQuestionNotice()
{
    // A tick that ran to its end has all that the notification shows: it goes at once,
    // before the window paints what the tick changed. A tick that fails unwinds through
    // here: the question is read from the event loop then, outside the tick and before the
    // box it failed with, and copies no page-sized text on its way.
    const bool unwinding = std::uncaught_exceptions() > m_uncaughtExceptions;
    QMetaObject::invokeMethod(
        &m_watcher.m_form,
        [watcher = &m_watcher, identifierBefore = std::move(m_identifier), pageAddress = std::move(m_pageAddress),
            pictureBefore = m_picture, came = std::exchange(m_watcher.m_questionsSince, std::nullopt)] {
            const TForm1* form = &watcher->m_form;
            toolkit::Guard([&] {
                // A page without a question empties the display; there is nothing to tell then.
                const std::string& identifier = form->Label2->Caption();
                if (identifier == identifierBefore || identifier.empty())
                    return;
                TShownQuestion question{identifier, form->Label1->Caption(), CategoryLabel(pageAddress), {}};
                graphics::TJPEGImage* picture = form->Image1->Picture.Graphic();
                if (picture != nullptr && picture != pictureBefore)
                    question.Picture = picture;
                watcher->NotifyQuestion(question, came);
            });
        },
        unwinding ? Qt::QueuedConnection : Qt::DirectConnection);
}

void TQuestionWatcher::NotifyQuestion(const TShownQuestion& question, const std::optional<TQuestionsCame>& came)
{
    // A user who looks at the window, or at a box it opened, sees the question already; a
    // screen reader reads it out there. Elsewhere the desktop's notification tells of it.
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr && (active == &m_form || active == QApplication::activeModalWidget())) {
        toolkit::AnnounceAsNotification(*m_form.Label1);
        return;
    }

    // The new question and those that came with it. Those of the last tick that are still
    // waiting to be sent come too, since these take their place.
    TNotifiedQuestions notified{1,
        {{question.Identifier, question.Category, watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Literal),
            watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Escaped)}}};
    if (came && came->Count > 1) {
        notified.Count = came->Count;
        for (const TQuestionCame& older : came->Older)
            notified.Questions.push_back({older.Identifier, question.Category, older.Body, older.MarkupBody});
    }
    if (m_notifier->Waiting()) {
        notified.Count += m_notified.Count;
        notified.Questions.insert(notified.Questions.end(), m_notified.Questions.begin(), m_notified.Questions.end());
    }
    if (notified.Questions.size() > NotifiedPerTick)
        notified.Questions.resize(NotifiedPerTick);

    const auto notification = [this](const TNotifiedQuestion& told) {
        desktop::TNotification notification;
        notification.Summary = told.Category;
        notification.Body = Utf8(told.Body);
        notification.MarkupBody = Utf8(told.MarkupBody);
        notification.Actions = {{QStringLiteral("default"), QStringLiteral("Показать")},
            {QStringLiteral("answer"), QStringLiteral("Ответить")}};
        // The server's activation token brings the window forward, or the browser it starts.
        notification.OnAction = [this, identifier = told.Identifier](const QString& key, const QString& token) {
            toolkit::Guard([&] {
                if (key == QLatin1String("answer"))
                    m_form.OpenReplyPage(identifier, token);
                else if (key == QLatin1String("default"))
                    desktop::ActivateWindow(&m_form, token);
            });
        };
        return notification;
    };

    // The questions under the newest, oldest first, each with its own reply page.
    QList<desktop::TNotification> notifications;
    for (auto older = notified.Questions.rbegin(); older + 1 != notified.Questions.rend(); ++older)
        notifications << notification(*older);

    desktop::TNotification newest = notification(notified.Questions.front());
    const std::size_t notShown = notified.Count - notified.Questions.size();
    if (notShown > 0) {
        const QString more = QStringLiteral("\nи ещё %1").arg(notShown);
        newest.Body += more;
        newest.MarkupBody += more;
    }
    // The avatar as the box shows it, decoded once for both: the box's paint takes these
    // pixels, and reports a failure to decode as if it had decoded itself.
    if (question.Picture != nullptr)
        newest.Image = desktop::NotificationPicture(*question.Picture, m_form.Image1->size());
    newest.SoundName = QStringLiteral("message-new-instant");
    notifications << std::move(newest);
    m_notifier->Notify(std::move(notifications));
    m_notified = std::move(notified);
    // After the notifications, which are on their way by now: asking for the taskbar's
    // attention waits for the display server's answer.
    desktop::RequestAttention(&m_form);
}
