#include "app/component/noteeditor/styles/MarkdownFormatter.h"

#include "app/component/noteeditor/CodeHighlighter.h"
#include "app/component/noteeditor/cache/GifManager.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/component/noteeditor/styles/InlineLinkSource.h"
#include "app/component/noteeditor/styles/ListItemMarker.h"
#include "app/component/noteeditor/styles/QuoteMarkers.h"
#include "app/component/noteeditor/text/CellPainting.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/component/noteeditor/text/NoteFileIconCache.h"
#include "lib/util/gui/ColorHelpers.h"

#include "lib/util/IcuText.h"
#include "lib/util/NSRange.h"
#include "lib/util/Regex.h"
#include "lib/util/gui/FontHelpers.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QScopeGuard>
#include <QScreen>
#include <QVarLengthArray>

#include <unicode/regex.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

namespace lv {

namespace {

using A = TextAttribute;

bool isLineEnd(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2029);
}

NSRange ns(CMRange r) {
    return {r.location, r.length};
}

CMRange fromBounds(qsizetype start, qsizetype end) {
    return {start, end - start};
}

// What stands before a place on its line: the indent a block starts after
// decides how its lines parse (an inner line's indent makes it code or not).
QStringView lineHead(const QString& text, qsizetype at) {
    qsizetype start = at;
    while (start > 0 && !isLineEnd(text.at(start - 1)))
        --start;
    return QStringView(text).mid(start, at - start);
}

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::ultraLight:
        return QFont::Thin;
    case FontWeight::thin:
        return QFont::ExtraLight;
    case FontWeight::light:
        return QFont::Light;
    case FontWeight::regular:
        return QFont::Normal;
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    case FontWeight::heavy:
        return QFont::ExtraBold;
    case FontWeight::black:
        return QFont::Black;
    }
    return QFont::Normal;
}

FontWeight weightOf(const QFont& font) {
    const int w = font.weight();
    if (w < 150)
        return FontWeight::ultraLight;
    if (w < 250)
        return FontWeight::thin;
    if (w < 350)
        return FontWeight::light;
    if (w < 450)
        return FontWeight::regular;
    if (w < 550)
        return FontWeight::medium;
    if (w < 650)
        return FontWeight::semibold;
    if (w < 750)
        return FontWeight::bold;
    if (w < 850)
        return FontWeight::heavy;
    return FontWeight::black;
}

constexpr std::uint64_t italicTrait = 1;
constexpr std::uint64_t boldTrait = 2;

std::uint64_t traitsOf(const QFont& font) {
    return (font.style() == QFont::StyleItalic ? italicTrait : 0) |
           (font.weight() >= QFont::Bold ? boldTrait : 0);
}

double pointSize(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : double(font.pixelSize());
}

// The groups of the first match inside the range; absent groups are empty.
struct Match {
    CMRange whole;
    std::vector<std::optional<CMRange>> groups; // 1-based: groups[0] is group 1
    std::optional<CMRange> group(int n) const {
        return n >= 1 && n <= int(groups.size()) ? groups[size_t(n - 1)] : std::nullopt;
    }
};

template <typename Visit>
void eachMatch(const Regex& regex, const QString& text, CMRange range, Visit visit) {
    const icu::RegexPattern* pattern = regex.expression();
    if (!pattern || range.length <= 0)
        return;
    // Making a matcher costs more than most matches: one per fixed pattern is
    // kept and reset to each text; a nested use of the same pattern makes its own.
    thread_local std::unordered_map<const icu::RegexPattern*, std::unique_ptr<icu::RegexMatcher>> kept;
    static const icu::UnicodeString nothing;
    const icu::UnicodeString input = icutext::aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = std::move(kept[pattern]);
    if (matcher)
        matcher->reset(input);
    else
        matcher.reset(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return;
    const auto keep = qScopeGuard([&] {
        matcher->reset(nothing);
        kept[pattern] = std::move(matcher);
    });
    matcher->region(int32_t(range.location), int32_t(range.upperBound()), status);
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        Match match;
        match.whole = fromBounds(matcher->start(status), matcher->end(status));
        for (int g = 1; g <= matcher->groupCount(); ++g) {
            const int32_t start = matcher->start(g, status);
            if (start < 0)
                match.groups.push_back(std::nullopt);
            else
                match.groups.push_back(fromBounds(start, matcher->end(g, status)));
        }
        if (U_FAILURE(status) || !visit(match))
            return;
    }
}

std::optional<Match> firstMatch(const Regex& regex, const QString& text, CMRange range) {
    std::optional<Match> found;
    eachMatch(regex, text, range, [&](const Match& m) {
        found = m;
        return false;
    });
    return found;
}

// The type and delimiter of the item's list, asked of the tree.
std::pair<CMListType, CMDelimiterType> listOf(const CMNode& item) {
    const CMNode::Ptr list = item.parent();
    if (!list)
        return {CMListType::none, CMDelimiterType::none};
    return {list->listType(), list->listDelimiterType()};
}

// A link's text, "](" and destination as groups 1 to 3.
std::optional<Match> linkMatch(const QString& text, CMRange range) {
    const std::optional<InlineLinkSource> found = inlineLinkSource(text, range);
    if (!found)
        return std::nullopt;
    return Match{found->whole, {found->text, found->between, found->destination}};
}

// The pattern is fixed; made once per process.
const Regex& footnoteDefinitionExpression() {
    static const Regex regex(QStringLiteral("^[ \\t]*(\\[\\^)([^\\s]*)(\\]:)"));
    return regex;
}

// A line starting a link definition, after container markers and task boxes.
const Regex& definitionExpression() {
    static const Regex regex(QStringLiteral("^(?:[ \\t>*+\\-\\d.)]|\\[[^\\]\\n]?\\][ \\t])*\\[[^\\]]*\\]:"),
                             RegexOption::anchorsMatchLines);
    return regex;
}

// The top-level blocks with their ranges, each cut where the next one starts:
// the parser's range of a setext heading can run into the block after it.
std::vector<std::pair<CMNode::Ptr, std::optional<CMRange>>> blocksOf(CMDocument& document) {
    std::vector<std::pair<CMNode::Ptr, std::optional<CMRange>>> blocks;
    for (auto n = document.node()->firstChild(); n; n = n->next())
        blocks.emplace_back(n, document.contentNSRange(n));
    qsizetype limit = document.content().size();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (!it->second)
            continue;
        if (it->second->upperBound() > limit)
            it->second->length = std::max<qsizetype>(0, limit - it->second->location);
        limit = std::min(limit, it->second->location);
    }
    return blocks;
}

// Whether two subtrees hold nodes of the same types over the same ranges,
// each taken from its block's start.
bool sameNodes(CMDocument& oldDocument, const CMNode::Ptr& oldBlock, qsizetype oldStart,
               CMDocument& newDocument, const CMNode::Ptr& newBlock, qsizetype newStart) {
    std::vector<std::pair<CMNode::Ptr, CMNode::Ptr>> pending{{oldBlock, newBlock}};
    while (!pending.empty()) {
        const auto [o, n] = pending.back();
        pending.pop_back();
        if (!o || !n)
            return !o && !n;
        if (o->type() != n->type())
            return false;
        const auto oldRange = oldDocument.contentNSRange(o);
        const auto newRange = newDocument.contentNSRange(n);
        if (oldRange.has_value() != newRange.has_value() ||
            (oldRange && (oldRange->location - oldStart != newRange->location - newStart ||
                          oldRange->length != newRange->length)))
            return false;
        pending.emplace_back(o->next() && o != oldBlock ? o->next() : nullptr,
                             n->next() && n != newBlock ? n->next() : nullptr);
        pending.emplace_back(o->firstChild(), n->firstChild());
    }
    return true;
}

// An ordered item with where its number stands.
struct NumberedItem {
    CMDocument::Child node;
    CMRange range;
    CMRange digits;
};

// Where the number stands when the range starts as an ordered item: blanks,
// one to nine digits and a delimiter.
std::optional<CMRange> markerDigits(const QString& text, CMRange range) {
    qsizetype at = range.location;
    while (at < range.upperBound() && (text.at(at) == u' ' || text.at(at) == u'\t'))
        ++at;
    const qsizetype first = at;
    while (at < range.upperBound() && text.at(at) >= u'0' && text.at(at) <= u'9')
        ++at;
    if (at == first || at - first > 9 || at >= range.upperBound() ||
        (text.at(at) != u'.' && text.at(at) != u')'))
        return std::nullopt;
    return fromBounds(first, at);
}

// The items of an ordered list, each starting with blanks, one to nine digits
// and its delimiter, and none past the list's end; none when one is not.
std::optional<std::vector<NumberedItem>> numberedItems(CMDocument& document, const CMNode::Ptr& list,
                                                       qsizetype end) {
    const QString& text = document.content();
    const std::vector<CMDocument::Child> children = document.children(list);
    std::vector<NumberedItem> items;
    items.reserve(children.size());
    for (const CMDocument::Child& node : children) {
        const auto& range = node.range;
        if (!range || range->upperBound() > end)
            return std::nullopt;
        const auto digits = markerDigits(text, *range);
        if (!digits)
            return std::nullopt;
        items.push_back({node, *range, *digits});
    }
    return items;
}

