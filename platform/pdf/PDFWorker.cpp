#include "platform/pdf/PDFWorker.h"

#include "platform/dispatch/DispatchQueue.h"

#include <poppler/qt6/poppler-link.h>
#include <poppler/qt6/poppler-qt6.h>

#include <atomic>
#include <mutex>

namespace lv::pdf {

namespace {

// Pages searched in one worker job: renders asked for meanwhile run between
// the chunks instead of after the whole document.
constexpr int findChunk = 8;

} // namespace

namespace {

std::atomic<int> jobsInFlight{0};

} // namespace

int PDFWorker::jobsInFlight() {
    return lv::pdf::jobsInFlight.load();
}

std::function<void()> PDFWorker::tracked(std::function<void()> job) {
    ++lv::pdf::jobsInFlight;
    return [job = std::move(job)]() mutable {
        job();
        job = nullptr; // the captures, a document among them, go before the count drops
        --lv::pdf::jobsInFlight;
    };
}

struct PDFWorker::Shared : std::enable_shared_from_this<Shared> {
    dispatch::DispatchQueue queue{QStringLiteral("lorvane.pdf.worker")};
    QString path;
    std::vector<PDFView::PageGeometry> pages;
    // Touched on the worker queue only.
    std::unique_ptr<Poppler::Document> document;
    // Main thread only: false once the owner is gone.
    bool alive = true;
    std::atomic<bool> closing{false};
    std::atomic<quint64> findGeneration{0};
    bool finding = false;
    std::mutex wantedMutex;
    std::set<int> wanted;

    // Runs `job` on the worker while the owner lives. The job holds the
    // document only while it runs: the last one to let it go frees it, and
    // the count of jobs in flight drops only after that.
    void post(std::function<void(const std::shared_ptr<Shared>&)> job) {
        ++lv::pdf::jobsInFlight;
        std::weak_ptr<Shared> weak = weak_from_this();
        queue.async([weak, job = std::move(job)] {
            if (auto shared = weak.lock())
                job(shared);
            --lv::pdf::jobsInFlight;
        });
    }

    // Runs `job` on the main thread while the owner lives.
    static void deliver(const std::weak_ptr<Shared>& weak, std::function<void()> job) {
        dispatch::DispatchQueue::main().async([weak, job = std::move(job)] {
            if (auto shared = weak.lock(); shared && shared->alive)
                job();
        });
    }

    std::optional<PDFDestination> destinationOf(const Poppler::LinkDestination& target) const {
        const int index = target.pageNumber() - 1;
        if (index < 0 || index >= int(pages.size()))
            return std::nullopt;
        PDFDestination out{index, std::nullopt};
        const PDFView::PageGeometry& page = pages[size_t(index)];
        if (target.isChangeLeft() || target.isChangeTop()) {
            // Poppler gives fractions of the upright page.
            const QSizeF shown = page.displaySize();
            const QPointF point(target.isChangeLeft() ? target.left() * shown.width() : 0,
                                target.isChangeTop() ? target.top() * shown.height() : 0);
            out.point = PDFView::pagePoint(point, page);
        }
        return out;
    }

    std::optional<PDFOutline> readOutline() const {
        if (!document || document->isLocked())
            return std::nullopt;
        const QVector<Poppler::OutlineItem> items = document->outline();
        if (items.isEmpty())
            return std::nullopt;
        PDFOutline root;
        for (const Poppler::OutlineItem& item : items)
            root.children.push_back(outlineOf(item));
        return root;
    }

    PDFOutline outlineOf(const Poppler::OutlineItem& item) const {
        PDFOutline out;
        out.label = item.name();
        out.isOpen = item.isOpen();
        if (const auto target = item.destination())
            out.destination = destinationOf(*target);
        if (!item.uri().isEmpty())
            out.url = QUrl(item.uri());
        for (const Poppler::OutlineItem& child : item.children())
            out.children.push_back(outlineOf(child));
        return out;
    }
};

PDFWorker::PDFWorker(const QString& path, std::vector<PDFView::PageGeometry> pages)
    : shared_(std::make_shared<Shared>()) {
    shared_->path = path;
    shared_->pages = std::move(pages);
}

PDFWorker::~PDFWorker() {
    shared_->alive = false;
    shared_->closing = true;
    ++shared_->findGeneration;
}

void PDFWorker::open(std::function<void(Opened)> done, const QByteArray& password) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, done = std::move(done), password](const std::shared_ptr<Shared>& shared) {
        Opened out;
        if (!shared->document)
            shared->document = Poppler::Document::load(shared->path);
        Poppler::Document* document = shared->document.get();
        if (document && document->isLocked() && !password.isEmpty())
            document->unlock(password, password);
        if (document && !document->isLocked()) {
            document->setRenderHint(Poppler::Document::Antialiasing);
            document->setRenderHint(Poppler::Document::TextAntialiasing);
            out.ok = true;
            if (!shared->pages.empty())
                out.outline = shared->readOutline();
        }
        out.locked = document && document->isLocked();
        Shared::deliver(weak, [done, out] { done(out); });
    });
}

void PDFWorker::outline(std::function<void(std::optional<PDFOutline>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        Shared::deliver(weak, [done, outline = shared->readOutline()] { done(outline); });
    });
}

void PDFWorker::reload(QByteArray data, std::function<void(bool)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post(
        [weak, data = std::move(data), done = std::move(done)](const std::shared_ptr<Shared>& shared) {
            std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
            const bool ok = document && !document->isLocked();
            if (ok) {
                document->setRenderHint(Poppler::Document::Antialiasing);
                document->setRenderHint(Poppler::Document::TextAntialiasing);
                shared->document = std::move(document);
            }
            if (done)
                Shared::deliver(weak, [done, ok] { done(ok); });
        });
}

