#pragma once

#include "app/component/noteeditor/text/TextAttributes.h"
#include "lib/text/markdown/CMRange.h"

#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lv {

// What an edit changed: attributes 1, characters 2.
enum TextEditMask : int { textEditedAttributes = 1, textEditedCharacters = 2 };

// A note's characters with runs of attributes. Every change goes through the
// four primitives and is reported once per outermost beginEditing/endEditing
// as one pass: first to willProcessEditing (the note view restyles there, and
// its changes join the pass), then to didProcessEditing (layout follows).
class LvTextStorage {
public:
    using EditHandler = std::function<void(int mask, CMRange editedRange, qsizetype changeInLength)>;

    LvTextStorage() = default;
    explicit LvTextStorage(const QString& text, const TextAttributes& attributes = {});
    LvTextStorage(const LvTextStorage&) = delete;
    LvTextStorage& operator=(const LvTextStorage&) = delete;

    // The four primitives.
    const QString& string() const { return string_; }
    // The attributes at the index, as the layout sees them (overlay, obliqueness
    // and normalised fonts applied). At or past the end: none, and the range is
    // left as it was.
    TextAttributes attributesAt(qsizetype index, CMRange* effectiveRange = nullptr) const;
    void replaceCharacters(CMRange range, const QString& string);
    // Ranges in order and apart, each replaced as if from the last to the
    // first, in one walk over the runs: a list renumbered edits every item.
    void replaceCharacters(const std::vector<CMRange>& ranges, const QStringList& strings);
    void setAttributes(const TextAttributes& attributes, CMRange range);

    qsizetype length() const { return string_.size(); }

    // Derived operations, all carried out through the primitives.
    // The value of one key as stored, with its run and, when asked, the longest
    // run of equal values around the index.
    std::optional<TextAttributeValue> attribute(TextAttribute key, qsizetype index,
                                                CMRange* effectiveRange = nullptr,
                                                CMRange* longestRange = nullptr) const;
    void addAttributes(const TextAttributes& attributes, CMRange range);
    void addAttribute(TextAttribute key, const TextAttributeValue& value, CMRange range);
    // The same for a value few runs share (an item's shown number): the
    // merge is not remembered for the pass, where it would only be dropped.
    void addUncommonAttribute(TextAttribute key, const TextAttributeValue& value, CMRange range);
    void removeAttribute(TextAttribute key, CMRange range);
    // The stored runs that meet the range, clipped to it, in order.
    void enumerateAttributes(CMRange range,
                             const std::function<void(const TextAttributes&, CMRange)>& visitor) const;

    // Fast operations for the formatter. Whether any of the keys occurs in the
    // range; only then are they removed, so an absent key costs no edit.
    bool removeAttributes(std::initializer_list<TextAttribute> keys, CMRange range);
    // Copies the source's runs over the range, writing only those that differ.
    // The source holds the same text over the range.
    void applyAttributesFrom(const LvTextStorage& source, CMRange range);
    // The same, taking the source's runs instead of copying them; the source
    // is left without attributes worth reading.
    void applyAttributesFrom(LvTextStorage&& source, CMRange range);
    // Room for as many runs without moving them: a pass that makes many.
    void reserveRuns(qsizetype count);
    // Lays the whole source's runs onto the range from its start, clipped to it.
    void replaceAttributesWith(const LvTextStorage& source, CMRange range);

    void beginEditing();
    void endEditing();
    // Reports a change; the primitives call it. A subclass-free hook for callers
    // that change a value in place (a math number) and need a new layout.
    void edited(int mask, CMRange range, qsizetype changeInLength);
    int editedMask() const { return editedMask_; }
    CMRange editedRange() const { return editedRange_; }
    qsizetype changeInLength() const { return changeInLength_; }

    EditHandler willProcessEditing;
    EditHandler didProcessEditing;

    bool renderOverlayAttachment() const { return renderOverlayAttachment_; }
    void setRenderOverlayAttachment(bool render) { renderOverlayAttachment_ = render; }
    const std::optional<TextAttributes>& defaultAttributes() const { return defaultAttributes_; }
    void setDefaultAttributes(std::optional<TextAttributes> attributes) {
        defaultAttributes_ = std::move(attributes);
    }