// An ordered item's shown number with its delimiter, made in one piece: a
// renumbered long list makes a thousand.
QString shownNumber(int32_t number, QChar delimiter) {
    char16_t units[12];
    qsizetype at = 11;
    units[at] = delimiter.unicode();
    int64_t rest = number < 0 ? -int64_t(number) : int64_t(number);
    do {
        units[--at] = char16_t(u'0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    if (number < 0)
        units[--at] = u'-';
    return QString(reinterpret_cast<const QChar*>(units + at), 12 - at);
}

// Each footnote definition's source and content, in order.
QStringList footnotesOf(CMDocument& document) {
    QStringList footnotes;
    for (const CMNode::Ptr& definition : document.footnotes()) {
        const auto range = document.contentNSRange(definition);
        footnotes << (range ? document.content().mid(range->location, range->length) : QString())
                  << document.footnoteContent(definition).value_or(QString());
    }
    return footnotes;
}

} // namespace

struct MarkdownFormatter::Renumbered {
    CMRange marker; // the number and its delimiter
    QString prefix;
};

struct MarkdownFormatter::Pass {
    LvTextStorage& storage;
    const QString& text;
    const EditorStyle& style;
    bool hide;
    // Items come in order: counting on from the last one keeps a long list linear.
    CMNode::Ptr lastItem{};
    int32_t lastItemNumber = 0;
    // The shown number last made, kept for the next item that shows it too.
    QString lastPrefix{};
    int32_t lastPrefixNumber = 0;
    QChar lastPrefixMark{};
    // Quotes left one after another (a quote's last block a quote) shift their
    // paragraphs together: each alone walked every run inside it, and a line of
    // nested markers is as many quotes, each holding the next.
    struct QuoteShift {
        CMRange range;
        double shift;
        int count = 1; // quotes over the same characters: a line of nested markers is one range
    };
    std::vector<QuoteShift> quoteShifts{};
    // Items left, by where they start, until the item around them leaves: their
    // lines hold the list's paragraph style (but for their marker's) and their
    // colour already, and that item restyles only the rest of its lines. Each
    // item over all its lines walked every run of the items inside it.
    struct LeftItem {
        CMRange lines;
        std::optional<CMRange> marker;
        std::optional<QColor> colour;
        // The marker's own style (the list's without the first line's indent)
        // was left off: the item around, an item too, puts the list's style
        // over it. forgetLeftItems puts it on where that item never takes it.
        bool markerIndentLeft = false;
    };
    std::unordered_map<qsizetype, LeftItem> leftItems{};
    // Each footnote label's tool tip, the last definition's with content:
    // found once a pass, not by every reference looking at every definition.
    std::optional<QHash<QString, QString>> footnoteTips{};
    qsizetype leftItemsEnd = 0; // a node entered before it went through their lines since
    // The quote entered last, until anything else is entered or left: the
    // next node entered is inside it, with nothing styled between.
    std::optional<CMRange> quoteJustEntered{};
    // The quotes around the node: a pass starts at a top-level block or at an
    // item of a top-level list, outside any quote.
    int quoteDepth = 0;
    // Where the last item entered put the list's font, while only lists and
    // items were entered since: an item inside has that font already.
    std::optional<CMRange> listFontOver{};
    // The nodes entered and not yet exited, innermost last, with what their
    // exit needs: asked of the tree again, each cost a handle or more.
    struct Open {
        CMNodeType type;
        std::optional<CMRange> range;
        CMListType listType = CMListType::none;            // a list's
        CMDelimiterType delimiter = CMDelimiterType::none; // a list's
    };
    struct OpenItem {
        std::optional<ListItemMarker> marker{};    // found at its entry
        QVarLengthArray<qsizetype, 2> itemsLeft{}; // where the items of its lists that were left start
    };
    std::vector<Open> open{};
    std::vector<OpenItem> openItems{};           // of the open items, innermost last
    Open exited{CMNodeType::none, std::nullopt}; // the node being left, taken off `open`
    OpenItem exitedItem{};
    // The open node so many levels above the innermost, of the type; none
    // where the walk started below it.
    const Open* openAbove(size_t levels, CMNodeType type) const {
        return levels < open.size() && open[open.size() - 1 - levels].type == type
                   ? &open[open.size() - 1 - levels]
                   : nullptr;
    }
};

MarkdownFormatter::MarkdownFormatter()
    : document_(std::make_unique<CMDocument>(QString())),
      fileIconCache_(std::make_shared<NoteFileIconCache>()) {
    for (const auto part : {RoundedBackgroundStyle::Part::left, RoundedBackgroundStyle::Part::center,
                            RoundedBackgroundStyle::Part::right, RoundedBackgroundStyle::Part::round})
        inlineCodeBgStyles_[size_t(part)].part = part;
    font_ = QGuiApplication::font();
    font_.setPointSizeF(14);
}

MarkdownFormatter::~MarkdownFormatter() {
    *alive_ = false;
}

void MarkdownFormatter::setStyle(std::shared_ptr<const EditorStyle> style, const QFont& font,
                                 const QString& codeFontFamily) {
    style_ = std::move(style);
    font_ = font;
    // A code family this system lacks ("Menlo" on Linux) becomes its fixed font.
    // Asking the font database lists every family: each note opened asked it
    // again, so the answer is kept for the process (the program adds no fonts).
    static QMutex codeFamiliesLock;
    static QHash<QString, QString> codeFamilies;
    {
        const QMutexLocker locker(&codeFamiliesLock);
        auto known = codeFamilies.constFind(codeFontFamily);
        if (known == codeFamilies.constEnd())
            known = codeFamilies.insert(codeFontFamily,
                                        QFontDatabase::hasFamily(codeFontFamily)
                                            ? codeFontFamily
                                            : QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        codeFontFamily_ = *known;
    }
    fontCache_.clear();
    recentFonts_.clear();
    tabIntervals_.clear();
    if (!style_)
        return;
    const EditorStyle::Format& format = style_->format();
    const double gutter = style_->editor().gutterSize;
    listAttachmentCellTmpl_.color = format.list.gutter.color;
    listAttachmentCellTmpl_.gutterFont =
        namedOrSystem(format.list.gutter.fontName, format.list.gutter.fontSize);
    listAttachmentCellTmpl_.gutterWidth = gutter - spaceWidth(this->font(font_, format.list.font), 1);
    quoteAttachmentCellWidth_ = spaceWidth(this->font(font_, format.quote.font), 1);
    headingAttachmentCellTmpl_.color = format.h1.gutter.color;
    headingAttachmentCellTmpl_.gutterFont =
        namedOrSystem(format.h1.gutter.fontName, format.h1.gutter.fontSize);
    headingAttachmentCellTmpl_.gutterFontSub =
        namedOrSystem(format.h1.gutter.fontName, format.h1.gutter.fontSizeSub);
    headingAttachmentCellTmpl_.gutterWidth = gutter - spaceWidth(this->font(font_, format.h1.font), 1);
    for (RoundedBackgroundStyle& piece : inlineCodeBgStyles_) {
        piece.radius = format.code.radius;
        piece.padding = format.code.paddingH;
        piece.margin = format.code.margin;
        piece.borderWidth = format.code.borderWidth;
        piece.borderColor = format.code.borderColor;
    }
    if (textView_)
        refresh({0, textView_->textStorage().length()});
}

namespace {

// Whether `after` is `before` with the one edit made: the same length less
// the edit's growth, and the same characters around it.
bool isEditOf(const QString& before, const QString& after, const MarkdownFormatter::Replaced& edit) {
    const qsizetype at = edit.range.location;
    if (at < 0 || edit.replacedLength < 0 || edit.range.upperBound() > after.size() ||
        before.size() != after.size() - edit.range.length + edit.replacedLength)
        return false;
    return QStringView(before).left(at) == QStringView(after).left(at) &&
           QStringView(before).mid(at + edit.replacedLength) ==
               QStringView(after).mid(edit.range.upperBound());
}

} // namespace

void MarkdownFormatter::reparse(CMRange editedRange, const std::vector<Replaced>& replaced) {
    std::unique_ptr<CMDocument> parsed = std::move(offered_);
    if (parsed && parsed->content() == textView_->textStorage().string()) {
        setDocument(std::move(parsed), editedRange, replaced);
        return;
    }
    parsed.reset();
    const QString& text = textView_->textStorage().string();
    try {
        // One edit of the text the document holds: the paragraph or the list
        // items it falls in are parsed, not the whole note.
        if (replaced.size() == 1 && isEditOf(document_->content(), text, replaced.front()))
            parsed =
                document_->edited({replaced.front().range.location, replaced.front().replacedLength},
                                  text.mid(replaced.front().range.location, replaced.front().range.length));
        if (!parsed)
            parsed = std::make_unique<CMDocument>(text);
    } catch (...) {
        qWarning("[NoteEditor] the note did not parse; its old styling stays");
        return;
    }
    setDocument(std::move(parsed), editedRange, replaced);
}

void MarkdownFormatter::setDocument(std::unique_ptr<CMDocument> document, CMRange editedRange,
                                    const std::vector<Replaced>& replaced) {
    if (!document)
        return;
    bool definitions = false;
    CMRange range = textView_ ? changedRange(textView_->textStorage().string(), *document_, *document,
                                             editedRange, &definitions)
                              : CMRange{0, document->content().size()};
    std::vector<Renumbered> renumbered;
    // One edit is worth the item-wise look only where the blocks to restyle
    // reach past its own lines and start with a number: inside a long
    // numbered list, not in a paragraph or a bulleted list.
    const bool itemWise =
        replaced.size() > 1 ||
        (replaced.size() == 1 && textView_ &&
         range.length > paragraphRange(textView_->textStorage().string(), editedRange).length &&
         markerDigits(textView_->textStorage().string(), range));
    if (textView_ && style_ && itemWise && !definitions &&
        document->content() == textView_->textStorage().string()) {
        if (const auto rest = renumberedItems(*document_, *document, range, replaced, renumbered))
            range = *rest;
        else
            renumbered.clear();
    }
    lastEditedRange_ = editedRange;
    document_ = std::move(document);
    if (renumbered.empty()) {
        refresh(range);
        return;
    }
    LvTextStorage& storage = textView_->textStorage();
    storage.beginEditing();
    for (const Renumbered& item : renumbered)
        storage.addUncommonAttribute(A::listPrefix, item.prefix, item.marker);
    restyle(range);
    storage.endEditing();
    processLoadImageRequests();
}

// Only the numbers of a list's items changed after the edit (renumbering after
// an item came or went): those items keep their styling, the characters of
// their new numbers having taken the old number's, and only their shown
// number changes. What is left to restyle is returned; none when the change is
// not of that kind.
std::optional<CMRange> MarkdownFormatter::renumberedItems(CMDocument& oldDocument, CMDocument& newDocument,
                                                          CMRange range,
                                                          const std::vector<Replaced>& replaced,
                                                          std::vector<Renumbered>& renumbered) const {
    const QString& text = newDocument.content();
    const QString& oldText = oldDocument.content();
    const auto newBlocks = blocksOf(newDocument);
    const auto oldBlocks = blocksOf(oldDocument);
    if (newBlocks.size() != oldBlocks.size())
        return std::nullopt;
    // The one top-level list the change lies in, in both texts.
    size_t index = 0;
    while (
        index < newBlocks.size() &&
        !(newBlocks[index].second && ns(paragraphRange(text, *newBlocks[index].second)).contains(ns(range))))
        ++index;
    if (index == newBlocks.size() || !oldBlocks[index].second)
        return std::nullopt;
    const CMNode::Ptr& newList = newBlocks[index].first;
    const CMNode::Ptr& oldList = oldBlocks[index].first;
    if (newList->type() != CMNodeType::list || oldList->type() != CMNodeType::list ||
        newList->listType() != CMListType::ordered || oldList->listType() != CMListType::ordered ||
        newList->listDelimiterType() != oldList->listDelimiterType())
        return std::nullopt;
    const auto newItems = numberedItems(newDocument, newList, newBlocks[index].second->upperBound());
    const auto oldItems = numberedItems(oldDocument, oldList, oldBlocks[index].second->upperBound());
    if (!newItems || !oldItems)
        return std::nullopt;

    // The edits in order, with how far each moved what follows it.
    std::vector<qsizetype> shiftAfter;
    qsizetype shift = 0;
    for (size_t i = 0; i < replaced.size(); ++i) {
        if (i > 0 && replaced[i].range.location < replaced[i - 1].range.upperBound())
            return std::nullopt;
        shift += replaced[i].range.length - replaced[i].replacedLength;
        shiftAfter.push_back(shift);
    }
    std::vector<bool> takenEdits(replaced.size(), false); // the new numbers of items kept
    LvTextStorage& shown = textView_->textStorage();
    const QChar delimiter = newList->listDelimiterType() == CMDelimiterType::paren ? u')' : u'.';
    const int32_t start = newList->listStartingNumber();
    // An item keeps its styling when its characters are the old item's, moved,
    // apart from its number, each edit in it replacing number digits.
    const auto keep = [&](const NumberedItem& o, const NumberedItem& n, size_t position) {
        const auto first = std::partition_point(replaced.begin(), replaced.end(), [&](const Replaced& edit) {
            return edit.range.upperBound() <= n.range.location;
        });
        QVarLengthArray<size_t, 4> inDigits; // no allocation an item
        for (auto edit = first; edit != replaced.end() && edit->range.location < n.range.upperBound();
             ++edit) {
            if (edit->range.location < n.digits.location ||
                edit->range.upperBound() > n.digits.upperBound() || edit->replacedLength < 1)
                return false;
            inDigits.push_back(size_t(edit - replaced.begin()));
        }
        const qsizetype moved =
            first == replaced.begin() ? 0 : shiftAfter[size_t(first - replaced.begin()) - 1];
        if (n.range.location - moved != o.range.location ||
            lineHead(text, n.range.location) != lineHead(oldText, o.range.location) ||
            n.digits.location - n.range.location != o.digits.location - o.range.location ||
            n.range.upperBound() - n.digits.upperBound() != o.range.upperBound() - o.digits.upperBound())
            return false;
        const QStringView rest =
            QStringView(text).mid(n.digits.upperBound(), n.range.upperBound() - n.digits.upperBound());
        // A formula's look and number depend on more than its item.
        if (rest.contains(u'$') ||
            rest != QStringView(oldText).mid(o.digits.upperBound(),
                                             o.range.upperBound() - o.digits.upperBound()) ||
            QStringView(text).mid(n.range.location, n.digits.location - n.range.location) !=
                QStringView(oldText).mid(o.range.location, o.digits.location - o.range.location))
            return false;
        // The same characters in the same columns parse alike: only a number
        // of another length moves the content's indent (indented code can turn
        // into a paragraph), and the tree has to tell.
        if (n.range.length != o.range.length &&
            !oldDocument.sameShape(o.node, o.digits, newDocument, n.node, n.digits))
            return false;
        for (const size_t edit : inDigits)
            takenEdits[edit] = true;
        const CMRange marker{n.digits.location, n.digits.length + 1};
        // Without a number shown before (no blank after the marker) none is shown now.
        const TextAttributes* was = shown.storedSetAt(marker.location);
        const QString* shownPrefix = was ? was->get<QString>(A::listPrefix) : nullptr;
        if (!shownPrefix)
            return true;
        QString prefix = shownNumber(start + int32_t(position), delimiter);
        if (*shownPrefix != prefix)
            renumbered.push_back({marker, std::move(prefix)});
        return true;
    };
    size_t leading = 0;
    const size_t common = std::min(newItems->size(), oldItems->size());
    while (leading < common && keep((*oldItems)[leading], (*newItems)[leading], leading))
        ++leading;
    size_t trailing = 0;
    while (leading + trailing < common &&
           keep((*oldItems)[oldItems->size() - 1 - trailing], (*newItems)[newItems->size() - 1 - trailing],
                newItems->size() - 1 - trailing))
        ++trailing;
    if (leading + trailing == 0)
        return std::nullopt;

    // The items between, old and new, and every edit not in a kept number are restyled.
    const auto span = [](const std::vector<NumberedItem>& items, size_t from,
                         size_t to) -> std::optional<CMRange> {
        if (from >= to)
            return std::nullopt;
        return fromBounds(items[from].range.location, items[to - 1].range.upperBound());
    };
    const auto newMiddle = span(*newItems, leading, newItems->size() - trailing);
    const auto oldMiddle = span(*oldItems, leading, oldItems->size() - trailing);
    const auto changes = [&](const QString& in, const std::optional<CMRange>& at) {
        if (!at)
            return false;
        const QStringView part = QStringView(in).mid(at->location, at->length);
        return part.contains(QLatin1String("[^")) || part.contains(u'$') ||
               definitionExpression().matches(part.toString());
    };
    if (changes(text, newMiddle) || changes(oldText, oldMiddle))
        return std::nullopt;
    std::optional<CMRange> rest = newMiddle;
    for (size_t i = 0; i < replaced.size(); ++i)
        if (!takenEdits[i]) {
            const CMRange edit = replaced[i].range;
            rest = rest ? fromBounds(std::min(rest->location, edit.location),
                                     std::max(rest->upperBound(), edit.upperBound()))
                        : edit;
        }
    if (!rest)
        return CMRange{range.location, 0};
    return paragraphRange(text, *rest);
}

void MarkdownFormatter::refresh(CMRange range) {
    if (!textView_)
        return;
    LvTextStorage& storage = textView_->textStorage();
    storage.beginEditing();
    restyle(range);
    storage.endEditing();
    processLoadImageRequests();
}

CMRange MarkdownFormatter::paragraphRange(const QString& text, CMRange range) {
    const qsizetype length = text.size();
    qsizetype start = std::clamp<qsizetype>(range.location, 0, length);
    const qsizetype upper = std::clamp<qsizetype>(range.upperBound(), start, length);
    while (start > 0 && !isLineEnd(text.at(start - 1)))
        --start;
    // A line feed after a carriage return belongs to the carriage return's paragraph.
    if (start > 0 && start < length && text.at(start - 1) == u'\r' && text.at(start) == u'\n')
        ++start;
    qsizetype end = upper > range.location ? upper - 1 : upper;
    while (end < length && !isLineEnd(text.at(end)))
        ++end;
    if (end < length)
        end += text.at(end) == u'\r' && end + 1 < length && text.at(end + 1) == u'\n' ? 2 : 1;
    return fromBounds(start, std::max(end, upper));
}

CMRange MarkdownFormatter::changedRange(const QString& text, CMDocument& oldDocument, CMDocument& newDocument,
                                        std::optional<CMRange> editedRange, bool* definitionsChanged) {
    const auto oldBlocks = blocksOf(oldDocument);
    // Nothing was shown before (a note just opened): every block changed.
    if (oldBlocks.empty())
        return {0, text.size()};
    const auto newBlocks = blocksOf(newDocument);
    // A block counts as unchanged only where it stands as far from the start
    // (leading blocks) or from the end (trailing blocks) as before: otherwise
    // the characters between blocks that changed would keep their old look.
    const qsizetype growth = newDocument.content().size() - oldDocument.content().size();
    using Block = std::pair<CMNode::Ptr, std::optional<CMRange>>;
    const auto same = [&](const Block& o, const Block& n, bool fromEnd) -> std::optional<CMRange> {
        const auto& oldRange = o.second;
        const auto& newRange = n.second;
        // The same characters can turn from one kind of block into another
        // (indented code into a quote when the indent goes).
        if (!oldRange || !newRange || oldRange->length != newRange->length ||
            o.first->type() != n.first->type())
            return std::nullopt;
        if (newRange->location != oldRange->location + (fromEnd ? growth : 0) ||
            lineHead(newDocument.content(), newRange->location) !=
                lineHead(oldDocument.content(), oldRange->location))
            return std::nullopt;
        // A block the edit reached holds characters that were another block's.
        if (editedRange && newRange->location < editedRange->upperBound() &&
            editedRange->location < newRange->upperBound())
            return std::nullopt;
        const QStringView source =
            QStringView(newDocument.content()).mid(newRange->location, newRange->length);
        if (QStringView(oldDocument.content()).mid(oldRange->location, oldRange->length) != source)
            return std::nullopt;
        // The parser places the inlines of a heading over several lines by the
        // text after it too: such a heading stays only where they stand as before.
        const QStringView lines =
            source.first(trimTrailingLineBreaks({0, source.size()}, source.toString()).length);
        if (n.first->type() == CMNodeType::heading && (lines.contains(u'\n') || lines.contains(u'\r')) &&
            !sameNodes(oldDocument, o.first, oldRange->location, newDocument, n.first, newRange->location))
            return std::nullopt;
        return newRange;
    };
    qsizetype start = 0;
    qsizetype end = text.size();
    qsizetype oldStart = 0;
    qsizetype oldEnd = oldDocument.content().size();
    const size_t common = std::min(oldBlocks.size(), newBlocks.size());
    for (size_t i = 0; i < common; ++i) {
        const auto range = same(oldBlocks[i], newBlocks[i], false);
        if (!range)
            break;
        start = range->upperBound();
        oldStart = oldBlocks[i].second->upperBound();
    }
    for (size_t i = 1; i <= common; ++i) {
        const auto range = same(oldBlocks[oldBlocks.size() - i], newBlocks[newBlocks.size() - i], true);
        if (!range || start >= range->location)
            break;
        end = range->location;
        oldEnd = oldBlocks[oldBlocks.size() - i].second->location;
    }
    start = std::min(start, qsizetype(text.size()));
    end = std::clamp(end, start, qsizetype(text.size()));
    // Every block changed (a note just opened): nothing can widen the range.
    if (start == 0 && end == text.size())
        return {0, text.size()};
    // Definitions change blocks whose own text stayed the same: a link
    // definition what a reference is, a footnote the tool tips of its references.
    const Regex& definition = definitionExpression();
    const QString& oldText = oldDocument.content();
    // Outside the changed blocks the text is as before: the footnotes can only
    // differ where a marker was written or taken away, and finding them walks
    // the whole document.
    const QStringView changed = QStringView(text).mid(start, end - start);
    const QStringView was = QStringView(oldText).mid(oldStart, std::max<qsizetype>(0, oldEnd - oldStart));
    const bool footnoteMarks = changed.contains(QLatin1String("[^")) || was.contains(QLatin1String("[^"));
    if (definition.matches(text.mid(start, end - start)) ||
        (oldEnd > oldStart && definition.matches(oldText.mid(oldStart, oldEnd - oldStart))) ||
        (footnoteMarks && footnotesOf(oldDocument) != footnotesOf(newDocument))) {
        if (definitionsChanged)
            *definitionsChanged = true;
        return {0, text.size()};
    }
    return paragraphRange(text, fromBounds(start, end));
}

void MarkdownFormatter::restyle(CMRange range) {
    if (!textView_ || !style_) {
        qWarning("[MarkdownFormatter] restyle before the text view and its style are set");
        return;
    }
    const std::optional<ParagraphStyle> paragraph = textView_->defaultParagraphStyle();
    if (!paragraph) {
        qWarning("[MarkdownFormatter] restyle without a default paragraph style");
        return;
    }
    LvTextStorage& shown = textView_->textStorage();
    const QString& text = shown.string();
    range = fromBounds(std::clamp<qsizetype>(range.location, 0, text.size()),
                       std::clamp<qsizetype>(range.upperBound(), 0, text.size()));
    if (range.length <= 0)
        return;
    // A document of another text (a style set before the first parse) has no ranges to trust.
    if (document_->content().size() != text.size())
        return;

    LvTextStorage scratch(text, {{A::paragraphStyle, *paragraph},
                                 {A::font, font_},
                                 {A::foregroundColor, style_->editor().foreground}});
    // About one run for every six characters styled: room made once, not by doubling.
    scratch.reserveRuns(range.length / 4 + 16);
    Pass pass{scratch, text, *style_, textView_->hideControlCharacter()};
    scratch.beginEditing();
    for (const auto& [block, blockRange] : blocksOf(*document_)) {
        if (!blockRange || ns(*blockRange).isDisjoint(ns(range)))
            continue;
        const qsizetype limit = blockRange->upperBound();
        // The iterator walks without recursion: deeply nested notes are safe.
        // It exits every node it does not leave at entry, innermost first, so
        // each range is worked out once, at entry, and kept until the exit.
        pass.open.clear();
        pass.openItems.clear();
        const auto styleFrom = [&](const CMNode::Ptr& top) {
            top->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
                std::optional<CMRange> nodeRange;
                const CMNodeType type = node->type();
                if (event == CMEventType::exit && !pass.open.empty()) {
                    pass.exited = pass.open.back();
                    pass.open.pop_back();
                    nodeRange = pass.exited.range;
                    if (pass.exited.type == CMNodeType::item) {
                        pass.exitedItem = std::move(pass.openItems.back());
                        pass.openItems.pop_back();
                    }
                } else {
                    nodeRange = document_->contentNSRange(node);
                    if (nodeRange && nodeRange->location > limit)
                        nodeRange.reset();
                    if (nodeRange)
                        nodeRange->length = std::min(nodeRange->upperBound(), limit) - nodeRange->location;
                    if (event == CMEventType::exit) // never: each exit has its entry
                        pass.exited = {CMNodeType::none, nodeRange};
                    else if (!leftAtEntry(type))
                        pass.open.push_back({type, nodeRange});
                    if (type == CMNodeType::item && event == CMEventType::enter)
                        pass.openItems.emplace_back();
                    if (type == CMNodeType::list && event == CMEventType::enter) {
                        pass.open.back().listType = node->listType();
                        pass.open.back().delimiter = node->listDelimiterType();
                    }
                }
                if (!nodeRange)
                    return false;
                if (event == CMEventType::enter) {
                    enter(pass, node, type, *nodeRange);
                    if (leftAtEntry(type))
                        leave(pass, node, type, *nodeRange);
                } else if (event == CMEventType::exit) {
                    leave(pass, node, type, *nodeRange);
                }
                return false;
            });
            forgetLeftItems(pass);
            shiftQuotedParagraphs(pass);
        };
        // A list styles nothing itself and each item only over its own
        // characters: of a long list only the items in the range are styled.
        if (block->type() != CMNodeType::list || ns(range).contains(ns(*blockRange))) {
            styleFrom(block);
            continue;
        }
        for (CMNode::Ptr item = block->firstChild(); item; item = item->next()) {
            const auto itemRange = document_->contentNSRange(item);
            // Items come in order: none after the range's end is in it.
            if (itemRange && (itemRange->location > limit || itemRange->location >= range.upperBound()))
                break;
            if (!itemRange || !ns(*itemRange).isDisjoint(ns(range)))
                styleFrom(item);
        }
    }
    scratch.endEditing();
    shown.applyAttributesFrom(std::move(scratch), range);
    // Numbered over the shown text, not only the restyled blocks: a formula
    // added or removed renumbers those after it too.
    // A single character is looked for far faster than a pair: most notes have neither.
    if (text.contains(u'$') && text.contains(QLatin1String("$$"))) {
        int counter = 1;
        document_->node()->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
            updateMathNumber(node, event, counter, shown);
            return false;
        });
    }
}

