#include "ui/Unit1.h"

#include <optional>

#include <QApplication>
#include <QMetaObject>

#include "graphics/JPEGImage.h"
#include "toolkit/Application.h"
#include "toolkit/Attention.h"
#include "toolkit/Guarded.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/Notifier.h"
#include "watch/QuestionText.h"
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

} // namespace

struct TForm1::TShownQuestion {
    std::string Identifier;
    std::string Text;
    QString Category;
    // The tick's own avatar, sharing its bytes, or nothing when its avatar part failed.
    std::optional<graphics::TJPEGImage> Picture;
};

void TForm1::CreateNotifier()
{
    // The program's desktop entry, so the desktop shows the program's icon and knows its window.
    m_notifier = new toolkit::TNotifier(toolkit::ApplicationTitle(), toolkit::DesktopEntryId(), this);
}

TForm1::TQuestionNotice::TQuestionNotice(TForm1& form)
    : m_form(form)
    , m_identifier(form.Label2->Caption())
    , m_pageAddress(watch::PageUrl)
    , m_picture(form.Image1->Picture.Graphic())
{
}

TForm1::TQuestionNotice::~TQuestionNotice()
{
    // The question is read from the event loop, outside the tick and before any box it
    // failed with: a tick that fails unwinds through here, and copies no page-sized text on
    // its way.
    QMetaObject::invokeMethod(
        &m_form,
        [form = &m_form, identifierBefore = std::move(m_identifier), pageAddress = std::move(m_pageAddress),
            pictureBefore = m_picture] {
            toolkit::Guard([&] {
                // A page without a question empties the display; there is nothing to tell then.
                const std::string& identifier = form->Label2->Caption();
                if (identifier == identifierBefore || identifier.empty())
                    return;
                TShownQuestion question{identifier, form->Label1->Caption(), CategoryLabel(pageAddress), {}};
                const graphics::TJPEGImage* picture = form->Image1->Picture.Graphic();
                if (picture != nullptr && picture != pictureBefore)
                    question.Picture.emplace(*picture);
                form->NotifyQuestion(question);
            });
        },
        Qt::QueuedConnection);
}

void TForm1::NotifyQuestion(const TShownQuestion& question)
{
    // A user who looks at the window, or at a box it opened, sees the question already.
    const QWidget* active = QApplication::activeWindow();
    if (active != nullptr && (active == this || active == QApplication::activeModalWidget()))
        return;
    toolkit::RequestAttention(this);

    toolkit::TNotification notification;
    notification.Summary = question.Category;
    notification.Body = Utf8(watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Literal));
    notification.MarkupBody = Utf8(watch::QuestionPlainText(question.Text, watch::TBodyMarkup::Escaped));
    // The avatar at its own size, as much of it as the box shows. It is decoded apart from
    // the box, which decodes its own picture only when it paints it.
    if (question.Picture)
        notification.Image = toolkit::NotificationPicture(*question.Picture, Image1->size());
    notification.SoundName = QStringLiteral("message-new-instant");
    notification.Actions = {{QStringLiteral("default"), QStringLiteral("Показать")},
        {QStringLiteral("answer"), QStringLiteral("Ответить")}};
    // The server's activation token brings the window forward, or the browser it starts.
    notification.OnAction = [this, identifier = question.Identifier](const QString& key, const QString& token) {
        if (key == QLatin1String("answer"))
            OpenReplyPage(identifier, token);
        else if (key == QLatin1String("default"))
            toolkit::ActivateWindow(this, token);
    };
    m_notifier->Notify(std::move(notification));
}