void PDFWorker::setPages(std::vector<PDFView::PageGeometry> pages) {
    // The queue is serial: jobs asked for before see the old pages, later ones the new.
    shared_->post([pages = std::move(pages)](const std::shared_ptr<Shared>& shared) mutable {
        shared->pages = std::move(pages);
    });
}

void PDFWorker::setWantedPages(std::set<int> pages) {
    std::lock_guard lock(shared_->wantedMutex);
    shared_->wanted = std::move(pages);
}

void PDFWorker::render(int page, double pixelsPerPoint, bool onlyWhileWanted,
                       std::function<void(QImage)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, page, pixelsPerPoint, onlyWhileWanted,
                   done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        QImage image;
        bool wanted = !shared->closing;
        if (wanted && onlyWhileWanted) {
            std::lock_guard lock(shared->wantedMutex);
            wanted = shared->wanted.count(page) > 0;
        }
        if (wanted && shared->document && !shared->document->isLocked()) {
            if (const std::unique_ptr<Poppler::Page> p = shared->document->page(page))
                image = p->renderToImage(72 * pixelsPerPoint, 72 * pixelsPerPoint);
        }
        Shared::deliver(weak, [done, image = std::move(image)] { done(image); });
    });
}

void PDFWorker::links(int page, std::function<void(std::vector<PDFLink>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, page, done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        std::vector<PDFLink> out;
        if (shared->document && !shared->document->isLocked() && page >= 0 &&
            page < int(shared->pages.size())) {
            const PDFView::PageGeometry& geometry = shared->pages[size_t(page)];
            const QSizeF shown = geometry.displaySize();
            if (const std::unique_ptr<Poppler::Page> p = shared->document->page(page)) {
                for (const std::unique_ptr<Poppler::Link>& link : p->links()) {
                    const QRectF area = link->linkArea().normalized();
                    PDFLink entry;
                    entry.bounds = PDFView::pageRectFromShown(
                        QRectF(area.left() * shown.width(), area.top() * shown.height(),
                               area.width() * shown.width(), area.height() * shown.height()),
                        geometry);
                    switch (link->linkType()) {
                    case Poppler::Link::Goto: {
                        const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
                        if (go.isExternal())
                            continue;
                        entry.kind = PDFLink::Kind::goTo;
                        entry.destination = shared->destinationOf(go.destination());
                        break;
                    }
                    case Poppler::Link::Browse:
                        entry.kind = PDFLink::Kind::url;
                        entry.url = QUrl(static_cast<const Poppler::LinkBrowse&>(*link).url());
                        break;
                    case Poppler::Link::Execute:
                        entry.kind = PDFLink::Kind::launch;
                        break;
                    default:
                        entry.kind = PDFLink::Kind::other;
                        break;
                    }
                    out.push_back(std::move(entry));
                }
            }
        }
        Shared::deliver(weak, [done, out = std::move(out)] { done(out); });
    });
}

void PDFWorker::find(const QString& text, FindHandler handler) {
    const quint64 generation = ++shared_->findGeneration;
    shared_->finding = true;
    std::weak_ptr<Shared> weak = shared_;
    const auto current = [weak, generation] {
        const auto shared = weak.lock();
        return shared && shared->findGeneration == generation;
    };
    auto h = std::make_shared<FindHandler>(std::move(handler));
    // Each delivery checks on the main thread that its find is still the current one.
    Shared::deliver(weak, [h, current] {
        if (current() && h->begin)
            h->begin();
    });
    struct Step {
        static void run(const std::shared_ptr<Shared>& shared, const std::weak_ptr<Shared>& weak,
                        const std::shared_ptr<FindHandler>& h, quint64 generation, const QString& text,
                        int from) {
            const auto current = [weak, generation] {
                const auto s = weak.lock();
                return s && s->findGeneration == generation;
            };
            if (shared->findGeneration != generation || shared->closing)
                return;
            const int count =
                shared->document && !shared->document->isLocked() ? shared->document->numPages() : 0;
            const int to = std::min(count, from + findChunk);
            std::vector<PDFPageSelection> found;
            for (int i = from; i < to && shared->findGeneration == generation; ++i) {
                const std::unique_ptr<Poppler::Page> page = shared->document->page(i);
                if (!page || i >= int(shared->pages.size()))
                    continue;
                const auto flags = Poppler::Page::IgnoreCase | Poppler::Page::IgnoreDiacritics;
                for (const QRectF& rect : page->search(text, flags)) {
                    const QRectF bounds = PDFView::pageRectFromShown(rect, shared->pages[size_t(i)]);
                    found.push_back({i, PDFSelection{text, bounds, 1, {bounds}}, {bounds}});
                }
            }
            if (!found.empty())
                Shared::deliver(weak, [h, current, found = std::move(found)] {
                    if (current() && h->matches)
                        h->matches(found);
                });
            if (to < count) {
                shared->post([weak, h, generation, text, to](const std::shared_ptr<Shared>& next) {
                    run(next, weak, h, generation, text, to);
                });
                return;
            }
            Shared::deliver(weak, [h, current, weak] {
                if (!current())
                    return;
                if (const auto s = weak.lock())
                    s->finding = false;
                if (h->end)
                    h->end();
            });
        }
    };
    shared_->post([weak, h, generation, text](const std::shared_ptr<Shared>& shared) {
        Step::run(shared, weak, h, generation, text, 0);
    });
}

void PDFWorker::cancelFind() {
    ++shared_->findGeneration;
    shared_->finding = false;
}

bool PDFWorker::isFinding() const {
    return shared_->finding;
}

} // namespace lv::pdf