void MarkdownFormatter::updateMathNumber(const CMNode::Ptr& node, CMEventType event, int& counter,
                                         LvTextStorage& storage) {
    if (event != CMEventType::enter ||
        (node->type() != CMNodeType::latex && node->type() != CMNodeType::latexBlock))
        return;
    const auto range = document_->contentNSRange(node);
    if (!range || range->upperBound() > storage.length())
        return;
    const MathRange math = mathRange(storage.string(), *range);
    if (!math.isDisplay)
        return;
    if (math.range.length > 0) {
        CMRange run;
        const auto value = storage.attribute(A::paragraphStyle, math.range.location, nullptr, &run);
        const ParagraphStyle* paragraph = value ? std::get_if<ParagraphStyle>(&*value) : nullptr;
        const auto* numbered = paragraph && !paragraph->textBlocks.empty()
                                   ? std::get_if<MathNumberTextBlock>(&paragraph->textBlocks.front())
                                   : nullptr;
        if (numbered && numbered->number != counter) {
            ParagraphStyle renumbered = *paragraph;
            std::get<MathNumberTextBlock>(renumbered.textBlocks.front()).number = counter;
            // The whole run the style covers, the formula's line break with it.
            storage.addAttribute(A::paragraphStyle, renumbered, run);
        }
    }
    ++counter;
}

