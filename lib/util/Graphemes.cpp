/*
 * Steps through a text's grapheme clusters, answering from a cheap look at two neighbouring units
 * where it can and from an ICU break iterator otherwise. Each walker borrows an iterator from its
 * thread's pool, points it at the text without copying, and offers it back when destroyed. The
 * navigation methods move that iterator even though they are const, so one walker must not be used
 * from two threads at once.
 */
#include "lib/util/Graphemes.h"

#include "lib/util/IcuText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

namespace lv {

namespace {

// Creating a break iterator costs far more than using one, so each thread keeps a
// small pool of them.
std::vector<std::unique_ptr<icu::BreakIterator>>& pool() {
    thread_local std::vector<std::unique_ptr<icu::BreakIterator>> iterators;
    return iterators;
}

std::unique_ptr<icu::BreakIterator> takeIterator() {
    auto& iterators = pool();
    if (!iterators.empty()) {
        auto iterator = std::move(iterators.back());
        iterators.pop_back();
        return iterator;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        qFatal("ICU character break iterator unavailable");
    }
    return iterator;
}

} // namespace

// The iterator refers to alias rather than copying it, so both live together at one heap address.
struct Graphemes::State {
    icu::UnicodeString alias;
    std::unique_ptr<icu::BreakIterator> iterator;
};

Graphemes::Graphemes(const QString& text) : text_(text), state_(std::make_unique<State>()) {
    state_->alias =
        icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    state_->iterator = takeIterator();
    state_->iterator->setText(state_->alias);
}

Graphemes::~Graphemes() {
    auto& iterators = pool();
    // At most four idle iterators are kept; a further one is destroyed with the state. A pooled
    // one still points at the old text until the next constructor calls setText.
    if (iterators.size() < 4) {
        iterators.push_back(std::move(state_->iterator));
    }
}

namespace {

// Below U+0300 no character extends, prepends or joins, so between two such units there
// is always a boundary, except inside a CR LF pair. This keeps mostly-Latin text off ICU.
bool plainPair(const QChar* units, qsizetype left) {
    const char16_t a = units[left].unicode();
    const char16_t b = units[left + 1].unicode();
    return a < 0x300 && b < 0x300 && !(a == u'\r' && b == u'\n');
}

} // namespace

bool Graphemes::isBoundary(qsizetype offset) const {
    if (offset < 0 || offset > size()) {
        return false;
    }
    if (offset == 0 || offset == size() || plainPair(text_.constData(), offset - 1)) {
        return true;
    }
    return state_->iterator->isBoundary(int32_t(offset));
}

qsizetype Graphemes::next(qsizetype offset) const {
    // Catches the last unit and empty text, so plainPair can read offset + 1.
    if (offset >= size() - 1) {
        return size();
    }
    if (offset >= 0 && plainPair(text_.constData(), offset)) {
        return offset + 1;
    }
    const int32_t result = state_->iterator->following(int32_t(offset));
    return result == icu::BreakIterator::DONE ? size() : result;
}

qsizetype Graphemes::previous(qsizetype offset) const {
    if (offset <= 1) {
        return 0;
    }
    // Tests the pair just before offset: in "ab", previous(2) looks at units 0 and 1 and answers
    // 1, while CR LF goes to ICU and answers 0.
    if (offset <= size() && plainPair(text_.constData(), offset - 2)) {
        return offset - 1;
    }
    const int32_t result = state_->iterator->preceding(int32_t(offset));
    return result == icu::BreakIterator::DONE ? 0 : result;
}

// In "abc", move(1, 2) gives 3 and move(1, 3) gives -1, since the end is checked before each step.
qsizetype Graphemes::move(qsizetype offset, qsizetype n) const {
    for (; n > 0; --n) {
        if (offset >= size()) {
            return -1;
        }
        offset = next(offset);
    }
    for (; n < 0; ++n) {
        if (offset <= 0) {
            return -1;
        }
        offset = previous(offset);
    }
    return offset;
}

qsizetype Graphemes::count(qsizetype from, qsizetype to, qsizetype limit) const {
    qsizetype n = 0;
    while (from < to && n < limit) {
        from = next(from);
        ++n;
    }
    return n;
}

char32_t Graphemes::codePointAt(qsizetype offset) const {
    if (offset < 0 || offset >= size()) {
        return 0;
    }
    return char32_t(state_->alias.char32At(int32_t(offset)));
}

} // namespace lv
