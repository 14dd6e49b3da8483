#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace lv {

// Gives every line of a text the same height whatever script it holds: a line's
// fonts are measured together with the fallback fonts the system takes for
// Chinese, Japanese and Korean, and the tallest of them sets the height.
class LvLayoutManagerDelegate {
public:
    struct Metrics {
        double baselineOffset = 0;
        double lineHeight = 0;
        bool operator==(const Metrics&) const = default;
    };
    // A line's paragraph values as its layout met them.
    struct Paragraph {
        double lineSpacing = 0;
        double paragraphSpacing = 0;
        double lineHeightMultiple = 0;
        double paragraphSpacingBefore = 0;
    };
    // What the layout knows of one line.
    struct Line {
        QList<QFont> fonts;
        std::vector<Paragraph> paragraphs;
        bool startsText = false;     // the line starts at the text's start
        bool endsInLineFeed = false; // its last character is a line feed
        bool followsLineFeed = false;
    };
    struct LineFragment {
        QRectF rect;
        QRectF usedRect;
        double baselineOffset = 0;
    };

    virtual ~LvLayoutManagerDelegate() = default;

    double lineHeightMultiple = 1.0;
    std::optional<double> preferredLineHeight;
    std::optional<double> firstLineOffset;

    static LvLayoutManagerDelegate& shared();

    // The tallest line of the fonts and the fallbacks a sample of every script calls up.
    static std::optional<Metrics> measureLineMetrics(const QList<QFont>& fonts);
    // A font's natural line height, measured anew on every call.
    static double lineHeight(const QFont& font);
    // Measured font sets by their sorted descriptions; never emptied.
    static QHash<QString, Metrics>& metricsCache();
    static QString fontSetKey(const QList<QFont>& fonts);

    // Sets the line's fragment to the measured height times the multiples, with
    // the spacing; false leaves the proposal as it was.
    virtual bool shouldSetLineFragment(LineFragment& fragment, const Line& line);
};

} // namespace lv