void MarkdownFormatter::enter(Pass& pass, const CMNode::Ptr& node, CMNodeType type, CMRange range) {
    if (range.location < pass.leftItemsEnd)
        forgetLeftItems(pass);
    shiftQuotedParagraphs(pass);
    const std::optional<CMRange> enclosingQuote = std::exchange(pass.quoteJustEntered, std::nullopt);
    const std::optional<CMRange> listFontOver = std::exchange(pass.listFontOver, std::nullopt);
    if (type == CMNodeType::heading)
        enterHeading(pass, node, range);
    else if (type == CMNodeType::list)
        pass.listFontOver = listFontOver;
    else if (type == CMNodeType::item) {
        const bool hasFont = listFontOver && ns(*listFontOver).contains(ns(range));
        if (!hasFont)
            pass.storage.addAttribute(A::font, font(font_, pass.style.format().list.font), range);
        pass.listFontOver = hasFont ? listFontOver : range;
        // Found once, kept for the item's exit.
        const std::optional<ListItemMarker> found = listItemMarker(pass.text, range);
        if (pass.openAbove(0, CMNodeType::item))
            pass.openItems.back().marker = found;
        // The marker's cell goes on before the items inside are styled: put on
        // when this item is left, it split a run with all theirs after it. A
        // task of a bulleted list shows its box instead.
        const Pass::Open* list = pass.openAbove(1, CMNodeType::list);
        const CMListType listType = list ? list->listType : listOf(*node).first;
        if (found && (listType == CMListType::ordered || !node->isTask() || !found->box))
            overlay(pass.storage, std::make_shared<ListAttachmentCell>(listAttachmentCellTmpl_),
                    found->marker);
    } else if (type == CMNodeType::blockQuote) {
        enterQuote(pass, range, enclosingQuote);
        ++pass.quoteDepth;
    } else if (type == CMNodeType::code)
        enterInlineCode(pass, range);
    else if (type == CMNodeType::codeBlock)
        enterCodeBlock(pass, node, range);
    else if (type == CMNodeType::emphasis || type == CMNodeType::strong ||
             type == CMNodeType::strikethrough || type == CMNodeType::highlight ||
             type == CMNodeType::superscript || type == CMNodeType::subscript)
        enterInline(pass, node, range);
}

void MarkdownFormatter::leave(Pass& pass, const CMNode::Ptr& node, CMNodeType type, CMRange range) {
    pass.quoteJustEntered.reset();
    pass.listFontOver.reset();
    if (type != CMNodeType::blockQuote)
        shiftQuotedParagraphs(pass);
    if (type == CMNodeType::heading) {
        leaveHeading(pass, node, range);
    } else if (type == CMNodeType::item) {
        leaveItem(pass, node, range);
    } else if (type == CMNodeType::blockQuote) {
        --pass.quoteDepth;
        leaveQuote(pass, range);
    } else if (type == CMNodeType::thematicBreak) {
        const CMRange line = trimTrailingLineBreaks(range, pass.text);
        overlay(pass.storage, std::make_shared<ThematicBreakAttachmentCell>(), line);
        if (const auto paragraph = textView_->defaultParagraphStyle())
            pass.storage.addAttribute(A::paragraphStyle, *paragraph, line);
    } else if (type == CMNodeType::emphasis || type == CMNodeType::superscript ||
               type == CMNodeType::subscript || type == CMNodeType::code) {
        hideDelimiters(pass.storage, range, 1);
    } else if (type == CMNodeType::strong || type == CMNodeType::highlight ||
               type == CMNodeType::strikethrough) {
        hideDelimiters(pass.storage, range, 2);
    } else if (type == CMNodeType::link) {
        leaveLink(pass, range);
    } else if (type == CMNodeType::footnoteReference) {
        leaveFootnoteReference(pass, range);
    } else if (type == CMNodeType::footnoteDefinition) {
        leaveFootnoteDefinition(pass, range);
    } else if (type == CMNodeType::latex || type == CMNodeType::latexBlock) {
        leaveMath(pass, range);
    } else if (type == CMNodeType::image) {
        leaveImage(pass, range);
    }
}

// --- Blocks ----------------------------------------------------------------

void MarkdownFormatter::enterHeading(Pass& pass, const CMNode::Ptr& node, CMRange range) {
    const EditorStyle::Block block = pass.style.format().heading(node->headingLevel());
    if (block.textColor)
        pass.storage.addAttribute(A::foregroundColor, *block.textColor,
                                  trimTrailingLineBreaks(range, pass.text));
    pass.storage.addAttribute(A::font, font(font_, block.font), range);
}

void MarkdownFormatter::leaveHeading(Pass& pass, const CMNode::Ptr& node, CMRange range) {
    const EditorStyle::Format& format = pass.style.format();
    const EditorStyle::Block block = format.heading(node->headingLevel());
    const QFont blockFont = font(font_, block.font);
    qsizetype marks = 0;
    while (range.location + marks < pass.text.size() && pass.text.at(range.location + marks) == u'#')
        ++marks;
    if (marks > 0) {
        auto cell = std::make_shared<HeadingAttachmentCell>(headingAttachmentCellTmpl_);
        cell->level = QString::number(node->headingLevel());
        overlay(pass.storage, std::move(cell), {range.location, marks});
    }
    const CMRange line = trimTrailingLineBreaks(range, pass.text);
    ParagraphStyle paragraph = makeParagraphStyle(blockFont, block.paragraph);
    pass.storage.addAttribute(A::paragraphStyle, paragraph, line);
    if (marks > 0) {
        // The first line starts at the left edge, where the cell stands.
        paragraph.firstLineHeadIndent = 0;
        pass.storage.addAttribute(A::paragraphStyle, paragraph, {range.location, marks});
    }
    pass.storage.addAttribute(A::resetParagraph, true, line);
}

