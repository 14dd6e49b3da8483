#include "lib/text/markdown/CMDocument.h"
#include "lib/text/markdown/CMDocumentError.h"

#include <cstdint>
#include <cstdlib>

// Parses the input with the note options and with sorted footnotes, and
// checks that every node's range lies inside the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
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
