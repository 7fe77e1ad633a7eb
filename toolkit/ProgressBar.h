#pragma once

#include <QProgressBar>

namespace toolkit {

// QProgressBar ignores a value outside its range; TProgressBar holds it at the nearer end. And
// where QProgressBar repaints at once on each new value, TProgressBar is painted with the
// window's next paint, so steps in a row cost one paint, and none where they end on the
// position the bar shows.
class TProgressBar : public QProgressBar {
public:
    explicit TProgressBar(QWidget* parent);

    int Max() const { return maximum(); }
    void SetMax(int maximum);
    int Position() const { return value(); }
    void SetPosition(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateIfMoved();

    // The position the bar shows; none before its first paint.
    int m_shownPosition = -1;
    bool m_checkDue = false;
};

} // namespace toolkit
