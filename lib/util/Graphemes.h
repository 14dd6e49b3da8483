#pragma once

#include <QString>

#include <memory>

namespace lv {

// Walks the grapheme clusters (user-perceived characters) of one text by UTF-16
// offsets. The text must outlive the walker. One ICU iterator is kept per thread.
class Graphemes {
public:
    explicit Graphemes(const QString& text);
    ~Graphemes();
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    qsizetype size() const { return text_.size(); }
    bool isBoundary(qsizetype offset) const;
    // The offset n characters after (n > 0) or before (n < 0) the boundary at offset;
    // -1 when that runs past an end.
    qsizetype move(qsizetype offset, qsizetype n) const;
    // Offset of the boundary after / before the given boundary; size() / 0 at the ends.
    qsizetype next(qsizetype offset) const;
    qsizetype previous(qsizetype offset) const;
    // Characters between two boundaries, counting no further than limit.
    qsizetype count(qsizetype from, qsizetype to, qsizetype limit) const;
    // First code point of the character that starts at offset.
    char32_t codePointAt(qsizetype offset) const;

private:
    struct State;
    const QString& text_;
    std::unique_ptr<State> state_;
};

} // namespace lv