    // The stored runs without the reading's adjustments, for tests and copies.
    TextAttributes storedAttributesAt(qsizetype index, CMRange* effectiveRange = nullptr) const;
    // The stored set without its overlay and without a copy, valid until the
    // next change; none at or past the end.
    const TextAttributes* storedSetAt(qsizetype index) const;

private:
    // Runs share their sets: copies of a run and unchanged runs cost no
    // allocation. The "OverlayAttachment" is kept beside the set: most cells
    // are equal only to themselves, and in the set each hidden delimiter would
    // make a set of its own, and every later addition to it another.
    using Shared = std::shared_ptr<const TextAttributes>;
    using Overlay = std::shared_ptr<const NoteTextAttachment>;
    struct Run {
        qsizetype start;
        Shared attributes; // without the overlay
        Overlay overlay;
    };
    struct Parts {
        Shared attributes;
        Overlay overlay;
    };
    static bool sameOverlay(const Overlay& a, const Overlay& b) { return a == b || (a && b && *a == *b); }
    static bool sameRun(const Run& a, const Run& b) {
        return a.attributes == b.attributes && sameOverlay(a.overlay, b.overlay);
    }
    static TextAttributes composed(const Run& run);
    Parts split(const TextAttributes& attributes);
    // The stored set equal to the given one, or a new one kept for later: a
    // long note has few distinct sets over many runs.
    Shared intern(const TextAttributes& attributes);
    Shared intern(const TextAttributes& attributes, std::size_t hash);
    Shared intern(const Shared& attributes);
    // Keeps a set known not to be stored yet.
    Shared keep(TextAttributes attributes, std::size_t hash);
    // Values to add, by reference: a single value needs no set of its own.
    struct Entry {
        TextAttribute key;
        const TextAttributeValue* value;
    };
    using Entries = QVarLengthArray<Entry, 8>;
    // The stored set with the entries added, remembered for the pass: a
    // restyle adds the same few values to the same few sets over and over.
    // Valid until the next call: a run that keeps its set takes no copy.
    const Shared& merged(const Shared& stored, const Entries& added, std::size_t addedHash, bool remember);
    // The entries over the range; the overlay, when given, beside them.
    // One value over the range; `common` values have their merges remembered within a pass.
    void addValue(TextAttribute key, const TextAttributeValue& value, CMRange range, bool common);
    void add(const Entries& added, const Overlay& overlay, bool replacesOverlay, CMRange range,
             bool common = true);
    void setRun(Shared attributes, Overlay overlay, CMRange range);
    qsizetype runIndexAt(qsizetype index) const;
    qsizetype runEnd(qsizetype runIndex) const;
    // The index of the run that starts at the position, splitting one there.
    qsizetype splitAt(qsizetype position);
    // The same in the run known to hold the position (or to end there).
    qsizetype splitRun(qsizetype runIndex, qsizetype position);
    void mergeAround(qsizetype runIndex);
    // Copies the source's runs, or moves them out of `taken` (the source's own).
    void applyRuns(const LvTextStorage& source, std::vector<Run>* taken, CMRange range);
    void processEditing();
    void edited(int mask, CMRange range, qsizetype changeInLength, qsizetype length);

    QString string_;
    std::vector<Run> runs_;                             // cover the string; adjacent runs differ
    mutable qsizetype lastRunIndex_ = 0;                // a hint for the next look-up, checked before use
    std::unordered_multimap<std::size_t, Shared> sets_; // by hash; dropped when no run holds them
    std::size_t setsAfterPurge_ = 0;
    struct Merge {
        Shared stored;
        TextAttributes added;
        Shared result;
    };
    std::unordered_multimap<std::size_t, Merge> merges_; // forgotten when a pass ends
    Shared lastMerged_;                                  // what merged returns outside a pass
    bool renderOverlayAttachment_ = false;
    std::optional<TextAttributes> defaultAttributes_;
    int editingDepth_ = 0;
    int editedMask_ = 0;
    CMRange editedRange_;
    qsizetype changeInLength_ = 0;
};

} // namespace lv
