#include "lib/text/markdown/CMDocument.h"

#include "lib/util/GraphemeCut.h"

#include "lib/text/markdown/CMDocumentError.h"
#include "lib/text/markdown/CMSyntax.h"
#include "lib/text/markdown/CMTree.h"

extern "C" {
#include <cmark-gfm/cmark-gfm.h>
}

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>

namespace lv {

struct CMDocument::Graphemes {
    explicit Graphemes(const QString& text) : finder(QTextBoundaryFinder::Grapheme, text) {}
    QTextBoundaryFinder finder;
};

namespace {

// The library replaces NUL bytes while reading; doing it first keeps every
// byte offset pointing into the text we hold. U+FFFD is one UTF-16 unit, as
// NUL was, so UTF-16 positions are unchanged.
QByteArray parserInput(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0'))
        utf8.replace(QByteArrayView("\0", 1), QByteArrayView("\xEF\xBF\xBD"));
    return utf8;
}

bool isBlankUnit(QChar c) {
    return c == u'\n' || c == u'\r' || c == u' ' || c == u'\t';
}
bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

} // namespace

CMDocument::CMDocument(const QString& text, CMDocumentOption options, LibraryTree libraryTree)
    : content_(text), options_(options), utf8_(parserInput(text)) {
    const bool sortFootnotes =
        options.contains(CMDocumentOption::footnotes) && options.contains(CMDocumentOption::optSortFootnote);
    cmark_node* root = cm::parse(utf8_, options.libraryBits(), sortFootnotes);
    if (!root)
        throw CMDocumentError(CMDocumentError::Kind::parsingError);
    auto tree = std::make_unique<cm::CMTree>(root, utf8_, options.libraryBits(), sortFootnotes,
                                             libraryTree == LibraryTree::kept);
    node_ = std::make_shared<CMNode>(tree.get(), 0, nullptr);
    tree.release();
}

CMDocument::~CMDocument() = default;

qsizetype CMDocument::utf16At(qsizetype byteOffset) {
    if (!utf16Ready_) {
        utf16Ready_ = true;
        if (utf8_.size() != content_.size()) {
            utf16Offsets_.resize(size_t(utf8_.size()) + 1);
            int32_t units = 0;
            for (qsizetype i = 0; i < utf8_.size(); ++i) {
                utf16Offsets_[size_t(i)] = units;
                const auto c = static_cast<unsigned char>(utf8_[i]);
                if ((c & 0xC0) != 0x80) // a lead byte starts a code point
                    units += c >= 0xF0 ? 2 : 1;
            }
            utf16Offsets_.back() = units;
        }
    }
    if (utf16Offsets_.empty())
        return byteOffset;
    return utf16Offsets_[size_t(byteOffset)];
}

std::optional<std::pair<qsizetype, qsizetype>> CMDocument::utf16Bounds(const CMNode::Ptr& node) {
    const qsizetype count = utf8_.size();
    const qsizetype start = node->startOffset();
    const qsizetype end = std::min<qsizetype>(node->endOffset(), count);
    if (start > count || start < 0 || end < 0 || end < start)
        return std::nullopt;
    return std::pair{utf16At(start), utf16At(end)};
}

bool CMDocument::isGraphemeBoundary(qsizetype position) {
    if (position <= 0 || position >= content_.size())
        return true;
    if (!graphemes_)
        graphemes_ = std::make_unique<Graphemes>(content_);
    graphemes_->finder.setPosition(position);
    return graphemes_->finder.isAtBoundary();
}

std::optional<CMRange> CMDocument::contentNSRange(const CMNode::Ptr& node) {
    if (!node)
        return std::nullopt;
    if (node->nodeNSRange)
        return node->nodeNSRange;
    auto bounds = utf16Bounds(node);
    if (!bounds)
        return std::nullopt;
    node->nodeNSRange = CMRange{bounds->first, bounds->second - bounds->first};
    return node->nodeNSRange;
}

std::optional<CMIndexRange> CMDocument::contentRange(const CMNode::Ptr& node) {
    if (!node)
        return std::nullopt;
    if (node->nodeRange)
        return node->nodeRange;
    auto bounds = utf16Bounds(node);
    if (!bounds || !isGraphemeBoundary(bounds->first) || !isGraphemeBoundary(bounds->second))
        return std::nullopt;
    node->nodeRange = CMIndexRange{bounds->first, bounds->second};
    return node->nodeRange;
}

namespace {

// Both range forms walk the top-level blocks the same way: stop at the first
// block at or after the range's end, skip blocks without a range.
template <typename Bounds>
void visitTopLevel(const CMNode::Ptr& root, qsizetype lower, qsizetype upper, Bounds bounds,
                   const std::function<void(const CMNode::Ptr&)>& handler) {
    for (CMNode::Ptr child = root->firstChild(); child; child = child->next()) {
        auto r = bounds(child);
        if (!r)
            continue;
        if (r->first >= upper)
            break;
        if (lower < r->second)
            handler(child);
    }
}

} // namespace

void CMDocument::visitChildren(CMRange range, const std::function<void(const CMNode::Ptr&)>& handler) {
    visitTopLevel(
        node_, range.location, range.upperBound(),
        [this](const CMNode::Ptr& n) {
            auto r = contentNSRange(n);
            return r ? std::optional(std::pair{r->location, r->upperBound()}) : std::nullopt;
        },
        handler);
}

void CMDocument::visitChildren(CMIndexRange range, const std::function<void(const CMNode::Ptr&)>& handler) {
    visitTopLevel(
        node_, range.lower, range.upper,
        [this](const CMNode::Ptr& n) {
            auto r = contentRange(n);
            return r ? std::optional(std::pair{r->lower, r->upper}) : std::nullopt;
        },
        handler);
}

const std::vector<CMNode::Ptr>& CMDocument::footnotes() {
    if (!footnotes_) {
        // Definitions are blocks, so only blocks that hold blocks are entered,
        // and a handle is made only for what is kept: a long note has a
        // hundred thousand nodes, most of them inline.
        std::vector<CMNode::Ptr> found;
        const cm::CMTree& tree = *node_->tree_;
        std::vector<uint32_t> pending{node_->index_};
        while (!pending.empty()) {
            const uint32_t n = pending.back();
            pending.pop_back();
            const CMNodeType type(tree.node(n).type);
            if (n != node_->index_ && type == CMNodeType::footnoteDefinition)
                found.push_back(std::make_shared<CMNode>(node_->tree_, n, node_));
            if (type == CMNodeType::document || type == CMNodeType::blockQuote || type == CMNodeType::list ||
                type == CMNodeType::item || type == CMNodeType::customBlock ||
                type == CMNodeType::footnoteDefinition) {
                const size_t first = pending.size();
                for (uint32_t child = tree.node(n).firstChild; child != cm::CMTree::noNode;
                     child = tree.node(child).next)
                    pending.push_back(child);
                std::reverse(pending.begin() + qsizetype(first), pending.end());
            }
        }
        footnotes_ = std::move(found);
    }
    return *footnotes_;
}

// The marker "[^label]:" at the start of a definition's range, as the pattern
// ^[ \t]*(\[\^)([^\s]*)(\]:)[ \t]* matches it: the label runs to the last "]:"
// of the non-space run.
std::optional<std::pair<qsizetype, qsizetype>> CMDocument::footnoteMarker(const CMNode::Ptr& node) {
    auto range = contentNSRange(node);
    if (!range)
        return std::nullopt;
    const qsizetype end = range->upperBound();
    qsizetype i = range->location;
    while (i < end && isSpaceOrTab(content_[i]))
        ++i;
    if (i + 1 >= end || content_[i] != u'[' || content_[i + 1] != u'^')
        return std::nullopt;
    qsizetype runEnd = i + 2;
    while (runEnd < end && !content_[runEnd].isSpace())
        ++runEnd;
    qsizetype close = -1;
    for (qsizetype k = runEnd - 2; k >= i + 2; --k) {
        if (content_[k] == u']' && content_[k + 1] == u':') {
            close = k;
            break;
        }
    }
    if (close < 0)
        return std::nullopt;
    qsizetype after = close + 2;
    while (after < end && isSpaceOrTab(content_[after]))
        ++after;
    return std::pair{after, end};
}

std::optional<CMRange> CMDocument::footnoteContentRange(const CMNode::Ptr& node) {
    auto marker = footnoteMarker(node);
    if (!marker)
        return std::nullopt;
    return CMRange{marker->first, marker->second - marker->first};
}

std::optional<QString> CMDocument::footnoteContent(const CMNode::Ptr& node) {
    auto marker = footnoteMarker(node);
    if (!marker)
        return std::nullopt;
    return content_.mid(marker->first, marker->second - marker->first).trimmed();
}

const QHash<QString, CMRange>& CMDocument::headingContentRanges() {
    if (headingRanges_)
        return *headingRanges_;
    QHash<QString, CMRange> ranges;
    const QString& text = content_;
    auto it = node_->iterator();
    if (it) {
        it->enumerate([&](const CMNode::Ptr& n, CMEventType ev) {
            if (ev != CMEventType::enter || n->type() != CMNodeType::heading)
                return false;
            auto r = contentNSRange(n);
            if (!r)
                return false;
            qsizetype s = r->location;
            qsizetype e = r->upperBound() - 1;
            while (s < e && isBlankUnit(text[s]))
                ++s;
            if (s >= e)
                return false;
            while (s < e && isBlankUnit(text[e]))
                --e;
            if (s >= e)
                return false;
            while (s < e && text[s] == u'#')
                ++s;
            if (s >= e)
                return false;
            while (s < e && isSpaceOrTab(text[s]))
                ++s;
            if (s >= e)
                return false;
            qsizetype i = e;
            qsizetype k = e;
            while (k > s && text[k] == u'#')
                --k;
            if (k <= s)
                return false;
            i = text[k] == u'\\' ? e : k;
            if (s >= i)
                return false;
            qsizetype j = i;
            while (j > s && isSpaceOrTab(text[j]))
                --j;
            if (j <= s)
                return false;
            const qsizetype titleEnd = j != i ? j : e;
            if (titleEnd <= s)
                return false;
            const qsizetype upper = std::min(titleEnd + 1, text.size());
            QString key = text.mid(s, upper - s);
            key.remove(u' ');
            ranges.insert(key.toLower(), CMRange{s, upper - s});
            return false;
        });
    }
    headingRanges_ = std::move(ranges);
    return *headingRanges_;
}

QString CMDocument::dump(const CMNode::Ptr& start) {
    QString out;
    const auto visit = [&](const CMNode::Ptr& n, int depth) {
        QString line = depth == 0 ? QString() : QStringLiteral("|") + QString(depth, u'-');
        line += QStringLiteral("[%1|U:%2-%3|")
                    .arg(n->type().debugDescription())
                    .arg(n->startOffset())
                    .arg(n->endOffset());
        auto r = contentRange(n) ? contentNSRange(n) : std::nullopt;
        if (!r) {
            line += QStringLiteral("NS:INVALID] ") + QString(30, u'x');
        } else {
            QString source =
                n->type() == CMNodeType::document ? QString() : content_.mid(r->location, r->length);
            source.replace(u'\n', QStringLiteral("⏎"));
            line += QStringLiteral("NS:%1-%2] [%3]").arg(r->location).arg(r->upperBound()).arg(source);
            auto literal = n->literal();
            if (!literal || literal->isEmpty())
                literal = n->stringContent();
            if (literal && !literal->isEmpty()) {
                QString shown = *literal;
                shown.replace(u'\n', QStringLiteral("⏎"));
                line += u'\n' + QString(line.size() + 2, u' ') + shown;
            }
        }
        out += line + u'\n';
    };
    // A stack, not recursion: nesting can run hundreds of thousands deep.
    std::vector<std::pair<CMNode::Ptr, int>> pending{{start ? start : node_, 0}};
    while (!pending.empty()) {
        auto [n, depth] = std::move(pending.back());
        pending.pop_back();
        visit(n, depth);
        const size_t first = pending.size();
        for (CMNode::Ptr child = n->firstChild(); child; child = child->next())
            pending.emplace_back(child, depth + 2);
        std::reverse(pending.begin() + qsizetype(first), pending.end());
    }
    fputs(out.toUtf8().constData(), stdout);
    return out;
}

std::pair<QString, QString> CMDocument::createExcerpt(const QString& markdown) {
    constexpr qsizetype maxLength = 80;
    const auto plainLine = [](const QString& line) {
        try {
            CMDocument doc(line, CMDocumentOption::defaultOptions, LibraryTree::kept);
            return doc.renderPlainText(0x7fffffff).trimmed();
        } catch (const std::exception&) {
            return QString();
        }
    };
    QString header, excerpt;
    bool haveHeader = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, markdown);
    qsizetype lineStart = 0;
    qsizetype pos = 0;
    while (pos < markdown.size()) {
        qsizetype next = finder.toNextBoundary();
        if (next < 0)
            next = markdown.size();
        const bool lineEnd = (next - pos == 1 && (markdown[pos] == u'\n' || markdown[pos] == u'\r')) ||
                             next >= markdown.size();
        pos = next;
        if (!lineEnd)
            continue;
        const QString text = plainLine(markdown.mid(lineStart, pos - lineStart));
        lineStart = pos;
        if (text.isEmpty())
            continue;
        if (!haveHeader) {
            header = text;
            haveHeader = true;
        } else {
            excerpt = text;
            break;
        }
    }
    return {prefixAtGraphemeBoundary(header, maxLength), prefixAtGraphemeBoundary(excerpt, maxLength)};
}

} // namespace lv
