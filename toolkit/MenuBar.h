#pragma once

#include <QMenuBar>

namespace toolkit {

// The window's menu bar. Unlike QMenuBar, F10 puts the keyboard on it as Alt alone does,
// and the item the keyboard is on is drawn highlighted, as an open item is.
class TMenuBar : public QMenuBar {
public:
    explicit TMenuBar(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    void ToggleKeyboard();
};

} // namespace toolkit