void MarkdownFormatter::leaveItem(Pass& pass, const CMNode::Ptr& node, CMRange range) {
    const EditorStyle::Format& format = pass.style.format();
    LvTextStorage& s = pass.storage;
    // An item left at the same place would take this one's entry: never
    // seen, but its marker then gets its own style first, as it was left.
    putMarkerIndent(pass, range.location);
    std::optional<QColor> colour = format.list.textColor;
    // The walk's entry found the marker and knows the list, where it started above it.
    const Pass::Open* list = pass.openAbove(0, CMNodeType::list);
    const auto [listType, delimiter] = list ? std::pair{list->listType, list->delimiter} : listOf(*node);
    const bool ordered = listType == CMListType::ordered;
    const bool entered = pass.exited.type == CMNodeType::item && pass.exited.range == range;
    const std::optional<ListItemMarker> match =
        entered ? pass.exitedItem.marker : listItemMarker(pass.text, range);
    if (match) {
        CMRange marker = match->marker;
        std::optional<CMRange> box = match->box;
        if (ordered || !node->isTask() || !box) {
            if (ordered) {
                pass.lastItemNumber = pass.lastItem && node->follows(*pass.lastItem) ? pass.lastItemNumber + 1
                                                                                     : node->listItemNumber();
                pass.lastItem = node;
            }
            QString prefix = QStringLiteral("*");
            if (ordered) {
                const QChar mark = delimiter == CMDelimiterType::paren ? u')' : u'.';
                if (pass.lastPrefix.isEmpty() || pass.lastPrefixNumber != pass.lastItemNumber ||
                    pass.lastPrefixMark != mark) {
                    pass.lastPrefix = shownNumber(pass.lastItemNumber, mark);
                    pass.lastPrefixNumber = pass.lastItemNumber;
                    pass.lastPrefixMark = mark;
                }
                prefix = pass.lastPrefix;
            }
            s.addAttribute(A::listPrefix, prefix, marker); // its cell came on entering
        } else {
            box = fromBounds(marker.location, box->upperBound());
        }
        if (box) {
            const bool checked = node->taskCompleted();
            s.addAttribute(A::taskStatus, checked, *box);
            auto cell = std::make_shared<TaskAttachmentCell>();
            cell->gutterWidth = listAttachmentCellTmpl_.gutterWidth;
            cell->style = format.task;
            // The boxes share one tick: it takes this style's colour.
            CellPainting::updateTickImage(cell->style);
            overlay(s, std::move(cell), *box);
            s.addAttribute(A::cursor, Qt::ArrowCursor, *box);
            if (checked && strikeCompleteTask) {
                QColor strike = colour.value_or(pass.style.editor().foreground);
                strike.setAlphaF(0.5f);
                colour = strike;
                const TextAttributes through{{A::strikethroughColor, strike},
                                             {A::strikethroughStyle, format.strikethrough.style}};
                for (const CMRange& line :
                     lineRuns(fromBounds(match->whole.upperBound(), range.upperBound()), pass.text))
                    s.addAttributes(through, line);
            }
        }
    }
    const CMRange lines = trimTrailingLineBreaks(range, pass.text);
    // The items of the lists in this one, as they were left: each told this
    // item, open then, where it starts.
    QVarLengthArray<Pass::LeftItem, 4> inner;
    const auto takeLeft = [&](qsizetype start) {
        const auto left = pass.leftItems.find(start);
        if (left == pass.leftItems.end())
            return;
        inner.push_back(left->second);
        pass.leftItems.erase(left);
    };
    if (entered) {
        for (const qsizetype start : pass.exitedItem.itemsLeft)
            takeLeft(start);
    } else {
        for (CMNode::Ptr child = node->firstChild(); child; child = child->next()) {
            if (child->type() != CMNodeType::list)
                continue;
            for (CMNode::Ptr item = child->firstChild(); item; item = item->next())
                if (const auto itemRange = document_->contentNSRange(item))
                    takeLeft(itemRange->location);
        }
    }
    std::sort(inner.begin(), inner.end(),
              [](const auto& a, const auto& b) { return a.lines.location < b.lines.location; });
    // Adds the value over the lines but those of the inner items that hold it.
    const auto addAround = [&](A key, const TextAttributeValue& value, const auto& holds) {
        qsizetype from = lines.location;
        for (const Pass::LeftItem& item : inner) {
            if (!holds(item))
                continue;
            const qsizetype start = std::clamp(item.lines.location, from, lines.upperBound());
            if (start > from)
                s.addAttribute(key, value, fromBounds(from, start));
            from = std::clamp(item.lines.upperBound(), from, lines.upperBound());
        }
        if (lines.upperBound() > from)
            s.addAttribute(key, value, fromBounds(from, lines.upperBound()));
    };
    ParagraphStyle paragraph = makeParagraphStyle(font(font_, format.list.font), format.list.paragraph);
    addAround(A::paragraphStyle, paragraph, [](const Pass::LeftItem&) { return true; });
    for (const Pass::LeftItem& item : inner)
        if (item.marker && !item.markerIndentLeft) {
            const qsizetype start = std::max(item.marker->location, lines.location);
            const qsizetype end = std::min(item.marker->upperBound(), lines.upperBound());
            if (end > start)
                s.addAttribute(A::paragraphStyle, paragraph, fromBounds(start, end));
        }
    // In an item's list, the marker's own style would be overwritten when
    // that item is left: it is left off where the list's style just put on
    // covers the whole marker (a hundred thousand nested numbers paid both).
    const bool around = pass.openAbove(1, CMNodeType::item) != nullptr; // the innermost open item
    const bool indentLeft = match && list && around && ns(lines).contains(ns(match->whole)) &&
                            std::none_of(inner.begin(), inner.end(), [&](const Pass::LeftItem& item) {
                                return !ns(item.lines).isDisjoint(ns(match->whole));
                            });
    if (match && !indentLeft) {
        paragraph.firstLineHeadIndent = 0;
        s.addAttribute(A::paragraphStyle, paragraph, match->whole);
    }
    if (colour)
        addAround(A::foregroundColor, *colour,
                  [&](const Pass::LeftItem& item) { return item.colour == colour; });
    pass.leftItems[range.location] = {lines, match ? std::optional<CMRange>(match->whole) : std::nullopt,
                                      colour, indentLeft};
    if (list && around)
        pass.openItems.back().itemsLeft.push_back(range.location);
    pass.leftItemsEnd = std::max(pass.leftItemsEnd, lines.upperBound());
}

void MarkdownFormatter::putMarkerIndent(Pass& pass, qsizetype itemStart) {
    const auto left = pass.leftItems.find(itemStart);
    if (left == pass.leftItems.end() || !std::exchange(left->second.markerIndentLeft, false) ||
        !left->second.marker)
        return;
    const EditorStyle::Format& format = pass.style.format();
    ParagraphStyle paragraph = makeParagraphStyle(font(font_, format.list.font), format.list.paragraph);
    paragraph.firstLineHeadIndent = 0;
    pass.storage.addAttribute(A::paragraphStyle, paragraph, *left->second.marker);
}

void MarkdownFormatter::forgetLeftItems(Pass& pass) {
    for (const auto& [start, item] : pass.leftItems)
        if (item.markerIndentLeft)
            putMarkerIndent(pass, start);
    pass.leftItems.clear();
    pass.leftItemsEnd = 0;
}

void MarkdownFormatter::enterQuote(Pass& pass, CMRange range, const std::optional<CMRange>& enclosingQuote) {
    pass.quoteJustEntered = range;
    // A quote's first block, a quote, has its colour and font already: adding
    // them again walked its runs for nothing, once a level of a deep nest.
    if (enclosingQuote && enclosingQuote->location <= range.location &&
        range.upperBound() <= enclosingQuote->upperBound())
        return;
    const EditorStyle::Block& quote = pass.style.format().quote;
    const QFont quoteFont = font(font_, quote.font);
    if (quote.textColor)
        pass.storage.addAttribute(A::foregroundColor, *quote.textColor, range);
    if (pass.quoteDepth == 0) {
        ParagraphStyle paragraph = makeParagraphStyle(quoteFont, quote.paragraph);
        paragraph.headIndent = 0;
        paragraph.firstLineHeadIndent = 0;
        pass.storage.addAttribute(A::paragraphStyle, paragraph, range);
    }
    pass.storage.addAttribute(A::font, quoteFont, range);
}

void MarkdownFormatter::leaveQuote(Pass& pass, CMRange range) {
    LvTextStorage& s = pass.storage;
    const double gutter = pass.style.editor().gutterSize;
    const bool outermost = pass.quoteDepth == 0;
    if (outermost)
        for (const CMRange& marker : quoteMarkers(pass.text, range))
            overlay(s, std::make_shared<EmptyAttachmentCell>(quoteAttachmentCellWidth_), marker);
    const double shift = gutter - (outermost ? quoteAttachmentCellWidth_ : 0);
    if (!pass.quoteShifts.empty() && pass.quoteShifts.back().range == range &&
        pass.quoteShifts.back().shift == shift)
        ++pass.quoteShifts.back().count;
    else
        pass.quoteShifts.push_back({range, shift});
}

