#include "app/previewer/pdf/PDFHoverIndex.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/pdf/PDFPage.h"
#include "platform/pdf/PDFWorker.h"

#include <thread>

namespace lv {

namespace {

bool hoverable(const pdf::PDFAnnotation& annotation) {
    // A popup shows only through its note; links are the reader's own.
    const auto type = annotation.type();
    return type && *type != QLatin1String("Popup") && *type != QLatin1String("Link");
}

// Let go on a worker: 100,000 entries take the window a while to free.
void release(std::shared_ptr<const void> entries) {
    if (entries)
        dispatch::DispatchQueue::global().async(
            [entries = std::move(entries)]() mutable { entries.reset(); });
}

} // namespace

PDFHoverIndex::PDFHoverIndex(size_t workerFrom) : workerFrom_(workerFrom) {}

PDFHoverIndex::~PDFHoverIndex() {
    forgetAll();
}

std::shared_ptr<PDFHoverIndex::Entries> PDFHoverIndex::read(const pdf::PDFPage& page) {
    auto entries = std::make_shared<Entries>();
    size_t read = 0;
    for (pdf::PDFAnnotation& annotation : page.annotations()) {
        // Each call takes the document's lock: a worker that took it again
        // at once would keep the window waiting for it to the end.
        if (++read % 256 == 0)
            std::this_thread::yield();
        if (hoverable(annotation)) {
            const QRectF bounds = annotation.bounds().normalized();
            entries->push_back({bounds, std::move(annotation)});
        }
    }
    return entries;
}

std::optional<pdf::PDFAnnotation> PDFHoverIndex::topmost(const pdf::PDFDocument& document, int pageIndex,
                                                         const QPointF& point) {
    // A page being read is not touched: its reader holds the document often.
    if (reading_.count(pageIndex))
        return std::nullopt;
    std::shared_ptr<const Entries> entries;
    if (const auto found = pages_.find(pageIndex); found != pages_.end()) {
        entries = found->second;
    } else {
        const auto page = document.page(pageIndex);
        if (!page)
            return std::nullopt;
        if (page->annotationCount() >= workerFrom_) {
            startReading(*page);
            return std::nullopt;
        }
        entries = read(*page);
    }
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (it->bounds.contains(point))
            return it->annotation;
    return std::nullopt;
}

void PDFHoverIndex::startReading(const pdf::PDFPage& page) {
    if (!reading_.insert(page.index()).second)
        return;
    const std::weak_ptr<unsigned long long> generation = generation_;
    const unsigned long long asked = *generation_;
    // The index stays alive as long as its generation: the window owns both.
    dispatch::DispatchQueue::global().async(pdf::PDFWorker::tracked([this, generation, asked, page] {
        auto entries = read(page);
        dispatch::DispatchQueue::main().async(
            [this, generation, asked, index = page.index(), entries]() mutable {
                const auto current = generation.lock();
                if (!current || *current != asked) {
                    release(std::move(entries));
                    return;
                }
                reading_.erase(index);
                pages_[index] = std::move(entries);
            });
    }));
}

void PDFHoverIndex::forgetPage(int page) {
    ++*generation_;
    reading_.clear();
    if (const auto found = pages_.find(page); found != pages_.end()) {
        release(std::move(found->second));
        pages_.erase(found);
    }
}

void PDFHoverIndex::forgetAll() {
    ++*generation_;
    reading_.clear();
    for (auto& [index, entries] : pages_)
        release(std::move(entries));
    pages_.clear();
}

} // namespace lv
