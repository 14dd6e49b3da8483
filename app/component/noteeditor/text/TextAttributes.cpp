/*
 * Keeps attributes in a vector sorted by key, with one entry per key, found by binary search.
 * Building and merging sets both go through the same insertion, which upholds that order; equality
 * relies on it, since entries are compared position by position.
 */
#include "app/component/noteeditor/text/TextAttributes.h"

#include "app/component/noteeditor/text/AttachmentCells.h"

#include <QFontMetricsF>

#include <algorithm>

namespace lv {

// For number 12 this measures "(12)" in the block's font: an advance of 20 gives 25.
double MathNumberTextBlock::padding() const {
    return QFontMetricsF(font).horizontalAdvance(numberString()) + 5;
}

// An attachment without a cell equals nothing, not even itself; AttachmentRef compares pointers
// first, so a shared one still matches there.
bool NoteTextAttachment::operator==(const NoteTextAttachment& other) const {
    return cell_ && other.cell_ && cell_->isEqual(*other.cell_);
}

TextAttributes::TextAttributes(std::initializer_list<std::pair<TextAttribute, TextAttributeValue>> values) {
    entries_.reserve(values.size());
    // When a key is listed twice, the later value wins.
    for (const auto& [key, value] : values)
        set(key, value);
}

const TextAttributeValue* TextAttributes::find(TextAttribute key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const auto& entry, TextAttribute k) { return entry.first < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

void TextAttributes::set(TextAttribute key, TextAttributeValue value) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const auto& entry, TextAttribute k) { return entry.first < k; });
    // The position found is the first key not less than the new one, so inserting there keeps the
    // order.
    if (it != entries_.end() && it->first == key)
        it->second = std::move(value);
    else
        entries_.insert(it, {key, std::move(value)});
}

bool TextAttributes::remove(TextAttribute key) {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const auto& entry, TextAttribute k) { return entry.first < k; });
    if (it == entries_.end() || it->first != key)
        return false;
    entries_.erase(it);
    return true;
}

void TextAttributes::add(const TextAttributes& other) {
    for (const auto& [key, value] : other.entries_)
        set(key, value);
}

// Null when the key is absent or holds another type of value; a non-null result may still have no
// cell.
std::shared_ptr<const NoteTextAttachment> TextAttributes::overlayAttachment() const {
    const auto* ref = get<AttachmentRef>(TextAttribute::overlayAttachment);
    return ref ? ref->attachment : nullptr;
}

} // namespace lv