void MarkdownFormatter::shiftQuotedParagraphs(Pass& pass) {
    if (pass.quoteShifts.empty())
        return;
    std::vector<Pass::QuoteShift> shifts;
    shifts.swap(pass.quoteShifts);
    LvTextStorage& s = pass.storage;
    const double gutter = pass.style.editor().gutterSize;
    const QColor colour = pass.style.format().quote.gutter.color;
    // Each quote around a paragraph indents it once more and counts one level
    // more in the paragraph's first quote block.
    const auto quoted = [&](ParagraphStyle paragraph, double shift, int levels) {
        paragraph.firstLineHeadIndent += shift;
        paragraph.headIndent += shift;
        int level = 0;
        for (auto it = paragraph.textBlocks.begin(); it != paragraph.textBlocks.end(); ++it)
            if (const auto* block = std::get_if<QuoteTextBlock>(&*it)) {
                level = block->level;
                paragraph.textBlocks.erase(it);
                break;
            }
        paragraph.textBlocks.insert(paragraph.textBlocks.begin(),
                                    QuoteTextBlock{level + levels, colour, gutter});
        return paragraph;
    };
    // Neighbouring runs of one paragraph style are shifted as one: their runs
    // differ in other keys, and each would copy and add the style again.
    using Runs = std::vector<std::pair<ParagraphStyle, CMRange>>;
    const auto collect = [&](CMRange range, Runs& runs, const auto& take) {
        s.enumerateAttributes(range, [&](const TextAttributes& attributes, CMRange run) {
            const ParagraphStyle* paragraph = attributes.paragraphStyle();
            if (!paragraph || !take(*paragraph))
                return;
            if (!runs.empty() && runs.back().second.upperBound() == run.location &&
                runs.back().first == *paragraph)
                runs.back().second.length += run.length;
            else
                runs.emplace_back(*paragraph, run);
        });
    };
    // Indents in whole 1/1024ths of a point, well below 2^53 of them, add up
    // exactly in any order: a paragraph then takes the sum of its quotes' shifts
    // at once, as one sweep over the quotes' ends finds it. Any other indent is
    // shifted quote by quote, as the sums would round otherwise.
    constexpr double unit = 1024;
    const auto whole = [&](double value, double limit) {
        return std::abs(value) < limit && std::trunc(value * unit) == value * unit;
    };
    constexpr double shiftLimit = 1 << 16;
    constexpr double indentLimit = double(1LL << 30);
    bool summed = (shifts.size() > 1 || shifts.front().count > 1) &&
                  std::all_of(shifts.begin(), shifts.end(),
                              [&](const auto& quote) { return whole(quote.shift, shiftLimit); });
    std::vector<std::tuple<Runs, double, int>> segments; // runs with their shift and levels
    if (summed) {
        // Where the quotes covering a place change: shift units and levels to add there.
        using End = std::tuple<qsizetype, std::int64_t, int>;
        std::vector<End> starts, stops;
        starts.reserve(shifts.size());
        stops.reserve(shifts.size());
        for (const auto& quote : shifts) {
            const auto units = std::int64_t(quote.shift * unit) * quote.count;
            starts.emplace_back(quote.range.location, units, quote.count);
            stops.emplace_back(quote.range.upperBound(), -units, -quote.count);
        }
        // Nested quotes leave innermost first: their starts come in falling
        // order and their ends in rising order, put in order without a sort.
        const auto before = [](const End& a, const End& b) { return std::get<0>(a) < std::get<0>(b); };
        for (std::vector<End>* places : {&starts, &stops}) {
            if (std::is_sorted(places->rbegin(), places->rend(), before))
                std::reverse(places->begin(), places->end());
            else if (!std::is_sorted(places->begin(), places->end(), before))
                std::sort(places->begin(), places->end(), before);
        }
        std::vector<End> ends;
        ends.reserve(2 * shifts.size());
        std::merge(starts.begin(), starts.end(), stops.begin(), stops.end(), std::back_inserter(ends),
                   before);
        std::int64_t units = 0;
        int levels = 0;
        for (size_t i = 0; i < ends.size() && summed;) {
            const qsizetype from = std::get<0>(ends[i]);
            for (; i < ends.size() && std::get<0>(ends[i]) == from; ++i) {
                units += std::get<1>(ends[i]);
                levels += std::get<2>(ends[i]);
            }
            if (levels <= 0 || i == ends.size())
                continue;
            Runs runs;
            collect(fromBounds(from, std::get<0>(ends[i])), runs, [&](const ParagraphStyle& paragraph) {
                summed = summed && whole(paragraph.firstLineHeadIndent, indentLimit) &&
                         whole(paragraph.headIndent, indentLimit);
                return summed;
            });
            segments.emplace_back(std::move(runs), double(units) / unit, levels);
        }
    }
    if (!summed) {
        for (const auto& quote : shifts)
            for (int i = 0; i < quote.count; ++i) {
                Runs runs;
                collect(quote.range, runs, [](const ParagraphStyle&) { return true; });
                for (const auto& [paragraph, run] : runs)
                    s.addAttribute(A::paragraphStyle, quoted(paragraph, quote.shift, 1), run);
            }
        return;
    }
    for (const auto& [runs, shift, levels] : segments)
        for (const auto& [paragraph, run] : runs)
            s.addAttribute(A::paragraphStyle, quoted(paragraph, shift, levels), run);
}

// --- Inline markup, links and footnotes ------------------------------------

void MarkdownFormatter::enterInline(Pass& pass, const CMNode::Ptr& node, CMRange range) {
    const EditorStyle::Format& format = pass.style.format();
    LvTextStorage& s = pass.storage;
    const CMNodeType type = node->type();
    const auto lineStyle = [&](const EditorStyle::Underline& line, A colourKey, A styleKey, qsizetype trim) {
        TextAttributes attributes{{colourKey, line.color}, {styleKey, line.style}};
        if (line.foreground)
            attributes.set(A::foregroundColor, *line.foreground);
        const NSRange inner = ns(range).trimming(trim);
        s.addAttributes(attributes, {inner.location, inner.length});
    };
    if (type == CMNodeType::emphasis && node->emphasisDelimiter() == QStringLiteral("_")) {
        lineStyle(format.underline, A::underlineColor, A::underlineStyle, 1);
    } else if (type == CMNodeType::emphasis) {
        s.addAttributes(
            {{A::font, font(currentFont(s, range.location), format.italic)}, {A::obliqueness, 0.2}}, range);
    } else if (type == CMNodeType::strong) {
        s.addAttribute(A::font, font(currentFont(s, range.location), format.bold), range);
    } else if (type == CMNodeType::strikethrough) {
        lineStyle(format.strikethrough, A::strikethroughColor, A::strikethroughStyle, 2);
    } else if (type == CMNodeType::highlight) {
        TextAttributes attributes{{A::backgroundColor, format.highlight.background}};
        if (format.highlight.foreground)
            attributes.set(A::foregroundColor, *format.highlight.foreground);
        s.addAttributes(attributes, range);
    } else if (type == CMNodeType::superscript || type == CMNodeType::subscript) {
        const std::int64_t offset =
            type == CMNodeType::superscript ? format.superscript.offset : -format.superscript.offset;
        s.addAttributes({{A::font, font(currentFont(s, range.location), format.superscript.font)},
                         {A::superscript, offset}},
                        range);
    }
}

void MarkdownFormatter::enterInlineCode(Pass& pass, CMRange range) {
    const EditorStyle::Code& code = pass.style.format().code;
    LvTextStorage& s = pass.storage;
    CMRange inner = range;
    if (pass.hide) {
        if (range.length < 3)
            return;
        inner = {range.location + 1, range.length - 2};
    }
    if (inner.length <= 0)
        return;
    QFont codeFont = currentFont(s, inner.location);
    codeFont.setFamilies({codeFontFamily_});
    // The pieces' sets follow from the style alone: made once, not for every span.
    struct Pieces {
        EditorStyle::Code code;
        std::array<RoundedBackgroundStyle, 4> backgrounds;
        std::array<TextAttributes, 4> plain;
        TextAttributes withForeground; // the centre's
    };
    thread_local std::optional<Pieces> pieces;
    if (!pieces || !(pieces->code == code) || pieces->backgrounds != inlineCodeBgStyles_) {
        pieces.emplace(Pieces{code, inlineCodeBgStyles_, {}, {}});
        for (size_t part = 0; part < pieces->plain.size(); ++part)
            pieces->plain[part] = {{A::underlineColor, code.background},
                                   {A::underlineStyle, underlineRoundedBackground},
                                   {A::roundedBgStyle, inlineCodeBgStyles_[part]}};
        pieces->withForeground = pieces->plain[size_t(RoundedBackgroundStyle::Part::center)];
        if (code.foreground)
            pieces->withForeground.set(A::foregroundColor, *code.foreground);
    }
    const auto piece = [&](RoundedBackgroundStyle::Part part, CMRange over, bool foreground) {
        s.addAttributes(foreground ? pieces->withForeground : pieces->plain[size_t(part)], over);
    };
    if (inner.length == 1) {
        piece(RoundedBackgroundStyle::Part::round, inner, false);
    } else {
        piece(RoundedBackgroundStyle::Part::left, {inner.location, 1}, false);
        piece(RoundedBackgroundStyle::Part::right, {inner.upperBound() - 1, 1}, false);
        if (inner.length > 2)
            piece(RoundedBackgroundStyle::Part::center, {inner.location + 1, inner.length - 2}, true);
    }
    s.addAttribute(A::font, codeFont, range);
}

void MarkdownFormatter::leaveLink(Pass& pass, CMRange range) {
    LvTextStorage& s = pass.storage;
    const QColor control = pass.style.format().controlForeground;
    const std::optional<Match> match = linkMatch(pass.text, range);
    if (!match)
        return; // autolinks and reference links keep their text as it is
    const auto text = match->group(1);
    const auto between = match->group(2);
    const auto destinationRange = match->group(3);
    const QString destination =
        destinationRange ? pass.text.mid(destinationRange->location, destinationRange->length) : QString();
    if (destination.startsWith(QLatin1String("vidur://"))) {
        overlay(s,
                std::make_shared<FileAttachmentCell>(textView_->attachmentURL(destination),
                                                     pass.style.format().file, fileIconCache_),
                range);
        s.addAttribute(A::cursor, Qt::ArrowCursor, range);
        return;
    }
    if (!text || !between || !destinationRange)
        return;
    s.addAttribute(A::link, destination, *text);
    if (pass.hide) {
        overlay(s, std::make_shared<EmptyAttachmentCell>(0), {range.location, 1});
        overlay(s, std::make_shared<EmptyAttachmentCell>(0),
                fromBounds(text->upperBound(), range.upperBound()));
        return;
    }
    if (destination.startsWith(u'#')) {
        s.addAttribute(A::foregroundColor, control, {range.location, 1});
        s.addAttribute(
            A::foregroundColor, control,
            fromBounds(between->location, std::min(destinationRange->upperBound() + 1, range.upperBound())));
        return;
    }
    hideDelimiters(s, range, 1);
    s.addAttribute(A::foregroundColor, control, *between);
    overlay(s, std::make_shared<LinkAttachmentCell>(destination), *destinationRange);
    s.addAttribute(A::cursor, Qt::ArrowCursor, *destinationRange);
}

