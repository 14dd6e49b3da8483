#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

// Fuzzy matching of a short query against a text, for ranking and marking
// completions and palette results. Positions are UTF-16 units of the text.
class StringHighlighter {
public:
    struct Match {
        std::vector<int> matched; // ascending positions
        int score = 0;
        bool operator==(const Match&) const = default;
    };
    // The text with its marks, ready for QTextLayout.
    struct Highlighted {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        int score = 0;
    };

    static QTextCharFormat defaultStyle();

    explicit StringHighlighter(QTextCharFormat style = defaultStyle());
    ~StringHighlighter();

    // Matches the text itself, else its Latin-ASCII transliteration.
    std::optional<Highlighted> highlight(const QString& text, const QString& query);

    static std::optional<Match> match(const QString& query, const QString& text);
    static std::optional<Match> match(const QString& query, const QString& text, qsizetype from);

    // One range per run of consecutive matched positions; the rest stays plain.
    static QList<QTextLayout::FormatRange> attributedString(const QString& text, const std::vector<int>& matched,
                                                            const QTextCharFormat& attributes);

    const QTextCharFormat& style() const { return style_; }

    // The text's transliteration: lower-cased Latin-ASCII, and for each unit of
    // the text the range of the transliteration it produced.
    class Transform {
    public:
        explicit Transform(const QString& text);
        std::optional<Match> match(const QString& query) const;

        QString original;
        QString transformed;
        std::vector<std::pair<int, int>> indexProjection; // [begin, end) per unit
        bool hasNonLatin = false;
    };

private:
    QTextCharFormat style_;
    QHash<QString, std::shared_ptr<Transform>> cache_;
};

} // namespace lv
