#include "toolkit/accessibility/Accessible.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QLineEdit>

#include "graphics/JPEGImage.h"
#include "toolkit/ComboBox.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/accessibility/LineEditAccessible.h"

namespace toolkit {

namespace {

// A label as static text: its name and its text are what it shows, as SpokenText gives it.
class TLabelAccessible : public QAccessibleWidget, public TReadableText {
public:
    explicit TLabelAccessible(TLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return Label().SpokenText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }

    QString text(int startOffset, int endOffset) const override
    {
        const QString spoken = Label().SpokenText();
        if (endOffset < 0 || endOffset > spoken.size())
            endOffset = static_cast<int>(spoken.size());
        return spoken.mid(startOffset, std::max(endOffset - startOffset, 0));
    }
    int characterCount() const override { return static_cast<int>(Label().SpokenText().size()); }
    // Nothing to select and no caret: the text is read, not edited.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    const TLabel& Label() const { return *static_cast<const TLabel*>(widget()); }
};

// The picture box as an image, its description the size of the picture it holds.
class TImageAccessible : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit TImageAccessible(TImage* image)
        : QAccessibleWidget(image, QAccessible::Graphic)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ImageInterface)
            return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description)
            return imageDescription();
        return QAccessibleWidget::text(kind);
    }

    QString imageDescription() const override
    {
        const QSize size = imageSize();
        if (size.isEmpty())
            return {};
        return QStringLiteral("%1 × %2 пикселей").arg(size.width()).arg(size.height());
    }
    QSize imageSize() const override
    {
        const graphics::TJPEGImage* graphic = static_cast<const TImage*>(widget())->Picture.Graphic();
        if (graphic == nullptr)
            return {};
        return {graphic->Width(), graphic->Height()};
    }
    QPoint imagePosition() const override { return rect().topLeft(); }
};

// An editable list named by what it is for, its text as its value. Qt's own names a list
// after its text on Linux, where a label beside it would name it; these lists have none.
class TComboBoxAccessible : public QAccessibleWidget {
public:
    explicit TComboBoxAccessible(TComboBox* comboBox)
        : QAccessibleWidget(comboBox, QAccessible::ComboBox)
    {
    }

    // The open list, then the box's editor.
    int childCount() const override { return 2; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(ComboBox().view());
        if (index == 1)
            return QAccessible::queryAccessibleInterface(ComboBox().lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        if (child->object() == ComboBox().view())
            return 0;
        if (child->object() == ComboBox().lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QLineEdit* editor = ComboBox().lineEdit();
        const QRect onScreen(editor->mapToGlobal(QPoint(0, 0)), editor->size());
        return onScreen.contains(x, y) ? child(1) : nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return ComboBox().lineEdit()->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = ComboBox().view()->isVisible();
        state.editable = true;
        return state;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction())
            return;
        TComboBox& comboBox = const_cast<TComboBox&>(ComboBox());
        if (comboBox.view()->isVisible())
            comboBox.hidePopup();
        else
            comboBox.showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const TComboBox& ComboBox() const { return *static_cast<const TComboBox*>(widget()); }
};

// What the window tells a screen reader of as news: no size, no focus, no paint; hidden
// until there is news.
class TNotice : public QWidget {
public:
    explicit TNotice(QWidget* window)
        : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 0, 0);
        hide();
    }

    QString Text;
};

// The news as a notification, its name the news: a screen reader reads a notification
// out as it becomes showing, with its name.
class TNoticeAccessible : public QAccessibleWidget {
public:
    explicit TNoticeAccessible(TNotice* notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const TNotice*>(widget())->Text;
        return QAccessibleWidget::text(kind);
    }
};

// Qt asks with the name of the nearest class that declares itself to its meta-object
// system; our controls declare none, so a label and the picture box come as "QWidget".
// Every line edit, the lists' editors among them, is answered for here before Qt's own.
QAccessibleInterface* CreateAccessible(const QString& key, QObject* object)
{
    if (key == QLatin1String("QWidget")) {
        if (auto* label = dynamic_cast<TLabel*>(object))
            return new TLabelAccessible(label);
        if (auto* image = dynamic_cast<TImage*>(object))
            return new TImageAccessible(image);
        if (auto* notice = dynamic_cast<TNotice*>(object))
            return new TNoticeAccessible(notice);
    } else if (key == QLatin1String("QComboBox")) {
        if (auto* comboBox = dynamic_cast<TComboBox*>(object))
            return new TComboBoxAccessible(comboBox);
    } else if (key == QLatin1String("QLineEdit")) {
        if (auto* lineEdit = qobject_cast<QLineEdit*>(object))
            return new TLineEditAccessible(lineEdit);
    }
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(CreateAccessible);
}

QString SpokenTextIfListened(const TLabel& label)
{
    return QAccessible::isActive() ? label.SpokenText() : QString();
}

void AnnounceCaption(TLabel& label, const QString& spokenBefore)
{
    if (!QAccessible::isActive())
        return;
    const QString spoken = label.SpokenText();
    if (spoken == spokenBefore)
        return;
    QAccessibleEvent nameChanged(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleTextUpdateEvent textChanged(&label, 0, spokenBefore, spoken);
    QAccessible::updateAccessibility(&textChanged);
}

void AnnouncePicture(TImage& image)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent descriptionChanged(&image, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChanged);
}

void AnnounceAsNotification(const TLabel& label)
{
    if (!QAccessible::isActive())
        return;
    QWidget* window = label.window();
    TNotice* notice = nullptr;
    for (QObject* child : window->children())
        if ((notice = dynamic_cast<TNotice*>(child)) != nullptr)
            break;
    if (notice == nullptr)
        notice = new TNotice(window);
    // Hidden and shown again, it becomes showing for each piece of news.
    notice->hide();
    notice->Text = label.SpokenText();
    notice->show();
}

} // namespace toolkit
