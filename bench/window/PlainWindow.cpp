/*
 * Builds a QMainWindow with a fixed-size central widget holding three group boxes, labels,
 * buttons, two editable combo boxes filled from the watch category lists, a progress bar and two
 * menu actions. No signals are connected, so using the controls does nothing. Every widget is
 * parented to the window, so all are deleted with it, and the caller owns the window through the
 * returned pointer. Button pictures come from PNG files in the Qt resources unless None is asked
 * for.
 */
#include "bench/window/PlainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>

#include "watch/Site.h"

namespace {

// A button picture as a plain Qt program gives one, from its file.
QIcon Picture(TPlainPictures pictures, const char* name)
{
    // A null icon leaves the button with its text alone.
    if (pictures == TPlainPictures::None)
        return QIcon();
    // The name becomes the file's stem: "answer" gives ":/resources/answer.png".
    return QIcon(QStringLiteral(":/resources/%1.png").arg(QString::fromLatin1(name)));
}

} // namespace

std::unique_ptr<QMainWindow> PlainWindow(TPlainPictures pictures)
{
    auto window = std::make_unique<QMainWindow>();
    auto* client = new QWidget(window.get());
    // The geometries below are absolute, in this widget's pixels, and fit inside 586 by 195: the
    // progress bar at x 8, 577 wide, ends at 585.
    client->setFixedSize(586, 195);
    window->setCentralWidget(client);
    auto* avatar = new QGroupBox(QStringLiteral("Аватар"), client);
    avatar->setGeometry(8, 59, 105, 113);
    (new QLabel(avatar))->setGeometry(8, 16, 90, 90);
    auto* question = new QGroupBox(QStringLiteral("Вопрос"), client);
    question->setGeometry(112, 59, 473, 113);
    (new QLabel(question))->move(16, 22);
    auto* answer = new QPushButton(Picture(pictures, "answer"), QStringLiteral("Ответить"), question);
    answer->setGeometry(360, 80, 99, 25);
    auto* categories = new QGroupBox(QStringLiteral("Категории"), client);
    categories->setGeometry(8, 8, 577, 44);
    // Pass 0 fills the main categories at x 8; pass 1 fills the computer subcategories at x 176.
    for (int list = 0; list < 2; ++list) {
        auto* combo = new QComboBox(categories);
        combo->setEditable(true);
        // Each label is passed with its size, so it needs no terminating zero.
        if (list == 0)
            for (const watch::TCategory& category : watch::MainCategories)
                combo->addItem(QString::fromUtf8(category.Label.data(), qsizetype(category.Label.size())));
        else
            for (const watch::TCategory& category : watch::ComputerSubcategories)
                combo->addItem(QString::fromUtf8(category.Label.data(), qsizetype(category.Label.size())));
        combo->setGeometry(list == 0 ? 8 : 176, 16, list == 0 ? 161 : 145, 22);
        // Only the first combo is shown; the second exists but stays hidden.
        combo->setVisible(list == 0);
    }
    (new QPushButton(Picture(pictures, "start"), QStringLiteral("Начать"), categories))->setGeometry(407, 14, 82, 26);
    (new QLabel(categories))->move(341, 20);
    (new QPushButton(Picture(pictures, "stop"), QStringLiteral("Стоп"), categories))->setGeometry(496, 14, 75, 25);
    (new QLabel(QStringLiteral("№"), categories))->move(325, 20);
    (new QProgressBar(client))->setGeometry(8, 176, 577, 16);
    // The menu actions are added with no slot, so choosing one does nothing.
    window->menuBar()->addAction(QStringLiteral("Выход"));
    window->menuBar()->addAction(QStringLiteral("О программе..."));
    return window;
}
