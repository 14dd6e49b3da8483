#pragma once

#include "lib/store/FTAnnotation.h"

#include <QColor>
#include <QFont>
#include <QList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextDocument;

namespace lv {

class LvTheme;

// The colours of cards, read from the theme: title and body text, and per
// highlight palette entry the text, background and line colours; the last
// entry of each list serves annotation kinds that are not text markups.
struct AnnoCardColors {
    QColor title;
    QColor body;
    QList<QColor> foreground;
    QList<QColor> background;
    QList<QColor> underline;
    bool dark = false;
    static AnnoCardColors fromTheme(const LvTheme& theme);
};

// A character range of a card's text; (0, 0) when the part is absent.
struct TextRange {
    int location = 0;
    int length = 0;
    bool operator==(const TextRange&) const = default;
};

// What one annotation card shows: up to three paragraphs (author, note, marked
// text) in one text document, where the note and the marked text lie, and the
// colour of the shape behind them. Built and used on the main thread.
class ParsedAnnoData {
public:
    ParsedAnnoData(FTAnnotation raw, bool showTitle, const AnnoCardColors& colors);
    ~ParsedAnnoData();
    ParsedAnnoData(const ParsedAnnoData&) = delete;
    ParsedAnnoData& operator=(const ParsedAnnoData&) = delete;

    const FTAnnotation& raw() const { return raw_; }
    QTextDocument* text() const { return text_.get(); }
    QString plainText() const;
    bool isNote() const { return isNote_; }
    TextRange noteRange() const { return noteRange_; }
    TextRange highlightRange() const { return highlightRange_; }
    const std::optional<QColor>& backgroundColor() const { return backgroundColor_; }
    // Qt draws no strike-out in a colour of its own: the card draws this line.
    const std::optional<QColor>& strikeOutColor() const { return strikeOutColor_; }

    // The text laid out at this width: its height, measured once per width.
    qreal textHeight(qreal width) const;
    // Lays the text out at the width (when it is not already).
    void layoutAt(qreal width) const;

    // The nearest of the 14 highlight colours by hue, saturation and brightness;
    // the lower index on a tie. Greys count as hue 0.
    static int paletteIndex(const DbColor& color);
    static const std::vector<DbColor>& highlightPalette();
    static QFont titleFont();
    static QFont bodyFont();

private:
    FTAnnotation raw_;
    std::unique_ptr<QTextDocument> text_;
    bool isNote_ = false;
    TextRange noteRange_;
    TextRange highlightRange_;
    std::optional<QColor> backgroundColor_;
    std::optional<QColor> strikeOutColor_;
    mutable std::map<qreal, qreal> heights_;
};

} // namespace lv
