#include "lib/text/markdown/CMDocument.h"
#include "lib/text/markdown/CMDocumentError.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// A document made from another without parsing the whole text must be the
// text's parse, node for node.
void checkEdited(const lv::CMDocument& doc, lv::CMRange range, const QString& replacement) {
    const auto made = doc.edited(range, replacement);
    if (!made)
        return;
    QString after = doc.content();
    after.replace(range.location, range.length, replacement);
    lv::CMDocument parsed(after);
    if (made->content() != after)
        abort();
    std::vector<std::pair<lv::CMNode::Ptr, lv::CMNode::Ptr>> pending{{made->node(), parsed.node()}};
    while (!pending.empty()) {
        const auto [m, p] = pending.back();
        pending.pop_back();
        if (!m != !p)
            abort();
        if (!m)
            continue;
        if (m->type() != p->type() || m->startOffset() != p->startOffset() ||
            m->endOffset() != p->endOffset() || m->literal() != p->literal())
            abort();
        pending.emplace_back(m->next(), p->next());
        pending.emplace_back(m->firstChild(), p->firstChild());
    }
}

} // namespace

// Parses the input with the note options and with sorted footnotes, and
// checks that every node's range lies inside the text; then a letter, a
// character the last byte names, and a deletion where the input's first byte
// points, each made without a whole parse where that is taken.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!text.isEmpty()) {
        const lv::CMDocument doc(text);
        const qsizetype at = size ? qsizetype(data[0]) * (text.size() + 1) / 256 : 0;
        checkEdited(doc, {at, 0}, QStringLiteral("x"));
        checkEdited(doc, {at, 0}, QString(QChar(u' ' + data[size - 1] % 95))); // printable ASCII
        checkEdited(doc, {text.size(), 0}, QStringLiteral("x"));
        if (at > 0)
            checkEdited(doc, {at - 1, 1}, QString());
    }
    for (auto options : {lv::CMDocumentOption::defaultOptions,
                         lv::CMDocumentOption::defaultOptions | lv::CMDocumentOption::optSortFootnote}) {
        lv::CMDocument doc(text, options);
        doc.node()->traverse(false, [&](const lv::CMNode::Ptr& node) {
            if (auto r = doc.contentNSRange(node)) {
                if (r->location < 0 || r->length < 0 || r->upperBound() > text.size())
                    abort();
            }
            doc.contentRange(node);
            return true;
        });
        doc.headingContentRanges();
        for (const auto& footnote : doc.footnotes())
            doc.footnoteContent(footnote);
        try {
            doc.renderHtml();
        } catch (const lv::CMDocumentError&) {
            // A render error is a legitimate answer; crashes and bad ranges are not.
        }
    }
    return 0;
}
