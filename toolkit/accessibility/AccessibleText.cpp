#include "toolkit/accessibility/AccessibleText.h"

#include <algorithm>
#include <vector>

#include <QTextBoundaryFinder>

namespace toolkit {

namespace {

bool EndsLine(const QString& text, qsizetype at)
{
    const QChar character = text.at(at);
    if (character == QLatin1Char('\r'))
        return at + 1 == text.size() || text.at(at + 1) != QLatin1Char('\n');
    return character == QLatin1Char('\n') || character == QChar::LineSeparator
        || character == QChar::ParagraphSeparator;
}

// Where each piece of the text begins, in order: 0 first, the length never.
std::vector<int> PieceStarts(const QString& text, QAccessible::TextBoundaryType boundary)
{
    std::vector<int> starts{0};
    const auto length = static_cast<int>(text.size());
    // The text's own lines: a label knows no lines of its own, and the line edits hold one.
    if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
        for (int at = 0; at + 1 < length; ++at)
            if (EndsLine(text, at))
                starts.push_back(at + 1);
        return starts;
    }
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    if (boundary == QAccessible::WordBoundary)
        type = QTextBoundaryFinder::Word;
    else if (boundary == QAccessible::SentenceBoundary)
        type = QTextBoundaryFinder::Sentence;
    else if (boundary != QAccessible::CharBoundary)
        return starts;
    // Each step lands past the last or gives -1, so the walk ends at the text's end. A word
    // starts where one begins; the text before the first word is a piece of its own.
    QTextBoundaryFinder finder(type, text);
    for (int at = static_cast<int>(finder.toNextBoundary()); at > starts.back() && at < length;
         at = static_cast<int>(finder.toNextBoundary())) {
        if (type != QTextBoundaryFinder::Word || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            starts.push_back(at);
    }
    return starts;
}

} // namespace

TTextPiece TextPiece(const QString& text, int offset, QAccessible::TextBoundaryType boundary, TTextSide side)
{
    const auto length = static_cast<int>(text.size());
    if (length == 0 || offset < 0 || offset > length)
        return {};
    const std::vector<int> starts = PieceStarts(text, boundary);
    const auto count = static_cast<int>(starts.size());
    // The piece that holds the offset; at the end, the last piece, but for a character: the
    // end holds none, and the one before it is the last.
    int index = static_cast<int>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    if (offset == length && boundary == QAccessible::CharBoundary)
        index = count;
    const int wanted = side == TTextSide::Before ? index - 1 : side == TTextSide::At ? index : index + 1;
    if (wanted < 0 || wanted >= count)
        return {};
    const int start = starts[static_cast<std::size_t>(wanted)];
    const int end = wanted + 1 < count ? starts[static_cast<std::size_t>(wanted) + 1] : length;
    return {text.mid(start, end - start), start, end};
}

QString TReadableText::Piece(
    int offset, QAccessible::TextBoundaryType boundary, TTextSide side, int* startOffset, int* endOffset) const
{
    TTextPiece piece = TextPiece(text(0, characterCount()), offset, boundary, side);
    *startOffset = piece.Start;
    *endOffset = piece.End;
    return std::move(piece.Text);
}

QString TReadableText::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const
{
    return Piece(offset, boundary, TTextSide::Before, startOffset, endOffset);
}

QString TReadableText::textAtOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const
{
    return Piece(offset, boundary, TTextSide::At, startOffset, endOffset);
}

QString TReadableText::textAfterOffset(
    int offset, QAccessible::TextBoundaryType boundary, int* startOffset, int* endOffset) const
{
    return Piece(offset, boundary, TTextSide::After, startOffset, endOffset);
}

} // namespace toolkit