void MarkdownFormatter::leaveFootnoteReference(Pass& pass, CMRange range) {
    if (range.length < 3)
        return;
    LvTextStorage& s = pass.storage;
    const QColor control = pass.style.format().controlForeground;
    s.addAttribute(A::foregroundColor, control, {range.location, 2});
    s.addAttribute(A::foregroundColor, control, {range.upperBound() - 1, 1});
    const CMRange labelRange = fromBounds(range.location + 2, range.upperBound() - 1);
    const QString label = pass.text.mid(labelRange.location, labelRange.length);
    s.addAttribute(A::link, QStringLiteral("#/definition/") + label, labelRange);
    const QString head = QStringLiteral("[^") + label + QStringLiteral("]:");
    // A label holding "]:" itself (escaped) has its definitions looked for one by one.
    if (label.contains(QLatin1String("]:"))) {
        for (const CMNode::Ptr& definition : document_->footnotes()) {
            const auto source = document_->contentNSRange(definition);
            if (!source ||
                !QStringView(document_->content()).mid(source->location, source->length).startsWith(head))
                continue;
            if (const auto content = document_->footnoteContent(definition))
                s.addAttribute(A::toolTip, *content, labelRange);
        }
        return;
    }
    if (!pass.footnoteTips) {
        // A definition's source starts with "[^", its label and the first "]:".
        pass.footnoteTips.emplace();
        for (const CMNode::Ptr& definition : document_->footnotes()) {
            const auto source = document_->contentNSRange(definition);
            if (!source)
                continue;
            const QStringView head = QStringView(document_->content()).mid(source->location, source->length);
            const qsizetype end = head.indexOf(QLatin1String("]:"));
            if (!head.startsWith(QLatin1String("[^")) || end < 2)
                continue;
            if (const auto content = document_->footnoteContent(definition))
                pass.footnoteTips->insert(head.mid(2, end - 2).toString(), *content);
        }
    }
    if (const auto tip = pass.footnoteTips->constFind(label); tip != pass.footnoteTips->constEnd())
        s.addAttribute(A::toolTip, *tip, labelRange);
}

void MarkdownFormatter::leaveFootnoteDefinition(Pass& pass, CMRange range) {
    const std::optional<Match> match = firstMatch(footnoteDefinitionExpression(), pass.text, range);
    if (!match || !match->group(1) || !match->group(2) || !match->group(3))
        return;
    LvTextStorage& s = pass.storage;
    const QColor control = pass.style.format().controlForeground;
    s.addAttribute(A::foregroundColor, control, *match->group(1));
    s.addAttribute(A::foregroundColor, control, *match->group(3));
    const CMRange label = *match->group(2);
    s.addAttribute(A::link, QStringLiteral("#/reference/") + pass.text.mid(label.location, label.length),
                   label);
}

// --- Math, images and code blocks ------------------------------------------

MarkdownFormatter::MathRange MarkdownFormatter::mathRange(const QString& text, CMRange at) {
    const auto isSpace = [&](qsizetype p) {
        return p >= 0 && p < text.size() &&
               (text.at(p) == u' ' || text.at(p) == u'\n' || text.at(p) == u'\r');
    };
    CMRange range = at;
    while (range.length > 0 && isSpace(range.location)) {
        ++range.location;
        --range.length;
    }
    while (range.length > 1 && isSpace(range.upperBound() - 1))
        --range.length;
    MathRange math{range, range, false};
    if (range.location < 0 || range.upperBound() > text.size())
        return math;
    qsizetype peeled = 0;
    CMRange content = range;
    while (content.length >= 2 && text.at(content.location) == u'$' &&
           text.at(content.upperBound() - 1) == u'$') {
        ++content.location;
        content.length -= 2;
        ++peeled;
    }
    math.contentRange = content;
    math.isDisplay = peeled >= 2;
    return math;
}

NoteImagePipeline& MarkdownFormatter::imagePipeline() const {
    return imagePipeline_ ? *imagePipeline_ : NoteImagePipeline::note();
}

CodeHighlighter& MarkdownFormatter::codeHighlighter() const {
    return codeHighlighter_ ? *codeHighlighter_ : CodeHighlighter::shared();
}

void MarkdownFormatter::clearCaches() {
    fileIconCache_->clear();
    if (gifManager_)
        gifManager_->reset();
}

const std::shared_ptr<GifManager>& MarkdownFormatter::gifManager() {
    if (!gifManager_)
        gifManager_ = GifManager::create(imagePipeline());
    return gifManager_;
}

// The picture can't hold the caret: a caret at either end of a formula shows its source too.
bool MarkdownFormatter::isEditingMath(CMRange outer) const {
    if (!textView_ || !textView_->isEditable())
        return false;
    // A new text (an edit over all of it) shows every formula as its picture.
    const bool newText = lastEditedRange_ && lastEditedRange_->location == 0 &&
                         lastEditedRange_->length == textView_->textStorage().length();
    const CMRange selection =
        lastEditedRange_ && !selectionRestyle_ && !newText ? *lastEditedRange_ : textView_->selectedRange();
    if (selection.length == 0)
        return selection.location >= outer.location && selection.location <= outer.upperBound();
    return !ns(selection).isDisjoint(ns(outer));
}

void MarkdownFormatter::leaveMath(Pass& pass, CMRange range) {
    const MathRange math = mathRange(pass.text, range);
    const QStringView inner =
        QStringView(pass.text).mid(math.contentRange.location, math.contentRange.length);
    if (inner.isEmpty())
        return;
    if (math.isDisplay && std::all_of(inner.begin(), inner.end(), [](QChar c) {
            return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
        }))
        return;
    formatMath(pass.storage, math.range, isEditingMath(math.range));
}

void MarkdownFormatter::formatMath(LvTextStorage& storage, CMRange range, bool editing) {
    if (!style_ || !textView_)
        return;
    const QString& text = storage.string();
    const EditorStyle::Format& format = style_->format();
    // "$$" closing a line takes its line break along: the centring covers it.
    const auto withLineBreak = [&](CMRange m) {
        if (m.length >= 2 && text.at(m.upperBound() - 2) == u'$' && m.upperBound() < text.size() &&
            (text.at(m.upperBound()) == u'\n' || text.at(m.upperBound()) == u'\r'))
            ++m.length;
        return m;
    };
    if (editing) {
        storage.removeAttributes({A::overlayAttachment, A::normalizedFont}, range);
        storage.addAttribute(A::editingMath, true, range);
        range = withLineBreak(range);
        const TextAttributes attributes = storage.attributesAt(range.location);
        const ParagraphStyle* paragraph = attributes.paragraphStyle();
        if (paragraph && (paragraph->alignment & Qt::AlignHCenter))
            if (const auto fallback = textView_->defaultParagraphStyle())
                storage.addAttribute(A::paragraphStyle, *fallback, range);
        return;
    }
    storage.removeAttribute(A::editingMath, range);
    const MathRange math = mathRange(text, range);
    const QString input = text.mid(math.contentRange.location, math.contentRange.length);
    std::optional<double> em;
    std::optional<QString> color;
    // Pictures are laid out in the layout's units, which are pixels at the
    // screen's logical resolution: the formula takes its text's size in them.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->logicalDotsPerInchY() / 72 : 1;
    if (math.isDisplay) {
        em = pointSize(font(font_, format.latexBlock.font)) * scale;
        if (format.latexBlock.textColor)
            color = hexString(*format.latexBlock.textColor);
    } else {
        const TextAttributes attributes = storage.attributesAt(math.range.location);
        if (const QFont* at = attributes.font())
            em = pointSize(*at) * scale;
        if (const QColor* at = attributes.foregroundColor())
            color = hexString(*at);
    }
    const QUrl url = MathImageRequest::url(input, !math.isDisplay, em, color);
    if (!url.isValid())
        return;
    auto cell = std::make_shared<ImageAttachmentCell>(url, style_->editor().gutterSize, math.isDisplay);
    loadImageRequests.push_back({cell, NoteImageRequest{url, {}}, math.range, false});
    storage.addAttributes({{A::overlayAttachment, AttachmentRef{std::make_shared<NoteTextAttachment>(cell)}},
                           {A::breakableOverlay, true},
                           {A::cursor, Qt::ArrowCursor},
                           {A::normalizedFont, true}},
                          math.range);
    if (math.isDisplay) {
        ParagraphStyle centred = textView_->defaultParagraphStyle().value_or(ParagraphStyle{});
        centred.alignment = Qt::AlignHCenter;
        // Number 1 until the numbering after the restyle sets it.
        centred.textBlocks = {
            MathNumberTextBlock{1, format.latexBlock.numberColor.value_or(style_->editor().foreground),
                                font(font_, format.latexBlock.numberFont)}};
        storage.addAttribute(A::paragraphStyle, centred, withLineBreak(range));
    }
}

