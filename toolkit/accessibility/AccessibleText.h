#pragma once

#include <QAccessibleTextInterface>
#include <QString>

namespace toolkit {

// Which piece of a text, counted from the piece that holds an offset.
enum class TTextSide { Before, At, After };

// A piece of a text and where it lies; an empty text at -1 where there is none.
struct TTextPiece {
    QString Text;
    int Start = -1;
    int End = -1;
};

// The piece of text that a screen reader asks for by boundary: a character, a word with
// what follows it, a sentence, a line or paragraph with its line break, or the whole text.
// Offsets 0 to the length lie in the text (the length is its end, where the last piece
// ends); any other offset has no piece. Each call walks the text's boundaries forward
// once, so it ends for any text and any offset.
TTextPiece TextPiece(const QString& text, int offset, QAccessible::TextBoundaryType boundary, TTextSide side);

// A text interface whose pieces by boundary come from TextPiece over its whole text, in
// place of Qt's own search, which runs forever on a text where the boundary it looks
// for never comes (the end of a text, a word that does not start where it looks).
class TReadableText : public QAccessibleTextInterface {
public:
    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const final;
    QString textAtOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const final;
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const final;

private:
    QString Piece(
        int offset, QAccessible::TextBoundaryType boundary, TTextSide side, int* startOffset, int* endOffset) const;
};

} // namespace toolkit
