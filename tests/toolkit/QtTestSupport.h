#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "toolkit/MessageDialog.h"

namespace qtsupport {

// What a box showed the user.
struct TShownBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
    Qt::WindowModality Modality = Qt::NonModal;
    Qt::TextFormat Format = Qt::AutoText;
};

// Reads every box the program opens and presses its "OK" after a while, as a user would,
// with the event loop running underneath meanwhile.
class TDialogRecorder {
public:
    explicit TDialogRecorder(std::chrono::milliseconds holdOpen = std::chrono::milliseconds(0))
        : m_holdOpen(holdOpen)
    {
        toolkit::SetDialogHook([this](QMessageBox& box) { Record(box); });
    }
    ~TDialogRecorder() { toolkit::SetDialogHook({}); }
    TDialogRecorder(const TDialogRecorder&) = delete;
    TDialogRecorder& operator=(const TDialogRecorder&) = delete;

    std::vector<TShownBox> Shown;
    int OpenBoxes = 0;

private:
    void Record(QMessageBox& box)
    {
        TShownBox shown{box.windowTitle(), box.text(), box.icon(), {}, box.windowModality(), box.textFormat()};
        for (QAbstractButton* button : box.buttons())
            shown.Buttons << button->text().remove(QLatin1Char('&'));
        Shown.push_back(shown);
        ++OpenBoxes;
        QObject::connect(&box, &QDialog::finished, [this] { --OpenBoxes; });
        QTimer::singleShot(m_holdOpen, &box, [&box] {
            if (QAbstractButton* ok = box.button(QMessageBox::Ok))
                ok->click();
            else
                box.reject();
        });
    }

    std::chrono::milliseconds m_holdOpen;
};

// Ends the event loop with 1 should it still run after timeout; it belongs to the test that
// makes it and stops with it, so it never ends a loop of a later test.
class TLoopWatchdog {
public:
    explicit TLoopWatchdog(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        m_timer.start(timeout);
    }
    // The owner of the test's other timers: they go with it.
    QObject* Context() { return &m_timer; }

private:
    QTimer m_timer;
};

// Types text the way the keyboard does, one key press per character; QTest's own key
// clicks carry only Latin-1 characters.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &release);
    }
}

// How many pixels of area differ between two pictures of the same size.
inline int DifferingPixels(const QImage& first, const QImage& second, const QRect& area)
{
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            differing += first.pixel(x, y) != second.pixel(x, y);
    return differing;
}

// A real JPEG file of the picture, written by Qt's encoder; empty for a null picture.
inline std::string JpegBytes(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.isNull())
        picture.save(&buffer, "JPEG", 100);
    return bytes.toStdString();
}

// Calls onEvent each time the widget takes an event of the type, for as long as it lives.
class TEventRecorder : public QObject {
public:
    TEventRecorder(QWidget* widget, QEvent::Type type, std::function<void()> onEvent)
        : m_widget(widget)
        , m_type(type)
        , m_onEvent(std::move(onEvent))
    {
        m_widget->installEventFilter(this);
    }
    ~TEventRecorder() override { m_widget->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_onEvent();
        return false;
    }

private:
    QWidget* m_widget;
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

// The test classes of one executable, each run in turn by QtTestMain.cpp.
using TTestFactory = std::function<std::unique_ptr<QObject>()>;
inline std::vector<TTestFactory>& TestClasses()
{
    static std::vector<TTestFactory> classes;
    return classes;
}

template <class TTest> struct TRegisterTest {
    TRegisterTest()
    {
        TestClasses().push_back([] { return std::make_unique<TTest>(); });
    }
};

} // namespace qtsupport
