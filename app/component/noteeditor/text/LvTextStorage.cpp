/*
 * Keeps a text with its attributes as a sorted list of runs, each holding its start, a shared
 * attribute set and, beside the set, an overlay attachment. Sets are interned in one table, so
 * equal sets are one object and can be compared by pointer. An attribute change splits runs at its
 * edges, rewrites what lies between, joins equal neighbours and reports through edited, which
 * gathers one range for the whole pass. The pass ends in processEditing, at once when no
 * beginEditing is open, else at the outermost endEditing. What attributesAt reads can differ from
 * what is stored.
 */
#include "app/component/noteeditor/text/LvTextStorage.h"

#include "app/component/noteeditor/text/AttachmentCells.h"

#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>
#include <functional>

namespace lv {

namespace {

// Cuts a range to the text. A start before the text moves to 0 with the length kept, so {-3, 5}
// becomes {0, 5}; in a text of 10, {8, 5} becomes {8, 2}, and a start past the end gives an empty
// range at 10.
CMRange clamped(CMRange range, qsizetype length) {
    const qsizetype location = std::clamp<qsizetype>(range.location, 0, length);
    return {location, std::clamp<qsizetype>(range.length, 0, length - location)};
}

std::size_t hashOf(bool v) {
    return std::hash<bool>()(v);
}
std::size_t hashOf(std::int64_t v) {
    return std::hash<std::int64_t>()(v);
}
std::size_t hashOf(double v) {
    return std::hash<double>()(v);
}
std::size_t hashOf(const QString& v) {
    return qHash(v);
}
std::size_t hashOf(const QColor& v) {
    return std::hash<QRgb>()(v.rgba());
}
// Size and weight are enough here: fonts that differ elsewhere only share a hash, and the equality
// test in intern tells their sets apart.
std::size_t hashOf(const QFont& v) {
    return std::hash<double>()(v.pointSizeF()) ^ std::size_t(v.weight());
}
std::size_t hashOf(const ParagraphStyle& v) {
    return std::hash<double>()(v.headIndent) ^ (std::hash<double>()(v.firstLineHeadIndent) << 1) ^
           (v.textBlocks.size() << 2);
}
// A reference without an attachment or a cell hashes to 0, so a null overlay kept in a set can be
// hashed too.
std::size_t hashOf(const AttachmentRef& v) {
    return v.attachment && v.attachment->cell() ? v.attachment->cell()->hash() : 0;
}
std::size_t hashOf(const RoundedBackgroundStyle& v) {
    return std::size_t(v.part);
}
std::size_t hashOf(Qt::CursorShape v) {
    return std::size_t(v);
}

// One entry into a set's hash, which starts from the set's size.
std::size_t hashedOn(std::size_t hash, TextAttribute key, const TextAttributeValue& value) {
    // Each step feeds on the last, so the order of entries matters: whoever builds a hash must go
    // through the keys in the same order, or equal sets would land under different hashes.
    hash = hash * 31 + std::size_t(key);
    return hash * 1000003 ^ std::visit([](const auto& v) { return hashOf(v); }, value);
}

// Equal sets hash alike; unequal ones may too.
std::size_t hashOf(const TextAttributes& attributes) {
    std::size_t hash = std::size_t(attributes.size());
    for (const auto& [key, value] : attributes.entries())
        hash = hashedOn(hash, key, value);
    return hash;
}

// Walks the stored set with the entries added in key order, as the joined set
// would hold them, without making it. The entries are in key order, each key once.
template <typename Entries, typename Visit>
void eachJoined(const TextAttributes& stored, const Entries& added, Visit visit) {
    // A merge of two sorted lists in which an added entry wins over a stored one with its key:
    // stored keys 1, 3, 5 and added keys 3, 4 are visited as 1, 3 (added), 4, 5.
    auto s = stored.entries().begin();
    const auto end = stored.entries().end();
    qsizetype a = 0;
    while (s != end || a < added.size()) {
        if (a < added.size() && (s == end || added[a].key <= s->first)) {
            if (s != end && s->first == added[a].key)
                ++s;
            visit(added[a].key, *added[a].value);
            ++a;
        } else {
            visit(s->first, s->second);
            ++s;
        }
    }
}

} // namespace

LvTextStorage::LvTextStorage(const QString& text, const TextAttributes& attributes) : string_(text) {
    // An empty text holds no runs at all, while a text with characters has a first run starting at
    // 0; the lookups build on both.
    if (!string_.isEmpty()) {
        Parts parts = split(attributes);
        runs_.push_back({0, std::move(parts.attributes), std::move(parts.overlay)});
    }
}

TextAttributes LvTextStorage::composed(const Run& run) {
    TextAttributes attributes = *run.attributes;
    if (run.overlay)
        attributes.set(TextAttribute::overlayAttachment, AttachmentRef{run.overlay});
    return attributes;
}

// Takes the overlay out of the set, so runs that differ only in their overlay share one interned
// set. A reference with no attachment stays in the set as an ordinary value.
LvTextStorage::Parts LvTextStorage::split(const TextAttributes& attributes) {
    const auto* ref = attributes.get<AttachmentRef>(TextAttribute::overlayAttachment);
    if (!ref || !ref->attachment)
        return {intern(attributes), nullptr};
    TextAttributes rest = attributes;
    rest.remove(TextAttribute::overlayAttachment);
    return {intern(rest), ref->attachment};
}

LvTextStorage::Shared LvTextStorage::intern(const TextAttributes& attributes) {
    return intern(attributes, hashOf(attributes));
}

// Looks through the sets under this hash, since unequal ones may share it. The hash must be the
// one hashOf gives for these attributes, or a second equal set would be kept and comparing runs by
// pointer would fail.
LvTextStorage::Shared LvTextStorage::intern(const TextAttributes& attributes, std::size_t hash) {
    const auto [first, last] = sets_.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (*it->second == attributes)
            return it->second;
    return keep(attributes, hash);
}

LvTextStorage::Shared LvTextStorage::keep(TextAttributes attributes, std::size_t hash) {
    // Sets no run holds any more go once the table has doubled.
    if (sets_.size() >= 2 * setsAfterPurge_ + 64) {
        // A count of 1 means that only the table holds the set; one held by a run, a remembered
        // merge or lastMerged_ stays. With 100 sets left after a purge, the next comes at 264.
        std::erase_if(sets_, [](const auto& entry) { return entry.second.use_count() == 1; });
        setsAfterPurge_ = sets_.size();
    }
    return sets_.emplace(hash, std::make_shared<const TextAttributes>(std::move(attributes)))->second;
}

// Takes in a set made by another storage. When no equal one is known the object itself is shared,
// not copied, which works because stored sets are const.
LvTextStorage::Shared LvTextStorage::intern(const Shared& attributes) {
    const std::size_t hash = hashOf(*attributes);
    const auto [first, last] = sets_.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (it->second == attributes || *it->second == *attributes)
            return it->second;
    return sets_.emplace(hash, attributes)->second;
}

// Gives the interned set that stored becomes with the entries added. The reference points into
// merges_ or at lastMerged_, so a caller must be done with it before the next call.
const LvTextStorage::Shared& LvTextStorage::merged(const Shared& stored, const Entries& added,
                                                   std::size_t addedHash, bool remember) {
    // The address only helps to find an entry, which is then checked against stored and the added
    // values. An entry holds its stored set, so the address cannot pass to another set while the
    // entry is there.
    const std::size_t key = std::hash<const void*>()(stored.get()) * 1000003 ^ addedHash;
    const auto sameAdded = [&](const TextAttributes& known) {
        if (known.size() != added.size())
            return false;
        auto it = known.entries().begin();
        for (const Entry& entry : added) {
            if (it->first != entry.key || !(it->second == *entry.value))
                return false;
            ++it;
        }
        return true;
    };
    if (remember) {
        const auto [first, last] = merges_.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (it->second.stored == stored && sameAdded(it->second.added))
                return it->second.result;
    }
    // The joined set's size: the stored one's and each added key it lacks.
    qsizetype size = stored->size();
    // When stored has each added entry with an equal value, stored itself is the answer. The size
    // counts new keys only: 4 stored keys and 2 added, one of them known, make 5.
    bool holdsAll = true;
    for (const Entry& entry : added) {
        const TextAttributeValue* value = stored->find(entry.key);
        size += value ? 0 : 1;
        holdsAll = holdsAll && value && *value == *entry.value;
    }
    Shared result = stored;
    if (!holdsAll) {
        Q_ASSERT(std::adjacent_find(added.begin(), added.end(), [](const Entry& a, const Entry& b) {
                     return a.key >= b.key;
                 }) == added.end());
        // A set equal to the joined one is most often stored already (a
        // renumbered item takes the shown number of another): it is looked up
        // by the joined entries, and a copy is made only for a new set.
        std::size_t hash = std::size_t(size);
        eachJoined(*stored, added, [&](TextAttribute key, const TextAttributeValue& value) {
            hash = hashedOn(hash, key, value);
        });
        const auto [first, last] = sets_.equal_range(hash);
        // While result equals stored nothing has been found: the joined set differs from stored in
        // at least one entry, so a match cannot be stored itself.
        for (auto it = first; it != last && result == stored; ++it) {
            // Equal sizes also keep the walk below within bounds: eachJoined visits exactly size
            // entries, and theirs moves on with each, even after a mismatch.
            if (it->second->size() != size)
                continue;
            auto theirs = it->second->entries().begin();
            bool same = true;
            eachJoined(*stored, added, [&](TextAttribute key, const TextAttributeValue& value) {
                same = same && theirs->first == key && theirs->second == value;
                ++theirs;
            });
            if (same)
                result = it->second;
        }
        if (result == stored) {
            TextAttributes joined = *stored;
            for (const Entry& entry : added)
                joined.set(entry.key, *entry.value);
            result = keep(std::move(joined), hash);
        }
    }
    if (remember) {
        // The entries point at the caller's values, which may be gone by the next lookup, so the
        // remembered merge holds copies.
        TextAttributes kept;
        for (const Entry& entry : added)
            kept.set(entry.key, *entry.value);
        return merges_.emplace(key, Merge{stored, std::move(kept), std::move(result)})->second.result;
    }
    // The member keeps the set alive after the return, since the caller gets a reference and not a
    // copy.
    lastMerged_ = std::move(result);
    return lastMerged_;
}

// Returns the last run starting at or before the index; an index past the end gives the last run,
// and an empty text gives -1. Const lookups too store their result as the next hint.
qsizetype LvTextStorage::runIndexAt(qsizetype index) const {
    // A pass styles forward, going back at most to its block's start: the
    // run found last, or one a few runs from it, most often holds it. The
    // search widens from there before it halves.
    const qsizetype count = qsizetype(runs_.size());
    const auto startOf = [&](qsizetype r) { return runs_[size_t(r)].start; };
    const qsizetype hint = std::clamp<qsizetype>(lastRunIndex_, 0, std::max<qsizetype>(count - 1, 0));
    qsizetype low = 0;      // a run starting at or before the index
    qsizetype high = count; // a run starting after it, or the end
    if (count > 0 && startOf(hint) <= index) {
        low = hint;
        // The steps double. From hint 10 with the index in run 15, runs 11 and 13 start at or
        // before it and run 17 after it, so the search below covers only runs 13 to 16.
        for (qsizetype step = 1; low + step < count; step *= 2) {
            if (startOf(low + step) > index) {
                high = low + step;
                break;
            }
            low += step;
        }
    } else if (count > 0) {
        high = hint;
        for (qsizetype step = 1; high - step >= 0; step *= 2) {
            if (startOf(high - step) <= index) {
                low = high - step;
                break;
            }
            high -= step;
        }
    }
    const auto it = std::upper_bound(runs_.begin() + low, runs_.begin() + high, index,
                                     [](qsizetype i, const Run& run) { return i < run.start; });
    return lastRunIndex_ = qsizetype(it - runs_.begin()) - 1;
}

qsizetype LvTextStorage::runEnd(qsizetype runIndex) const {
    return runIndex + 1 < qsizetype(runs_.size()) ? runs_[size_t(runIndex + 1)].start : string_.size();
}

// Makes a run start at the position and returns its index, or the run count at the end of the
// text. With runs at 0, 5 and 9 in a text of 12, splitAt(7) adds a run at 7 and returns 2, while
// splitAt(9) changes nothing and returns 2.
qsizetype LvTextStorage::splitAt(qsizetype position) {
    if (position >= string_.size())
        return qsizetype(runs_.size());
    if (position <= 0)
        return 0;
    const qsizetype r = runIndexAt(position);
    if (runs_[size_t(r)].start == position)
        return r;
    runs_.insert(runs_.begin() + r + 1, Run{position, runs_[size_t(r)].attributes, runs_[size_t(r)].overlay});
    return r + 1;
}

// Does the work of splitAt for a run already known. The position must not lie before the run's
// start; at or past its end nothing is split and the next index is returned.
qsizetype LvTextStorage::splitRun(qsizetype runIndex, qsizetype position) {
    const Run& run = runs_[size_t(runIndex)];
    if (run.start == position || position >= runEnd(runIndex))
        return run.start == position ? runIndex : runIndex + 1;
    runs_.insert(runs_.begin() + runIndex + 1, Run{position, run.attributes, run.overlay});
    return runIndex + 1;
}

// Joins a run with its right neighbour first, so that runIndex still names the same run when the
// left one is tested. The left run of a pair stays and keeps the joined start. An index equal to
// the run count, as after a deletion at the end, does nothing.
void LvTextStorage::mergeAround(qsizetype runIndex) {
    const auto size = [this] { return qsizetype(runs_.size()); };
    // Every run's set is interned: equal sets are the same set.
    const auto equal = [this](qsizetype a, qsizetype b) {
        return sameRun(runs_[size_t(a)], runs_[size_t(b)]);
    };
    if (runIndex + 1 < size() && runIndex >= 0 && equal(runIndex, runIndex + 1))
        runs_.erase(runs_.begin() + runIndex + 1);
    if (runIndex > 0 && runIndex < size() && equal(runIndex - 1, runIndex))
        runs_.erase(runs_.begin() + runIndex);
}

TextAttributes LvTextStorage::storedAttributesAt(qsizetype index, CMRange* effectiveRange) const {
    if (index < 0 || index >= string_.size())
        return {};
    const qsizetype r = runIndexAt(index);
    if (effectiveRange)
        *effectiveRange = {runs_[size_t(r)].start, runEnd(r) - runs_[size_t(r)].start};
    return composed(runs_[size_t(r)]);
}

// Gives the run's set alone, without its overlay. The pointer does not own the set, so use it
// before the storage changes again.
const TextAttributes* LvTextStorage::storedSetAt(qsizetype index) const {
    if (index < 0 || index >= string_.size())
        return nullptr;
    return runs_[size_t(runIndexAt(index))].attributes.get();
}

TextAttributes LvTextStorage::attributesAt(qsizetype index, CMRange* effectiveRange) const {
    if (index < 0 || index >= string_.size())
        return {};
    CMRange run;
    TextAttributes result = storedAttributesAt(index, &run);
    CMRange reported = run;

    if (renderOverlayAttachment_) {
        if (auto attachment = result.overlayAttachment()) {
            // The attachment shows only on the first character of the overlay's longest stretch.
            // For an overlay on characters 4 to 7, index 4 reports {4, 1} and index 6 reports {5,
            // 3}.
            CMRange longest;
            attribute(TextAttribute::overlayAttachment, index, nullptr, &longest);
            if (index == longest.location) {
                result.set(TextAttribute::attachment, AttachmentRef{attachment});
                reported = {index, 1};
            } else {
                reported = {longest.location + 1, longest.length - 1};
            }
        }
    }

    // An italic face is slanted already.
    if (result.contains(TextAttribute::obliqueness))
        if (const QFont* font = result.font(); font && font->style() == QFont::StyleItalic)
            result.remove(TextAttribute::obliqueness);

    // A marked run takes the font of the first run of its marked stretch.
    if (result.contains(TextAttribute::normalizedFont)) {
        std::optional<QFont> candidate;
        // Goes back from the start of the stored run, not of the reported range. Each font found
        // replaces the one before, so the earliest in the stretch wins; with no marked run before
        // it, the run keeps its own.
        qsizetype p = run.location;
        while (p > 0) {
            const Run& before = runs_[size_t(runIndexAt(p - 1))];
            if (!before.attributes->contains(TextAttribute::normalizedFont))
                break;
            if (const QFont* font = before.attributes->font())
                candidate = *font;
            p = before.start;
        }
        if (candidate)
            result.set(TextAttribute::font, *candidate);
    }

    if (effectiveRange)
        *effectiveRange = reported;
    return result;
}

std::optional<TextAttributeValue> LvTextStorage::attribute(TextAttribute key, qsizetype index,
                                                           CMRange* effectiveRange,
                                                           CMRange* longestRange) const {
    if (index < 0 || index >= string_.size())
        return std::nullopt;
    const qsizetype r = runIndexAt(index);
    const auto valueIn = [&](const Run& run) -> std::optional<TextAttributeValue> {
        if (key == TextAttribute::overlayAttachment && run.overlay)
            return AttachmentRef{run.overlay};
        const TextAttributeValue* found = run.attributes->find(key);
        return found ? std::optional(*found) : std::nullopt;
    };
    const std::optional<TextAttributeValue> value = valueIn(runs_[size_t(r)]);
    if (effectiveRange)
        *effectiveRange = {runs_[size_t(r)].start, runEnd(r) - runs_[size_t(r)].start};
    if (longestRange) {
        // Values are compared, not sets, so the stretch goes on across runs that differ in other
        // keys. A missing value equals a missing value, so a stretch without the key is found as
        // well.
        const auto same = [&](qsizetype other) { return valueIn(runs_[size_t(other)]) == value; };
        qsizetype first = r;
        while (first > 0 && same(first - 1))
            --first;
        qsizetype last = r;
        while (last + 1 < qsizetype(runs_.size()) && same(last + 1))
            ++last;
        *longestRange = {runs_[size_t(first)].start, runEnd(last) - runs_[size_t(first)].start};
    }
    return value;
}

void LvTextStorage::replaceCharacters(CMRange range, const QString& string) {
    range = clamped(range, string_.size());
    // New characters take the attributes of the first replaced one, else of the one before.
    Run taken{range.location, nullptr, nullptr};
    if (!runs_.empty()) {
        // An insertion at 5 takes the attributes at 4, and one at 0 those of the first character.
        // They are copied before the split and the erase below, which may leave a reference to the
        // run dangling.
        const qsizetype from = range.length > 0 ? range.location : std::max<qsizetype>(range.location - 1, 0);
        const Run& run = runs_[size_t(runIndexAt(from))];
        taken.attributes = run.attributes;
        taken.overlay = run.overlay;
    } else {
        taken.attributes = intern(TextAttributes());
    }

    // The splits come while string_ is still the old text, since they measure against its length.
    // The second position is not before the first, so first stays right.
    const qsizetype first = splitAt(range.location);
    const qsizetype last = splitAt(range.upperBound());
    runs_.erase(runs_.begin() + first, runs_.begin() + last);
    const qsizetype delta = string.size() - range.length;
    // Runs behind the change move with the text: 3 characters replaced by 5 put a run from 7 at 9.
    for (size_t k = size_t(first); k < runs_.size(); ++k)
        runs_[k].start += delta;
    if (!string.isEmpty())
        runs_.insert(runs_.begin() + first, std::move(taken));
    string_.replace(range.location, range.length, string);
    mergeAround(first);
    // Reported last: outside a pass this calls the handlers at once, and they must find text and
    // runs in agreement.
    edited(textEditedCharacters, range, delta);
}

// Replaces many ranges in one walk, building new text and runs beside the old ones. The ranges are
// positions in the text before the call; the single walk needs them in order, apart, inside the
// text and within an open pass.
void LvTextStorage::replaceCharacters(const std::vector<CMRange>& ranges, const QStringList& strings) {
    bool apart = ranges.size() == size_t(strings.size()) && editingDepth_ > 0;
    // Ranges that only touch count as apart: {2, 3} may be followed by {5, 1} but not by {4, 1}.
    for (size_t i = 0; apart && i < ranges.size(); ++i)
        apart = ranges[i].location >= (i ? ranges[i - 1].upperBound() : 0) && ranges[i].length >= 0 &&
                ranges[i].upperBound() <= string_.size();
    // Outside a pass each replacement is its own pass.
    if (!apart || runs_.empty() || ranges.size() < 2) {
        // Going from the last to the first, a replacement does not move the ranges still to come
        // when they are in order. A range or string without a partner is left out.
        for (size_t i = std::min(ranges.size(), size_t(strings.size())); i-- > 0;)
            replaceCharacters(ranges[i], strings[qsizetype(i)]);
        return;
    }
    std::vector<Run> runs;
    runs.reserve(runs_.size() + ranges.size());
    QString text;
    qsizetype grown = 0;
    for (size_t i = 0; i < ranges.size(); ++i)
        grown += strings[qsizetype(i)].size() - ranges[i].length;
    text.reserve(string_.size() + std::max<qsizetype>(grown, 0));
    // A piece with the set and overlay of the run before it is dropped: a run has no end of its
    // own, so the one before then reaches over it.
    const auto add = [&runs](Run run) {
        if (runs.empty() || !sameRun(runs.back(), run))
            runs.push_back(std::move(run));
    };
    const qsizetype oldLength = string_.size();
    const auto endOf = [&](size_t r) { return r + 1 < runs_.size() ? runs_[r + 1].start : oldLength; };
    // New characters take the attributes of the first replaced one, else of
    // the one before: taken before any old run gives its sets up.
    std::vector<Parts> taken;
    taken.reserve(ranges.size());
    for (const CMRange& range : ranges) {
        const qsizetype from = range.length > 0 ? range.location : std::max<qsizetype>(range.location - 1, 0);
        const Run& holder = runs_[size_t(runIndexAt(from))];
        taken.push_back({holder.attributes, holder.overlay});
    }
    size_t r = 0;         // the run holding `copied`
    qsizetype copied = 0; // in the old text
    qsizetype shift = 0;  // from the old text to the new
    // Copies the old text and its runs from copied up to end, placing them by shift. In a text of
    // 10 with runs at 0 and 6, {2, 3} replaced by one character leaves runs at 0 and 4: the second
    // moves by the shift of -2, and the pieces before it join the first.
    const auto copyTo = [&](qsizetype end) {
        if (copied < end)
            text += QStringView(string_).mid(copied, end - copied); // once, not a run at a time
        while (copied < end) {
            const qsizetype pieceEnd = std::min(endOf(r), end);
            // An old run's last piece takes its sets: a thousand runs copied cost no counting.
            if (pieceEnd == endOf(r))
                add(Run{copied + shift, std::move(runs_[r].attributes), std::move(runs_[r].overlay)});
            else
                add(Run{copied + shift, runs_[r].attributes, runs_[r].overlay});
            copied = pieceEnd;
            if (copied == endOf(r))
                ++r;
        }
    };
    for (size_t i = 0; i < ranges.size(); ++i) {
        const CMRange range = ranges[i];
        const QString& string = strings[qsizetype(i)];
        copyTo(range.location);
        if (!string.isEmpty())
            add(Run{range.location + shift, std::move(taken[i].attributes), std::move(taken[i].overlay)});
        text += string;
        shift += string.size() - range.length;
        copied = range.upperBound();
        // Passes over the runs that end within the replaced range or at its end, so the next copy
        // starts in the run that holds copied.
        while (r < runs_.size() && endOf(r) <= copied && copied < oldLength)
            ++r;
    }
    copyTo(oldLength);
    string_ = std::move(text);
    runs_ = std::move(runs);
    lastRunIndex_ = 0;
    // Reported as the replacements one by one would be, from the last.
    qsizetype length = oldLength;
    // Each report carries the length the text would have at that point, as string_ is already
    // final. In a text of 10, {2, 3} becoming 1 character and {7, 1} becoming 4 are reported with
    // length 13 for the second range, then 11 for the first.
    for (size_t i = ranges.size(); i-- > 0;) {
        const qsizetype delta = strings[qsizetype(i)].size() - ranges[i].length;
        length += delta;
        edited(textEditedCharacters, ranges[i], delta, length);
    }
}

// Replaces whatever the range had, overlay included, and reports an edit even when nothing
// differs; add and applyRuns stay silent then.
void LvTextStorage::setAttributes(const TextAttributes& attributes, CMRange range) {
    range = clamped(range, string_.size());
    if (range.length == 0)
        return;
    Parts parts = split(attributes);
    setRun(std::move(parts.attributes), std::move(parts.overlay), range);
}

// The range must not be empty: first then names the run that stays and takes the new values, while
// the other runs inside the range are erased.
void LvTextStorage::setRun(Shared attributes, Overlay overlay, CMRange range) {
    const qsizetype first = splitAt(range.location);
    const qsizetype last = splitAt(range.upperBound());
    runs_.erase(runs_.begin() + first + 1, runs_.begin() + last);
    runs_[size_t(first)].attributes = std::move(attributes);
    runs_[size_t(first)].overlay = std::move(overlay);
    mergeAround(first);
    edited(textEditedAttributes, range, 0);
}

// The visitor gets each run cut to the range. It must not change this storage, as the walk goes by
// index and may hand out the run's own set.
void LvTextStorage::enumerateAttributes(
    CMRange range, const std::function<void(const TextAttributes&, CMRange)>& visitor) const {
    range = clamped(range, string_.size());
    if (range.length == 0)
        return;
    for (qsizetype r = runIndexAt(range.location); r < qsizetype(runs_.size()); ++r) {
        const qsizetype start = std::max(runs_[size_t(r)].start, range.location);
        if (start >= range.upperBound())
            break;
        const qsizetype end = std::min(runEnd(r), range.upperBound());
        const Run& run = runs_[size_t(r)];
        if (run.overlay)
            visitor(composed(run), {start, end - start});
        else
            visitor(*run.attributes, {start, end - start});
    }
}

void LvTextStorage::addAttributes(const TextAttributes& attributes, CMRange range) {
    // An overlay goes beside the set; any other value under its key replaces it.
    const auto* ref = attributes.get<AttachmentRef>(TextAttribute::overlayAttachment);
    const Overlay overlay = ref ? ref->attachment : nullptr;
    // The entries only point at the values, so the given set must outlive the call. Their key
    // order is what merged relies on.
    Entries added;
    for (const auto& [key, value] : attributes.entries())
        if (!overlay || key != TextAttribute::overlayAttachment)
            added.push_back({key, &value});
    add(added, overlay, attributes.contains(TextAttribute::overlayAttachment), range);
}

void LvTextStorage::addAttribute(TextAttribute key, const TextAttributeValue& value, CMRange range) {
    addValue(key, value, range, true);
}

// The joined set is still shared through the table, but the merge is not remembered, so a value
// that seldom comes twice does not fill merges_.
void LvTextStorage::addUncommonAttribute(TextAttribute key, const TextAttributeValue& value, CMRange range) {
    addValue(key, value, range, false);
}

void LvTextStorage::addValue(TextAttribute key, const TextAttributeValue& value, CMRange range, bool common) {
    // No set is made for one value: a restyle adds a hundred thousand.
    const auto* ref = key == TextAttribute::overlayAttachment ? std::get_if<AttachmentRef>(&value) : nullptr;
    const Overlay overlay = ref ? ref->attachment : nullptr;
    Entries added;
    if (!overlay)
        added.push_back({key, &value});
    add(added, overlay, key == TextAttribute::overlayAttachment, range, common);
}

// Gathers what would change while the runs stay as they are, then writes it. replacesOverlay tells
// that the overlay's key was given, so a null overlay removes the stored one instead of leaving
// it.
void LvTextStorage::add(const Entries& added, const Overlay& overlay, bool replacesOverlay, CMRange range,
                        bool common) {
    range = clamped(range, string_.size());
    if (range.length == 0 || (added.isEmpty() && !replacesOverlay))
        return;
    // Equal sets hash alike, as hashOf a set does.
    std::size_t addedHash = std::size_t(added.size());
    for (const Entry& entry : added)
        addedHash = hashedOn(addedHash, entry.key, *entry.value);
    // Merges are remembered inside a pass only.
    const bool remember = common && editingDepth_ > 0;
    QVarLengthArray<std::pair<Run, qsizetype>, 8> changes; // with its end
    qsizetype firstChangedRun = -1;
    qsizetype lastChangedRun = -1;
    for (qsizetype r = runIndexAt(range.location); r < qsizetype(runs_.size()); ++r) {
        const Run& run = runs_[size_t(r)];
        const qsizetype start = std::max(run.start, range.location);
        if (start >= range.upperBound())
            break;
        // Read by reference: a run that keeps its set and overlay costs no copies.
        const Shared* set =
            added.isEmpty() ? &run.attributes : &merged(run.attributes, added, addedHash, remember);
        Shared without;
        // The new overlay goes beside the set, so a null one kept in the set under the same key
        // has to leave it; the key would otherwise be held twice.
        if (overlay && (*set)->contains(TextAttribute::overlayAttachment)) {
            TextAttributes rest = **set;
            rest.remove(TextAttribute::overlayAttachment);
            without = intern(rest);
            set = &without;
        }
        // An equal overlay stays as it is: the text keeps its old cell.
        const Overlay& kept = !replacesOverlay || sameOverlay(overlay, run.overlay) ? run.overlay : overlay;
        // Comparing set pointers is enough, as both are interned. Runs that stay the same are not
        // gathered, so adding what is there already reports nothing.
        if (*set != run.attributes || kept != run.overlay) {
            changes.push_back({{start, *set, kept}, std::min(runEnd(r), range.upperBound())});
            if (firstChangedRun < 0)
                firstChangedRun = r;
            lastChangedRun = r;
        }
    }
    if (changes.empty())
        return;
    // Split only where the changes begin and end, in the runs already found:
    // each change then covers whole runs, set in place; equal neighbours are
    // joined in one sweep, the left one kept, as one change after another would have.
    const qsizetype changedFrom = changes.front().first.start;
    const qsizetype changedTo = changes.back().second;
    // The first split may add a run and so move the last one by a place. A run from 0 to 20
    // changed from 5 to 9 is split at 5, making first 1, and then run 1 is split at 9.
    const qsizetype first = splitRun(firstChangedRun, changedFrom);
    splitRun(lastChangedRun + (first - firstChangedRun), changedTo);
    qsizetype r = first;
    for (auto& [change, end] : changes) {
        while (runs_[size_t(r)].start < change.start)
            ++r;
        runs_[size_t(r)].attributes = std::move(change.attributes);
        runs_[size_t(r)].overlay = std::move(change.overlay);
    }
    // One run on each side is included, since a change may have made it equal to its neighbour.
    // Runs that stay move down over joined ones: red, blue, blue, green becomes red, blue, green,
    // and the spare place at the end is erased.
    const qsizetype from = std::max<qsizetype>(first - 1, 0);
    const qsizetype to = std::min<qsizetype>(r + 1, qsizetype(runs_.size()) - 1);
    qsizetype kept = from;
    for (qsizetype i = from + 1; i <= to; ++i) {
        if (sameRun(runs_[size_t(kept)], runs_[size_t(i)]))
            continue;
        if (++kept != i)
            runs_[size_t(kept)] = std::move(runs_[size_t(i)]);
    }
    runs_.erase(runs_.begin() + kept + 1, runs_.begin() + to + 1);
    edited(textEditedAttributes, {changedFrom, changedTo - changedFrom}, 0);
}

// Gathers the changes before writing them, as the walk does not allow changes under it. The sets
// visited include the overlay, so its key can be removed here too, and the pass turns the writes
// into one report.
void LvTextStorage::removeAttribute(TextAttribute key, CMRange range) {
    std::vector<std::pair<TextAttributes, CMRange>> changes;
    enumerateAttributes(range, [&](const TextAttributes& stored, CMRange run) {
        TextAttributes without = stored;
        if (without.remove(key))
            changes.emplace_back(std::move(without), run);
    });
    beginEditing();
    for (const auto& [without, run] : changes)
        setAttributes(without, run);
    endEditing();
}

// Looks for the keys before opening a pass, so a range without them gives false and no edit.
bool LvTextStorage::removeAttributes(std::initializer_list<TextAttribute> keys, CMRange range) {
    bool found = false;
    enumerateAttributes(range, [&](const TextAttributes& stored, CMRange) {
        if (!found)
            found = std::any_of(keys.begin(), keys.end(),
                                [&](TextAttribute key) { return stored.contains(key); });
    });
    if (!found)
        return false;
    beginEditing();
    for (const TextAttribute key : keys)
        removeAttribute(key, range);
    endEditing();
    return true;
}

void LvTextStorage::applyAttributesFrom(const LvTextStorage& source, CMRange range) {
    applyRuns(source, nullptr, range);
}

// The source gives up its runs, which are cut, rewritten and moved from, so its attributes must
// not be read afterwards.
void LvTextStorage::applyAttributesFrom(LvTextStorage&& source, CMRange range) {
    applyRuns(source, &source.runs_, range);
}

void LvTextStorage::reserveRuns(qsizetype count) {
    runs_.reserve(size_t(std::max<qsizetype>(count, 0)));
}

// Lays the source's attributes over the same positions here, as far as both texts reach. The
// source's sets are first turned into this storage's own, so that runs can be compared by pointer.
void LvTextStorage::applyRuns(const LvTextStorage& source, std::vector<Run>* taken, CMRange range) {
    range = clamped(range, std::min(string_.size(), source.string_.size()));
    if (range.length == 0)
        return;
    // The stored runs are compared, not their reading: the reading drops what
    // the layout would not show, and such a run would be written every time.
    // A run counts as unchanged where this storage has the same set over
    // exactly its range; the stretch from the first changed run to the last is
    // then laid in at once.
    // An unchanged run keeps its overlay: the text keeps its old cell.
    // Runs taken from a source that goes away are moved, not copied: a whole
    // restyle of a long note holds a few hundred thousand.
    const qsizetype firstRun = source.runIndexAt(range.location);
    const qsizetype lastRun = source.runIndexAt(range.upperBound() - 1);
    std::vector<Run> copied;
    if (!taken)
        copied.reserve(size_t(lastRun - firstRun + 1));
    // A source set is interned once, and a run with the same set as the one before skips even this
    // lookup. The keys are plain addresses; the source's table keeps those sets alive meanwhile.
    std::unordered_map<const TextAttributes*, Shared> own; // the source's sets as this storage's
    const TextAttributes* lastTheirs = nullptr;
    Shared lastOwn;
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    for (qsizetype r = firstRun; r <= lastRun; ++r) {
        const Run& theirs = source.runs_[size_t(r)];
        const qsizetype start = std::max(theirs.start, range.location);
        const qsizetype end = std::min(source.runEnd(r), range.upperBound());
        if (theirs.attributes.get() != lastTheirs) {
            lastTheirs = theirs.attributes.get();
            Shared& set = own[lastTheirs];
            if (!set)
                set = intern(theirs.attributes);
            lastOwn = set;
        }
        const qsizetype mine = runIndexAt(start);
        const Run& ours = runs_[size_t(mine)];
        const bool same = ours.start == start && runEnd(mine) == end && ours.attributes == lastOwn &&
                          sameOverlay(ours.overlay, theirs.overlay);
        if (!same) {
            if (firstChanged < 0)
                firstChanged = r;
            lastChanged = r;
        }
        if (taken) {
            Run& run = (*taken)[size_t(r)];
            run.start = start;
            run.attributes = lastOwn;
            if (same)
                run.overlay = ours.overlay;
        } else {
            copied.push_back({start, lastOwn, same ? ours.overlay : theirs.overlay});
        }
    }
    if (firstChanged < 0)
        return;
    std::vector<Run>& from = taken ? *taken : copied;
    const qsizetype offset = taken ? 0 : firstRun;
    const auto at = [&](qsizetype r) { return from.begin() + (r - offset); };
    // With source runs at 0, 10 and 20 in a range up to 30 and only the middle one changed, 10 to
    // 20 is replaced and the rest is left alone.
    const qsizetype changedFrom = at(firstChanged)->start;
    const qsizetype changedTo = lastChanged < lastRun ? at(lastChanged + 1)->start : range.upperBound();
    const qsizetype first = splitAt(changedFrom);
    const qsizetype last = splitAt(changedTo);
    // The tail is erased before the head, since erasing the head first would shift the places that
    // the indexes given to at stand for.
    if (taken && first == 0 && last == qsizetype(runs_.size())) {
        // Every run is replaced: the source's vector becomes ours.
        from.erase(at(lastChanged + 1), from.end());
        from.erase(from.begin(), at(firstChanged));
        runs_.swap(from);
    } else {
        runs_.erase(runs_.begin() + first, runs_.begin() + last);
        runs_.insert(runs_.begin() + first, std::make_move_iterator(at(firstChanged)),
                     std::make_move_iterator(at(lastChanged + 1)));
    }
    // The right edge goes first: joining at the left edge could remove a run and shift the index
    // of the right one.
    mergeAround(first + (lastChanged - firstChanged));
    mergeAround(first);
    edited(textEditedAttributes, {changedFrom, changedTo - changedFrom}, 0);
}

// Position 0 of the source lands on the range's start: for the range {5, 8}, a source run {6, 4}
// is set on {11, 2}, cut at 13. Characters past the source's length keep their attributes. The
// source must be another storage, since this one changes during the walk.
void LvTextStorage::replaceAttributesWith(const LvTextStorage& source, CMRange range) {
    const qsizetype end = range.upperBound();
    source.enumerateAttributes({0, source.length()}, [&](const TextAttributes& attributes, CMRange run) {
        const qsizetype start = std::min(range.location + run.location, end);
        if (start >= end)
            return;
        setAttributes(attributes, {start, std::min(start + run.length, end) - start});
    });
}

void LvTextStorage::beginEditing() {
    ++editingDepth_;
}

// Passes nest, and only the outermost end does the work; an end without a begin is passed over.
// The remembered merges go here, and with them their hold on sets no run uses.
void LvTextStorage::endEditing() {
    if (editingDepth_ > 0 && --editingDepth_ == 0) {
        if (editedMask_ != 0)
            processEditing();
        merges_.clear();
    }
}

void LvTextStorage::edited(int mask, CMRange range, qsizetype changeInLength) {
    edited(mask, range, changeInLength, string_.size());
}

void LvTextStorage::edited(int mask, CMRange range, qsizetype changeInLength, qsizetype length) {
    // The new range in the text after the change, joined with what this pass
    // had already, moved by the change where it lay behind it.
    const qsizetype newStart = range.location;
    const qsizetype newEnd = range.upperBound() + changeInLength;
    if (editedMask_ == 0) {
        editedRange_ = {newStart, newEnd - newStart};
        changeInLength_ = changeInLength;
    } else {
        // An earlier edge behind the change moves with it; one inside the replaced text goes to
        // the new range's start or end. With {10, 5} noted already, 3 characters put in at 2 make
        // it {13, 5}, and joined with {2, 3} the range is {2, 16}.
        const auto moved = [&](qsizetype p, qsizetype inside) {
            if (p <= range.location)
                return p;
            return p >= range.upperBound() ? p + changeInLength : inside;
        };
        const qsizetype start = std::min(moved(editedRange_.location, newStart), newStart);
        const qsizetype end = std::max(moved(editedRange_.upperBound(), newEnd), newEnd);
        editedRange_ = {start, end - start};
        changeInLength_ += changeInLength;
    }
    editedRange_ = clamped(editedRange_, length);
    editedMask_ |= mask;
    if (editingDepth_ == 0)
        processEditing();
}

// The raised depth keeps edited and endEditing from calling this again while willProcessEditing
// makes its changes.
void LvTextStorage::processEditing() {
    // Changes the handler makes join this pass.
    ++editingDepth_;
    if (willProcessEditing)
        willProcessEditing(editedMask_, editedRange_, changeInLength_);
    --editingDepth_;
    // Copied and cleared before didProcessEditing is called, so changes that handler makes are
    // gathered anew and do not mix with the pass being reported.
    const int mask = editedMask_;
    const CMRange range = editedRange_;
    const qsizetype change = changeInLength_;
    editedMask_ = 0;
    editedRange_ = {};
    changeInLength_ = 0;
    if (didProcessEditing)
        didProcessEditing(mask, range, change);
}

} // namespace lv
