// A PDF's annotations as the index reads them, each input bounded in time as
// the extractor bounds one file.
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/pdf/PDFDocument.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv::pdf::PDFDocument document;
    if (!document.load(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    try {
        (void)lv::getParsedAnnotations(document, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    } catch (const lv::AnnotationTimeout&) {
    }
    return 0;
}
