#pragma once

#include <QAccessibleEditableTextInterface>
#include <QAccessibleWidget>

#include "toolkit/accessibility/AccessibleText.h"

class QLineEdit;

namespace toolkit {

// A line edit as editable text, as Qt's own gives it, but for the pieces of its text by
// boundary, which come from TextPiece, and offsets out of the text, which change nothing.
// The text of a line edit that hides what is typed is never given.
class TLineEditAccessible : public QAccessibleWidget, public TReadableText, public QAccessibleEditableTextInterface {
public:
    explicit TLineEditAccessible(QLineEdit* lineEdit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QAccessible::State state() const override;

    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    QLineEdit& LineEdit() const;
    bool Shown() const;
    // The offset within the text, 0 to its length.
    int Clamped(int offset) const;
};

} // namespace toolkit
