#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

namespace toolkit {

// A transparent text label over Qt's painting. Unlike QLabel it holds its caption as bytes
// cut at the first zero byte, sizes its box only when told a size or given a new caption,
// and draws "&" as the mark of an underlined access letter ("&&" shows one "&").
class TLabel : public QWidget {
public:
    // How the caption's bytes become characters.
    enum class TCharset { Western, Cyrillic };
    // Whether lines break between words at the box's width.
    enum class TWordWrap { Off, On };

    TLabel(QWidget* parent, TCharset charset, TWordWrap wordWrap);
    ~TLabel() override;

    // A different caption measures the box anew from its current width; the same caption
    // changes nothing.
    void SetCaption(std::string_view caption);
    const std::string& Caption() const { return m_caption; }
    // The caption as drawn, before access letters are resolved.
    QString DisplayText() const { return m_displayText; }

    // What a screen reader is given of a caption; unset, the caption as drawn.
    using TSpokenText = std::function<QString(const std::string& caption)>;
    void SetSpokenText(TSpokenText spokenText) { m_spokenText = std::move(spokenText); }
    // The caption as a screen reader reads it, at most SpokenTextLength characters.
    QString SpokenText() const;

    // Exactly this size; left and top stay and nothing is measured.
    void SetWidth(int width);
    void SetHeight(int height);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TLayout;
    void Measure();
    // The caption laid out at the box's width, kept until the caption, the font or the
    // width that breaks the lines changes: a long text is laid out once, not on every paint.
    // Only the lines that can show inside the parent are kept, and the one after them.
    const TLayout& Layout();
    std::unique_ptr<TLayout> NewLayout() const;

    TCharset m_charset;
    TWordWrap m_wordWrap;
    std::string m_caption;
    QString m_displayText;
    std::unique_ptr<TLayout> m_layout;
    TSpokenText m_spokenText;
};

} // namespace toolkit
