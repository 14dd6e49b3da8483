#pragma once

#include "platform/pdf/PDFAnnotation.h"

#include <QPointF>
#include <QRectF>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lv {

namespace pdf {
class PDFDocument;
class PDFPage;
} // namespace pdf

// The annotation under the pointer. A page of many annotations is read once
// on a worker and its list kept until the page changes: reading 100,000 at
// every move kept the window 200 ms a move. Until that list arrives the
// pointer finds nothing on the page, as while a save runs.
class PDFHoverIndex {
public:
    static constexpr size_t readOnWorkerFrom = 1000;

    explicit PDFHoverIndex(size_t workerFrom = readOnWorkerFrom);
    ~PDFHoverIndex();
    PDFHoverIndex(const PDFHoverIndex&) = delete;
    PDFHoverIndex& operator=(const PDFHoverIndex&) = delete;

    // The last annotation in the page's list whose bounds hold the page
    // point; popups and links are not hovered.
    std::optional<pdf::PDFAnnotation> topmost(const pdf::PDFDocument& document, int page,
                                              const QPointF& point);
    // After an edit of the page, and for another document.
    void forgetPage(int page);
    void forgetAll();
    bool isReading() const { return !reading_.empty(); }

private:
    struct Entry {
        QRectF bounds;
        pdf::PDFAnnotation annotation;
    };
    using Entries = std::vector<Entry>;
    static std::shared_ptr<Entries> read(const pdf::PDFPage& page);
    void startReading(const pdf::PDFPage& page);

    size_t workerFrom_;
    std::map<int, std::shared_ptr<const Entries>> pages_;
    std::set<int> reading_;
    // Answers for a page read before it changed are dropped.
    std::shared_ptr<unsigned long long> generation_ = std::make_shared<unsigned long long>(0);
};

} // namespace lv
