#pragma once

#include <functional>

#include <QComboBox>

namespace toolkit {

// An editable drop-down list. Unlike QComboBox, typing completes the text from the first
// entry in list order that begins with it (letter case ignored) and makes that entry
// current; any other edit leaves no current entry unless the text is an entry's. Every
// user choice and every edit raises the change event; nothing done in code raises it.
// The text has no length limit, a box not being edited shows it from its start, and the
// open list is as wide as its widest entry.
class TComboBox : public QComboBox {
public:
    explicit TComboBox(QWidget* parent);

    // -1 while no entry is current.
    int ItemIndex() const { return currentIndex(); }
    // Shows the text in the box with no entry current.
    void SetText(const QString& text);
    void SetOnChange(std::function<void()> onChange);
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Edited(const QString& text);
    void SetIndexKeepingText(int index);
    void Changed();

    std::function<void()> m_onChange;
    bool m_typing = false;
};

} // namespace toolkit
