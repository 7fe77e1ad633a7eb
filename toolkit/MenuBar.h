#pragma once

#include <QMenuBar>
#include <QPointer>

namespace toolkit {

// The window's menu bar. Unlike QMenuBar, F10 puts the keyboard on its first item as Alt
// alone does, the item the keyboard is on is drawn highlighted, as an open item is, and a
// screen reader hears of an item as focused only while the keyboard is on the menu bar: the
// pointer's hover alone is no focus. Copies of Alt that Qt delivers after a screen reader
// has seen the key do not count as Alt again.
class TMenuBar : public QMenuBar {
public:
    explicit TMenuBar(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void actionEvent(QActionEvent* event) override;
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    void TakeKeyboard();
    void GiveKeyboardBack();
    void ItemHovered(QAction* item);
    void AnnounceFocus(QAction* item);

    // The control F10 or Alt took the keyboard from.
    QPointer<QWidget> m_returnFocus;
};

} // namespace toolkit