void MarkdownFormatter::leaveImage(Pass& pass, CMRange range) {
    const std::optional<Match> match = linkMatch(pass.text, range);
    if (!match || !match->group(3))
        return;
    const QString destination = pass.text.mid(match->group(3)->location, match->group(3)->length);
    QUrl url = textView_->attachmentURL(destination).value_or(QUrl());
    if (url.isEmpty())
        url = QUrl(destination, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return;
    const double gutter = pass.style.editor().gutterSize;
    const bool invalid = invalidImageURLs.contains(url);
    if (!invalid && QFileInfo(url.path()).suffix().toLower() == QLatin1String("gif")) {
        overlay(
            pass.storage,
            std::make_shared<GifAttachmentCell>(url, gifManager(), range, textView_->gifCellHost(), gutter),
            range);
    } else {
        auto cell = std::make_shared<ImageAttachmentCell>(url, gutter, false);
        loadImageRequests.push_back({cell, NoteImageRequest::inNote(url), range, true});
        overlay(pass.storage, std::move(cell), range);
    }
    pass.storage.addAttribute(A::cursor, Qt::ArrowCursor, range);
}

void MarkdownFormatter::processLoadImageRequests() {
    std::vector<LoadImageRequest> requests;
    requests.swap(loadImageRequests);
    std::optional<CMRange> shownNow;
    for (const LoadImageRequest& request : requests) {
        const auto cell = request.cell.lock();
        if (!cell || !cell->url)
            continue;
        const QUrl url = *cell->url;
        if (invalidImageURLs.contains(url)) {
            if (request.showInvalid)
                cell->setLoadedImage(ImageAttachmentCell::invalidImage());
        } else if (const auto cached = imagePipeline().cachedImage(request.request)) {
            cell->setLoadedImage(cached->image, cached->userInfo);
        } else {
            imagePipeline().loadImage(request.request, [this, alive = std::weak_ptr<bool>(alive_), request,
                                                        url](const NoteImagePipeline::Result& result) {
                const auto live = alive.lock();
                if (!live || !*live || !textView_)
                    return;
                LvTextStorage& shown = textView_->textStorage();
                if (request.range.location >= shown.length())
                    return;
                const auto attachment = shown.attributesAt(request.range.location).overlayAttachment();
                const auto* found =
                    attachment ? dynamic_cast<const ImageAttachmentCell*>(attachment->cell().get()) : nullptr;
                if (!found || found->url != url)
                    return; // the text changed meanwhile
                // The formatter made every image cell; its picture is display state, not identity.
                auto* target = const_cast<ImageAttachmentCell*>(found);
                if (const auto* container = std::get_if<NoteImageContainer>(&result)) {
                    target->setLoadedImage(container->image, container->userInfo);
                } else {
                    qWarning("[MarkdownFormatter] Failed to load image: %s",
                             qUtf8Printable(std::get<QString>(result)));
                    if (request.showInvalid)
                        target->setLoadedImage(ImageAttachmentCell::invalidImage());
                    invalidImageURLs.insert(url);
                }
                textView_->invalidateLayout(request.range);
            });
            continue;
        }
        // A layout made before the picture was set takes its size now.
        shownNow = shownNow ? fromBounds(std::min(shownNow->location, request.range.location),
                                         std::max(shownNow->upperBound(), request.range.upperBound()))
                            : request.range;
    }
    if (shownNow && textView_)
        textView_->invalidateLayout(*shownNow);
}

std::optional<CMRange> MarkdownFormatter::mathAround(CMRange selection) const {
    const QString& text = document_->content();
    if (text.size() != (textView_ ? textView_->textStorage().length() : -1))
        return std::nullopt;
    if (!text.contains(u'$'))
        return std::nullopt;
    const CMRange lines = paragraphRange(text, selection);
    std::optional<CMRange> found;
    for (const auto& [block, blockRange] : blocksOf(*document_)) {
        if (!blockRange || blockRange->location > lines.upperBound() ||
            blockRange->upperBound() < lines.location)
            continue;
        block->iterator()->enumerate([&](const CMNode::Ptr& node, CMEventType event) {
            if (event != CMEventType::enter ||
                (node->type() != CMNodeType::latex && node->type() != CMNodeType::latexBlock))
                return false;
            const auto range = document_->contentNSRange(node);
            if (!range)
                return false;
            const CMRange outer = mathRange(text, *range).range;
            const bool touches = selection.length == 0 ? selection.location >= outer.location &&
                                                             selection.location <= outer.upperBound()
                                                       : !ns(selection).isDisjoint(ns(outer));
            if (touches)
                found = outer;
            return touches;
        });
        if (found)
            break;
    }
    return found;
}

void MarkdownFormatter::selectionDidChange(CMRange oldSelection, CMRange newSelection) {
    if (!textView_ || !textView_->isEditable() || !style_)
        return;
    const auto before = mathAround(oldSelection);
    const auto after = mathAround(newSelection);
    if (before == after)
        return;
    selectionRestyle_ = true;
    for (const auto& outer : {before, after})
        if (outer)
            refresh(paragraphRange(textView_->textStorage().string(), *outer));
    selectionRestyle_ = false;
}

void MarkdownFormatter::enterCodeBlock(Pass& pass, const CMNode::Ptr& node, CMRange range) {
    const QString& text = pass.text;
    LvTextStorage& s = pass.storage;
    const EditorStyle::Format& format = pass.style.format();
    const auto isBreak = [&](qsizetype p) { return text.at(p) == u'\n' || text.at(p) == u'\r'; };
    const qsizetype end = std::min(range.upperBound(), qsizetype(text.size()));
    // The opening fence and the blank lines after it lie before the content,
    // the closing fence (the last line) after it.
    qsizetype contentStart = end;
    for (qsizetype i = range.location + 1; i < end; ++i)
        if (!isBreak(i) && isBreak(i - 1)) {
            contentStart = i;
            break;
        }
    qsizetype contentEnd = contentStart;
    for (qsizetype i = end - 1; i > contentStart; --i)
        if (!isBreak(i) && isBreak(i - 1)) {
            contentEnd = i;
            break;
        }
    if (!codeTheme.isEmpty() && contentEnd > contentStart) {
        const QString language = node->fencedCodeInfo().value_or(QString()).trimmed();
        const QString code = text.mid(contentStart, contentEnd - contentStart);
        const CodeHighlighter::Lookup lookup =
            codeHighlighter().highlight(code, language.isEmpty() ? QStringLiteral("javascript") : language,
                                        [this, alive = std::weak_ptr<bool>(alive_), range] {
                                            const auto live = alive.lock();
                                            if (live && *live && textView_)
                                                refresh(range);
                                        });
        if (lookup.state == CodeHighlighter::State::highlighted) {
            const auto paint = [&](const CodeStyle& style, CMRange over, bool withBackground) {
                if (style.color)
                    s.addAttribute(A::foregroundColor, *style.color, over);
                if (withBackground && style.background)
                    s.addAttribute(A::backgroundColor, *style.background, over);
            };
            // The block's background is the style's; the theme's own is left out.
            paint(lookup.highlight.base, fromBounds(contentStart, contentEnd), false);
            for (const CodeHighlight::Run& run : lookup.highlight.runs) {
                const qsizetype from = std::clamp(contentStart + run.start, contentStart, contentEnd);
                const qsizetype to = std::clamp(from + run.length, from, contentEnd);
                if (to > from)
                    paint(run.style, fromBounds(from, to), true);
            }
        }
    }
    s.addAttribute(A::foregroundColor, format.controlForeground, fromBounds(range.location, contentStart));
    if (end > contentEnd)
        s.addAttribute(A::foregroundColor, format.controlForeground, fromBounds(contentEnd, end));
    ParagraphStyle paragraph = textView_->defaultParagraphStyle().value_or(ParagraphStyle{});
    paragraph.textBlocks.insert(paragraph.textBlocks.begin(),
                                CodeTextBlock{format.codeBlock, pass.style.editor().gutterSize});
    s.addAttribute(A::paragraphStyle, paragraph, range);
    if (format.codeBlock.foreground)
        s.addAttribute(A::foregroundColor, *format.codeBlock.foreground, range);
    QFont codeFont = currentFont(s, range.location);
    codeFont.setFamilies({codeFontFamily_});
    s.addAttribute(A::font, codeFont, range);
}

// --- Builders --------------------------------------------------------------

QString MarkdownFormatter::fontKey(double size, FontWeight weight, std::uint64_t traits) {
    QString sizeText = QString::number(size, 'g', 15);
    if (!sizeText.contains(u'.') && !sizeText.contains(u'e'))
        sizeText += QStringLiteral(".0");
    return QStringLiteral("%1-%2-%3").arg(sizeText).arg(int(weight)).arg(traits);
}

QFont MarkdownFormatter::font(const QFont& base, const EditorStyle::Font& change) {
    const double size = std::round(pointSize(base) * change.size * 20) / 20;
    const std::uint64_t traits = change.traits | traitsOf(base);
    const FontWeight weight = change.weight.value_or(weightOf(base));
    const FontParts parts{size, weight, traits};
    for (const auto& [known, made] : recentFonts_)
        if (known == parts)
            return made;
    const QString key = fontKey(size, weight, traits);
    if (const auto it = fontCache_.constFind(key); it != fontCache_.constEnd()) {
        recentFonts_.emplace_back(parts, *it);
        return *it;
    }
    // The base font's families are the cascade: every other script falls back alike.
    QFont made = base;
    made.setPointSizeF(size);
    made.setWeight(traits & boldTrait ? std::max(qtWeight(weight), QFont::Bold) : qtWeight(weight));
    made.setItalic(traits & italicTrait);
    fontCache_.insert(key, made);
    recentFonts_.emplace_back(parts, made);
    return made;
}

QFont MarkdownFormatter::makeFont(const QString& family, FontWeight weight, std::uint64_t traits,
                                  double size) {
    QFont made(family.isEmpty() ? QGuiApplication::font().family() : family);
    made.setPointSizeF(size);
    made.setWeight(traits & boldTrait ? std::max(qtWeight(weight), QFont::Bold) : qtWeight(weight));
    made.setItalic(traits & italicTrait);
    return made;
}

ParagraphStyle MarkdownFormatter::makeParagraphStyle(const QFont& font,
                                                     const EditorStyle::Paragraph& paragraph) const {
    const double gutter = style_ ? style_->editor().gutterSize : 0;
    ParagraphStyle made;
    made.firstLineHeadIndent = gutter;
    made.headIndent = gutter;
    made.tailIndent = -gutter;
    made.lineSpacing = paragraph.lineSpacing;
    made.lineHeightMultiple = paragraph.lineHeight;
    made.paragraphSpacing = paragraph.spacing;
    const auto known = std::find_if(tabIntervals_.begin(), tabIntervals_.end(),
                                    [&](const auto& entry) { return entry.first == font; });
    if (known != tabIntervals_.end()) {
        made.defaultTabInterval = known->second;
    } else {
        made.defaultTabInterval = spaceWidth(font, 4);
        tabIntervals_.emplace_back(font, made.defaultTabInterval);
    }
    return made;
}

CMRange MarkdownFormatter::trimTrailingLineBreaks(CMRange range, const QString& text) {
    while (range.length > 0 && range.upperBound() <= text.size() &&
           (text.at(range.upperBound() - 1) == u'\n' || text.at(range.upperBound() - 1) == u'\r'))
        --range.length;
    return range;
}

std::vector<CMRange> MarkdownFormatter::lineRuns(CMRange range, const QString& text) {
    std::vector<CMRange> runs;
    qsizetype start = -1;
    const qsizetype end = std::min(range.upperBound(), qsizetype(text.size()));
    for (qsizetype i = std::max<qsizetype>(range.location, 0); i <= end; ++i) {
        const bool lineEnd = i == end || text.at(i) == u'\n' || text.at(i) == u'\r';
        if (lineEnd && start >= 0) {
            runs.push_back(fromBounds(start, i));
            start = -1;
        } else if (!lineEnd && start < 0) {
            start = i;
        }
    }
    return runs;
}

void MarkdownFormatter::hideDelimiters(LvTextStorage& storage, CMRange range, qsizetype count) {
    if (2 * count >= range.length)
        return;
    const CMRange head{range.location, count};
    const CMRange tail{range.upperBound() - count, count};
    if (textView_ && textView_->hideControlCharacter()) {
        overlay(storage, std::make_shared<EmptyAttachmentCell>(0), head);
        overlay(storage, std::make_shared<EmptyAttachmentCell>(0), tail);
    } else if (style_) {
        storage.addAttribute(A::foregroundColor, style_->format().controlForeground, head);
        storage.addAttribute(A::foregroundColor, style_->format().controlForeground, tail);
    }
}

QFont MarkdownFormatter::currentFont(const LvTextStorage& storage, qsizetype at) const {
    // The stored font is the one read, unless a marked run takes another's.
    const TextAttributes* stored = storage.storedSetAt(at);
    if (!stored || !stored->contains(A::normalizedFont)) {
        const QFont* font = stored ? stored->font() : nullptr;
        return font ? *font : font_;
    }
    const TextAttributes attributes = storage.attributesAt(at);
    const QFont* font = attributes.font();
    return font ? *font : font_;
}

void MarkdownFormatter::overlay(LvTextStorage& storage, std::shared_ptr<const AttachmentCell> cell,
                                CMRange range) const {
    storage.addAttribute(A::overlayAttachment,
                         AttachmentRef{std::make_shared<NoteTextAttachment>(std::move(cell))}, range);
}

} // namespace lv
