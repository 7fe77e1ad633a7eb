#include "ui/Unit1.h"

#include <string>

#include <QAction>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>

#include "net/Address.h"
#include "toolkit/BitBtn.h"
#include "toolkit/ComboBox.h"
#include "toolkit/GroupBox.h"
#include "toolkit/Image.h"
#include "toolkit/Label.h"
#include "toolkit/MenuBar.h"
#include "toolkit/Palette.h"
#include "toolkit/ProgressBar.h"
#include "toolkit/Timer.h"
#include "ui/Pictures.h"
#include "watch/Site.h"

namespace {

constexpr int ClientWidth = 586;
constexpr int ClientHeight = 195;
constexpr std::string_view CategoryPrompt = "Выберите категорию";

QString Utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Those of the faces that the desktop has, in the order given. Qt would look each missing
// face up in fontconfig as an alias, a costly match at start-up, before trying the next.
QStringList Installed(std::initializer_list<QString> faces)
{
    const QStringList installed = QFontDatabase::families();
    QStringList found;
    for (const QString& face : faces)
        if (installed.contains(face, Qt::CaseInsensitive))
            found.append(face);
    return found;
}

// Where Tahoma is missing, the stand-in is the sans face nearest to it in widths, so that
// the labels fit the fixed boxes: Liberation Sans before the wider DejaVu Sans.
QFont WindowFont()
{
    QFont font;
    font.setFamilies(
        Installed({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

// Liberation Serif has the metrics of Times New Roman.
QFont QuestionFont()
{
    QFont font;
    font.setFamilies(Installed({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")}));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(17);
    return font;
}

// A button picture drawn for 1x, 1.5x and 2x.
QList<QImage> ButtonPicture(const std::string& name)
{
    return {EmbeddedPicture(name), EmbeddedPicture(name + "-24"), EmbeddedPicture(name + "-32")};
}

// The window icon at 16, 24 and 32 pixels and the application icon at 48, 72 and 96.
QIcon WindowIcon()
{
    QIcon icon;
    for (const char* name : {"window", "window-24", "window-32", "application", "application-72", "application-96"})
        icon.addPixmap(QPixmap::fromImage(EmbeddedPicture(name)));
    return icon;
}

QGroupBox* CreateGroupBox(QWidget* parent, const QRect& geometry, const char* caption)
{
    auto* groupBox = new toolkit::TGroupBox(parent, QString::fromUtf8(caption));
    groupBox->setGeometry(geometry);
    return groupBox;
}

toolkit::TBitBtn* CreateBitBtn(
    QWidget* parent, const QRect& geometry, const char* caption, const char* glyph, toolkit::TBitBtn::TGlyphSide side)
{
    auto* button = new toolkit::TBitBtn(parent, side);
    button->setGeometry(geometry);
    button->setText(QString::fromUtf8(caption));
    button->SetGlyph(ButtonPicture(glyph));
    return button;
}

template <std::size_t Count>
toolkit::TComboBox* CreateComboBox(
    QWidget* parent, const QRect& geometry, const std::array<watch::TCategory, Count>& categories)
{
    auto* comboBox = new toolkit::TComboBox(parent);
    comboBox->setGeometry(geometry);
    for (const watch::TCategory& category : categories)
        comboBox->addItem(Utf8(category.Label));
    comboBox->SetText(Utf8(CategoryPrompt));
    return comboBox;
}

toolkit::TLabel* CreateLabel(QWidget* parent, QPoint position, toolkit::TLabel::TCharset charset,
    toolkit::TLabel::TWordWrap wordWrap, std::string_view caption)
{
    auto* label = new toolkit::TLabel(parent, charset, wordWrap);
    label->move(position);
    label->SetCaption(caption);
    return label;
}

} // namespace

void TForm1::CreateControls()
{
    using toolkit::TBitBtn;
    using toolkit::TLabel;

    setWindowTitle(QStringLiteral("Парсер вопросов ") + Utf8(net::WithoutScheme(watch::SiteBase)));
    setWindowIcon(WindowIcon());
    setFont(WindowFont());

    auto* client = new QWidget(this);
    client->setAutoFillBackground(true);
    // The frames and labels draw on this white in its text colour, dark on every desktop.
    client->setPalette(toolkit::WhiteWindowPalette(client->palette()));
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    Timer1 = new toolkit::TTimer(this);
    Timer1->SetInterval(std::chrono::milliseconds(5000));

    GroupBox1 = CreateGroupBox(client, {8, 59, 105, 113}, "Аватар");
    Image1 = new toolkit::TImage(GroupBox1);
    Image1->setGeometry(8, 16, 90, 90);

    GroupBox2 = CreateGroupBox(client, {112, 59, 473, 113}, "Вопрос");
    Label1 = new TLabel(GroupBox2, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::On);
    Label1->setFont(QuestionFont());
    Label1->move(16, 22);
    BitBtn3 = CreateBitBtn(GroupBox2, {360, 80, 99, 25}, "Ответить", "answer", TBitBtn::TGlyphSide::Left);

    GroupBox3 = CreateGroupBox(client, {8, 8, 577, 44}, "Категории");
    ComboBox1 = CreateComboBox(GroupBox3, {8, 16, 161, 22}, watch::MainCategories);
    ComboBox2 = CreateComboBox(GroupBox3, {176, 16, 145, 22}, watch::ComputerSubcategories);
    ComboBox2->hide();
    BitBtn1 = CreateBitBtn(GroupBox3, {407, 14, 82, 26}, "Начать", "start", TBitBtn::TGlyphSide::Right);
    Label2 = CreateLabel(GroupBox3, {341, 20}, TLabel::TCharset::Western, TLabel::TWordWrap::Off, "");
    BitBtn2 = CreateBitBtn(GroupBox3, {496, 14, 75, 25}, "Стоп", "stop", TBitBtn::TGlyphSide::Right);
    // The sign is in the site's code page, as every caption the labels draw.
    Label3 = CreateLabel(GroupBox3, {325, 20}, TLabel::TCharset::Cyrillic, TLabel::TWordWrap::Off, "\xB9");
    Label3->SetWidth(14);
    Label3->SetHeight(14);
    // The buttons lie over the labels where a long text runs under them.
    BitBtn1->raise();
    BitBtn2->raise();

    ProgressBar1 = new toolkit::TProgressBar(client);
    ProgressBar1->setGeometry(8, 176, 577, 16);

    MainMenu1 = new toolkit::TMenuBar(this);
    setMenuBar(MainMenu1);
    N2 = MainMenu1->addAction(QStringLiteral("Выход"));
    N1 = MainMenu1->addAction(QStringLiteral("О программе..."));

    setTabOrder(BitBtn3, ComboBox1);
    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    // A fixed single frame: minimise and close, never maximise or resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    adjustSize();
    setFixedSize(size());

    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    move(desktop.left() + std::max(0, (desktop.width() - width()) / 2),
        desktop.top() + std::max(0, (desktop.height() - height()) / 2));
    BitBtn3->setFocus();
}
