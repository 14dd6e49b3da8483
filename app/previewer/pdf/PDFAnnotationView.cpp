/*
 * Keeps a list of the open document's annotations by reading pages on a worker and showing the
 * result on the main thread. Requests only set wholePending_ or add to pagesPending_; readNext
 * turns them into one read at a time and is called again when an answer has been shown. The flags,
 * the pending pages and data_ are touched on the main thread only, while the worker works on its
 * own list of pages and fills a separate result. A generation number ties each answer to the
 * document it was read from. Reads that take too long or find too many marks end in a hint in
 * place of the list.
 */
#include "app/previewer/pdf/PDFAnnotationView.h"

#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/ContentExtractor.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFWorker.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

PDFAnnotationView::PDFAnnotationView(QWidget* parent)
    : QWidget(parent), hint_(new QLabel(localizedString(QStringLiteral("filedisplay.empty.anno")), this)),
      coordinator_(new AnnotationListCoordinator(nullptr, this)) {
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    // 15 points below the top; only one of the hint and the list shows.
    hint_->setContentsMargins(0, 15, 0, 0);
    coordinator_->setAction([this](const FTAnnotation* annotation) {
        if (annotation)
            goTo(*annotation);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hint_, 1);
    layout->addWidget(coordinator_->scrollView(), 1);
    // With no document set yet, this shows the empty hint and hides the list.
    reloadAnnotations();
}

PDFAnnotationView::~PDFAnnotationView() = default;

std::chrono::milliseconds& PDFAnnotationView::readingBound() {
    // As long as the library's own reading of a file's annotations may take.
    static std::chrono::milliseconds bound = ContentExtractor::maxAnnotationReading;
    return bound;
}

void PDFAnnotationView::setPdfDocument(LvPDFDocument* document) {
    QObject::disconnect(updates_);
    document_ = document;
    // Only this document's notices count.
    if (document)
        updates_ = connect(document, &LvPDFDocument::PDFAnnotationUpdated, this,
                           qOverload<int>(&PDFAnnotationView::reloadAnnotations));
    // A read still running for the earlier document will find another number and return before it
    // touches any state. That is why reading_ has to be cleared here: its answer no longer does
    // it, and readNext would refuse to start.
    ++documentGeneration_;
    reading_ = false;
    pagesPending_.clear();
    // Neither the last document's cards nor the hint until this one is read.
    data_.reset();
    hint_->hide();
    coordinator_->scrollView()->hide();
    coordinator_->update({}, true, false);
    reloadAnnotations();
}

void PDFAnnotationView::showData(std::shared_ptr<const AnnotationData> data, std::optional<int> page) {
    data_ = std::move(data);
    if (data_) {
        hint_->hide();
        coordinator_->scrollView()->show();
        // The single-page update is used only when a page is given and the coordinator shows
        // titles; otherwise all cards are rebuilt.
        if (page && coordinator_->showTitle())
            coordinator_->updatePage({data_}, *page);
        else
            coordinator_->update({data_}, true, false);
        return;
    }
    hint_->setText(localizedString(QStringLiteral("filedisplay.empty.anno")));
    hint_->show();
    coordinator_->scrollView()->hide();
    coordinator_->update({}, true, false);
}

void PDFAnnotationView::showTooMany() {
    // showData sets the usual empty text, so the other text must follow it. It also leaves data_
    // null, so a later page notice with no read running asks for the whole document again.
    showData(nullptr);
    hint_->setText(localizedString(QStringLiteral("filedisplay.anno.tooMany")));
}

void PDFAnnotationView::reloadAnnotations() {
    if (!document_) {
        wholePending_ = false;
        pagesPending_.clear();
        showData(nullptr);
        return;
    }
    wholePending_ = true;
    // The whole read covers these pages, so reading them separately would be wasted.
    pagesPending_.clear();
    readNext();
}

void PDFAnnotationView::reloadAnnotations(int pageIndex) {
    if (!document_)
        return;
    // Without a list, or with a whole read to come, the whole document is read.
    if (!data_ && !reading_) {
        reloadAnnotations();
        return;
    }
    // The whole read has not taken its pages yet, so it will see this change too.
    if (wholePending_)
        return;
    pagesPending_.insert(pageIndex);
    readNext();
}

void PDFAnnotationView::readNext() {
    if (reading_ || !document_ || (!wholePending_ && pagesPending_.empty()))
        return;
    // Pages are taken here, on the main thread; their reading holds the
    // document's lock one call at a time.
    const bool whole = std::exchange(wholePending_, false);
    std::vector<pdf::PDFPage> pages;
    if (whole) {
        pagesPending_.clear();
        for (int i = 0, count = document_->pageCount(); i < count; ++i)
            if (auto page = document_->page(i))
                pages.push_back(std::move(*page));
    } else {
        for (const int index : std::exchange(pagesPending_, {}))
            if (auto page = document_->page(index))
                pages.push_back(std::move(*page));
    }
    reading_ = true;
    struct Read {
        std::vector<std::pair<int, std::vector<FTAnnotation>>> pages;
        bool timedOut = false;
    };
    // One deadline covers all pages of the read, and time spent waiting for a worker counts as
    // well.
    const auto deadline = std::chrono::steady_clock::now() + readingBound();
    const quint64 generation = documentGeneration_;
    // The view may be deleted while the worker runs; the pointer is looked at only back on the
    // main thread.
    QPointer<PDFAnnotationView> self(this);
    dispatch::DispatchQueue::global().async(
        pdf::PDFWorker::tracked([self, pages = std::move(pages), whole, deadline, generation] {
            // Shared so that the records pass from the worker to the main thread, and later back
            // to a worker, without being copied.
            auto read = std::make_shared<Read>();
            try {
                for (const pdf::PDFPage& page : pages)
                    read->pages.emplace_back(page.index(), getParsedAnnotations(page, deadline));
            } catch (const AnnotationTimeout&) {
                // A timeout gives up the whole read: pages already parsed are not shown.
                read->timedOut = true;
            }
            dispatch::DispatchQueue::main().async([self, read, whole, generation]() mutable {
                if (!self || generation != self->documentGeneration_)
                    return;
                self->reading_ = false;
                if (read->timedOut) {
                    // Pending requests are dropped too, as starting them now could run into the
                    // same bound again.
                    self->pagesPending_.clear();
                    self->wholePending_ = false;
                    self->showTooMany();
                    return;
                }
                // Counted before anything is made of them: making the data
                // of 100,000 records alone would keep the window.
                const auto listed = [](const std::vector<FTAnnotation>& records) {
                    return size_t(std::count_if(records.begin(), records.end(), [](const FTAnnotation& a) {
                        return !AnnotationData::isShapeType(a.type);
                    }));
                };
                // For a page read, the page's old marks are taken off the current total and its
                // new ones added: 1,990 listed, 5 old and 20 new make 2,005, which is over the
                // limit of 2,000. The std::min keeps the unsigned count from wrapping below zero.
                size_t count = 0;
                if (!whole && self->data_)
                    count = self->data_->annotations().size();
                for (const auto& [index, records] : read->pages) {
                    if (!whole && self->data_)
                        count -= std::min(count, self->data_->pageAnnotations(index).size());
                    count += listed(records);
                }
                if (count > maxListedMarks) {
                    self->showTooMany();
                } else if (whole) {
                    std::vector<FTAnnotation> records;
                    for (auto& [index, page] : read->pages)
                        records.insert(records.end(), std::make_move_iterator(page.begin()),
                                       std::make_move_iterator(page.end()));
                    // Records are numbered across the document: after three on the first page, the
                    // second page starts at 3.
                    for (size_t i = 0; i < records.size(); ++i)
                        records[i].index = qint64(i);
                    self->showData(AnnotationData::make(std::nullopt, records, false));
                } else {
                    // Only the page's records are copied; the others are shared.
                    for (const auto& [index, records] : read->pages)
                        self->showData(self->data_ ? self->data_->withPage(index, records, false)
                                                   : AnnotationData::make(std::nullopt, records, false),
                                       index);
                }
                // 100,000 records are let go on a worker, not here.
                dispatch::DispatchQueue::global().async([read = std::move(read)]() mutable { read.reset(); });
                // Starts what was asked for during this read; with nothing pending it returns at
                // once.
                self->readNext();
            });
        }));
}

void PDFAnnotationView::goTo(const FTAnnotation& record) {
    if (!document_ || !pdfView_)
        return;
    // A card holds a record, not the annotation itself, so it is looked up in the document first.
    // When none is found the page view stays where it is.
    if (const auto annotation = pdfAnnotation(record, document_))
        go(pdfView_->layout(), *annotation);
}

} // namespace lv
