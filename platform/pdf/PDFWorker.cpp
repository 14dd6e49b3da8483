/*
 * Runs Poppler away from the main thread: work on the document becomes a job on one serial queue,
 * and its result is handed back on the main thread while the owner still lives. Jobs reach the
 * document and the page geometry through a shared state, which a running job keeps alive after the
 * owner is gone. A document has to be loaded first, by opening or reloading, or the other requests
 * come back empty. Results are given in page space, so links, annotations, outline targets and
 * matches also need the page geometry. Annotation edits compare wanted with listed states and
 * report false when the caller has to reload.
 */
#include "platform/pdf/PDFWorker.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFAnnotation.h"

#include <poppler/qt6/poppler-annotation.h>
#include <poppler/qt6/poppler-link.h>
#include <poppler/qt6/poppler-qt6.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace lv::pdf {

namespace {

// Pages searched in one worker job: renders asked for meanwhile run between
// the chunks instead of after the whole document.
constexpr int findChunk = 8;

} // namespace

namespace {

// One count for all workers together, atomic because jobs are counted in and out on different
// threads.
std::atomic<int> jobsInFlight{0};

} // namespace

// Covers jobs waiting as well as running. Callbacks handed to the main thread are not counted, so
// zero does not mean that every result has been delivered.
int PDFWorker::jobsInFlight() {
    // Qualified because the plain name would find this member function before the counter.
    return lv::pdf::jobsInFlight.load();
}

// Counts the job from the moment it is wrapped, not from when it starts. The returned function has
// to be run exactly once: if it is dropped the count never falls, and a second run would call an
// emptied std::function, which throws.
std::function<void()> PDFWorker::tracked(std::function<void()> job) {
    ++lv::pdf::jobsInFlight;
    return [job = std::move(job)]() mutable {
        job();
        job = nullptr; // the captures, a document among them, go before the count drops
        --lv::pdf::jobsInFlight;
    };
}

namespace {

using State = PDFWorker::AnnotationState;

// Drawn by the reader as its own, or shown through their notes.
bool drawnAsAnnotation(const QString& type) {
    // These three are left out on both sides, here and in annotationStates(), so that the file's
    // list and Poppler's list can be compared one to one.
    return type != QLatin1String("Link") && type != QLatin1String("Popup") && type != QLatin1String("Widget");
}

// Poppler lists polygons and polylines alike.
QString comparableType(const QString& type) {
    // typeOf() can only answer PolyLine for either shape, so a Polygon read from the file has to
    // be folded into it before types are compared.
    return type == QLatin1String("Polygon") ? QStringLiteral("PolyLine") : type;
}

// The highlight kinds by their subtypes.
const std::pair<const char*, Poppler::HighlightAnnotation::HighlightType> highlightKinds[] = {
    {"Highlight", Poppler::HighlightAnnotation::Highlight},
    {"Squiggly", Poppler::HighlightAnnotation::Squiggly},
    {"Underline", Poppler::HighlightAnnotation::Underline},
    {"StrikeOut", Poppler::HighlightAnnotation::StrikeOut},
};

// Subtypes Poppler lists under one class each.
const std::pair<Poppler::Annotation::SubType, const char*> plainTypes[] = {
    {Poppler::Annotation::AStamp, "Stamp"},   {Poppler::Annotation::AInk, "Ink"},
    {Poppler::Annotation::ACaret, "Caret"},   {Poppler::Annotation::AFileAttachment, "FileAttachment"},
    {Poppler::Annotation::ASound, "Sound"},   {Poppler::Annotation::AMovie, "Movie"},
    {Poppler::Annotation::AScreen, "Screen"}, {Poppler::Annotation::ARichMedia, "RichMedia"},
};

// Turns Poppler's class and its inner kind back into the file's subtype name. None means a subtype
// this worker does not handle; drawnAnnotations() drops those before they are compared.
std::optional<QString> typeOf(const Poppler::Annotation& annotation) {
    switch (annotation.subType()) {
    case Poppler::Annotation::AText:
        // One Poppler class covers both subtypes: linked text is a note with an icon, in-place
        // text is written on the page itself.
        return static_cast<const Poppler::TextAnnotation&>(annotation).textType() ==
                       Poppler::TextAnnotation::Linked
                   ? QStringLiteral("Text")
                   : QStringLiteral("FreeText");
    case Poppler::Annotation::AHighlight: {
        const auto kind = static_cast<const Poppler::HighlightAnnotation&>(annotation).highlightType();
        for (const auto& [name, value] : highlightKinds)
            if (value == kind)
                return QString::fromLatin1(name);
        return std::nullopt;
    }
    case Poppler::Annotation::ALine:
        return static_cast<const Poppler::LineAnnotation&>(annotation).lineType() ==
                       Poppler::LineAnnotation::StraightLine
                   ? QStringLiteral("Line")
                   : QStringLiteral("PolyLine");
    case Poppler::Annotation::AGeom:
        return static_cast<const Poppler::GeomAnnotation&>(annotation).geomType() ==
                       Poppler::GeomAnnotation::InscribedSquare
                   ? QStringLiteral("Square")
                   : QStringLiteral("Circle");
    default:
        for (const auto& [subtype, name] : plainTypes)
            if (subtype == annotation.subType())
                return QString::fromLatin1(name);
        return std::nullopt;
    }
}

// The reverse lookup of typeOf() for text markup. It also serves as the test for whether a subtype
// is text markup at all, and so has quadrilaterals.
std::optional<Poppler::HighlightAnnotation::HighlightType> highlightTypeOf(const QString& type) {
    for (const auto& [name, value] : highlightKinds)
        if (type == QLatin1String(name))
            return value;
    return std::nullopt;
}

// Poppler gives a quadrilateral's last two corners swapped against the
// file's order, and takes them so.
constexpr int quadOrder[4] = {0, 1, 3, 2};

// Poppler's annotation coordinates: fractions of the page as it shows.
struct Normaliser {
    // Has to be declared before size, whose initialiser reads it; members are initialised in order
    // of declaration.
    PDFView::PageGeometry page;
    QSizeF size = page.displaySize();
    // Page space to fractions: first turned to the upright page in points, then divided by its
    // shown size. On an upright page shown 600 by 800, a shown point (150, 200) becomes (0.25,
    // 0.25).
    QPointF toPoppler(const QPointF& point) const {
        const QPointF shown = PDFView::shownPoint(point, page);
        return {shown.x() / size.width(), shown.y() / size.height()};
    }
    QPointF fromPoppler(const QPointF& point) const {
        return PDFView::pagePoint(QPointF(point.x() * size.width(), point.y() * size.height()), page);
    }
    // Only two opposite corners are converted. A turn or a flipped y axis can make the first
    // corner the larger one, so the result is normalised to keep width and height positive.
    QRectF toPoppler(const QRectF& rect) const {
        return QRectF(toPoppler(rect.topLeft()), toPoppler(rect.bottomRight())).normalized();
    }
    QRectF fromPoppler(const QRectF& rect) const {
        return QRectF(fromPoppler(rect.topLeft()), fromPoppler(rect.bottomRight())).normalized();
    }
    // An annotation that keeps upright on a turned page (a note's icon):
    // Poppler gives its rectangle turned with the page about the rectangle's
    // upper left corner. Page space, y upward.
    QRectF turnedAboutCorner(const QRectF& rect) const {
        // With y upward, QRectF's bottom() is the larger y and so the upper edge. A rectangle at
        // (100, 190), 20 wide and 10 high, has its upper left corner at (100, 200); at rotation 90
        // it becomes (100, 200), 10 wide and 20 high.
        const double x = rect.left(), y = rect.bottom(), w = rect.width(), h = rect.height();
        switch (page.rotation) {
        case 90:
            return {x, y, h, w};
        case 180:
            return {x - w, y, w, h};
        case 270:
            return {x - h, y - w, h, w};
        default:
            return rect;
        }
    }
    // The exact inverse of turnedAboutCorner(), so a change in one needs the matching change in
    // the other. At rotation 90, (100, 200) sized 10 by 20 gives x 100, y 200 - 10 = 190 and size
    // 20 by 10, the rectangle it came from.
    QRectF unturnedAboutCorner(const QRectF& turned) const {
        switch (page.rotation) {
        case 90:
            return {turned.left(), turned.top() - turned.width(), turned.height(), turned.width()};
        case 180:
            return {turned.right(), turned.top() - turned.height(), turned.width(), turned.height()};
        case 270:
            return {turned.right(), turned.bottom() - turned.width(), turned.height(), turned.width()};
        default:
            return turned;
        }
    }
};

// Goes by the flag and not by the subtype, so any annotation that carries it gets the corner turn,
// both when read in stateOf() and when written in applyTo().
bool keepsUpright(const Poppler::Annotation& annotation) {
    return annotation.flags() & Poppler::Annotation::FixedRotation;
}

// Reads a Poppler annotation into the same form that annotationStates() builds from the file, so
// matches() can compare the two. The appearance flag is not filled in here; only the wanted side
// knows it.
std::optional<State> stateOf(const Poppler::Annotation& annotation, const Normaliser& normaliser) {
    const auto type = typeOf(annotation);
    if (!type)
        return std::nullopt;
    State out;
    out.type = *type;
    out.bounds = normaliser.fromPoppler(annotation.boundary());
    // fromPoppler() alone would give the turned rectangle; undoing the turn gives the one the file
    // holds.
    if (keepsUpright(annotation))
        out.bounds = normaliser.unturnedAboutCorner(out.bounds);
    out.contents = annotation.contents();
    const Poppler::Annotation::Style style = annotation.style();
    // Poppler keeps opacity apart from the colour, while a state carries it as the colour's alpha.
    // Without a valid colour the opacity is not taken over.
    if (style.color().isValid()) {
        out.color = style.color();
        out.color.setAlphaF(float(style.opacity()));
    }
    // Four points are appended per marked line, in the file's order. Swapping the last two twice
    // restores them, so the same order table serves here and in applyTo().
    if (annotation.subType() == Poppler::Annotation::AHighlight)
        for (const auto& quad : static_cast<const Poppler::HighlightAnnotation&>(annotation).highlightQuads())
            for (const int k : quadOrder)
                out.quadrilateralPoints.push_back(normaliser.fromPoppler(quad.points[k]));
    return out;
}

bool near(double a, double b, double tolerance) {
    return std::abs(a - b) <= tolerance;
}

// The annotations of a Poppler page that a layer's page lists too.
std::vector<std::unique_ptr<Poppler::Annotation>> drawnAnnotations(Poppler::Page& page) {
    std::vector<std::unique_ptr<Poppler::Annotation>> out;
    // The kept annotations are moved out of the list; the rest are freed with it when the loop
    // ends. The order Poppler lists them in is kept.
    for (auto& annotation : page.annotations())
        if (const auto type = typeOf(*annotation); type && drawnAsAnnotation(*type))
            out.push_back(std::move(annotation));
    return out;
}

// Pairs each wanted state with a listed one alike; unpaired are -1.
std::vector<int> pairAlike(const std::vector<State>& wanted, const std::vector<State>& listed,
                           std::vector<bool>& taken) {
    // Greedy and one to one: each wanted state takes the first free match and marks it in `taken`,
    // which the caller goes on using. With two equal wanted states and one listed, the first gets
    // 0 and the second stays -1.
    std::vector<int> out(wanted.size(), -1);
    for (size_t i = 0; i < wanted.size(); ++i)
        for (size_t j = 0; j < listed.size(); ++j)
            if (!taken[j] && wanted[i].matches(listed[j])) {
                taken[j] = true;
                out[i] = int(j);
                break;
            }
    return out;
}

// Sets only what differs between `listed` and `wanted`, since each setter may make Poppler draw
// the annotation anew. `listed` has to describe the annotation as it is now, or a needed change is
// skipped.
void applyTo(Poppler::Annotation& annotation, const State& wanted, const State& listed,
             const Normaliser& normaliser) {
    // Rectangle first: Poppler places the other geometry within it.
    if (!wanted.bounds.isNull() && wanted.bounds != listed.bounds)
        annotation.setBoundary(normaliser.toPoppler(
            keepsUpright(annotation) ? normaliser.turnedAboutCorner(wanted.bounds) : wanted.bounds));
    if (wanted.contents != listed.contents)
        annotation.setContents(wanted.contents);
    if (wanted.color != listed.color) {
        Poppler::Annotation::Style style = annotation.style();
        QColor color = wanted.color;
        // Splits the colour back into an opaque colour and an opacity, the reverse of stateOf(). A
        // colour with alpha 0.5 is set as opaque with opacity 0.5; no colour goes with opacity 1.
        const double opacity = color.isValid() ? color.alphaF() : 1.0;
        if (color.isValid())
            color.setAlpha(255);
        style.setColor(color);
        style.setOpacity(opacity);
        annotation.setStyle(style);
    }
    if (annotation.subType() == Poppler::Annotation::AHighlight) {
        auto& highlight = static_cast<Poppler::HighlightAnnotation&>(annotation);
        if (const auto kind = highlightTypeOf(wanted.type); kind && *kind != highlight.highlightType())
            highlight.setHighlightType(*kind);
        // A changed rectangle alone is reason enough to set the quadrilaterals again, because
        // Poppler places them in relation to the boundary set above.
        if (wanted.quadrilateralPoints != listed.quadrilateralPoints || wanted.bounds != listed.bounds) {
            QList<Poppler::HighlightAnnotation::Quad> quads;
            // Takes whole groups of four only: ten points give two quadrilaterals and the last two
            // points are ignored.
            for (size_t start = 0; start + 4 <= wanted.quadrilateralPoints.size(); start += 4) {
                Poppler::HighlightAnnotation::Quad quad{};
                for (int k = 0; k < 4; ++k)
                    quad.points[quadOrder[k]] =
                        normaliser.toPoppler(wanted.quadrilateralPoints[start + size_t(k)]);
                quad.feather = 0.1;
                quads.push_back(quad);
            }
            highlight.setHighlightQuads(quads);
        }
    }
}

// A new Poppler annotation for the state; none for a subtype the reader
// does not make.
std::unique_ptr<Poppler::Annotation> made(const State& wanted, const Normaliser& normaliser) {
    std::unique_ptr<Poppler::Annotation> out;
    // What applyTo() is told the new annotation holds now, chosen to differ from the wanted state
    // so that the setters run.
    State blank;
    if (wanted.type == QLatin1String("Text")) {
        auto text = std::make_unique<Poppler::TextAnnotation>(Poppler::TextAnnotation::Linked);
        text->setTextIcon(QStringLiteral("Note"));
        // As Poppler reads a note from a file: its icon keeps upright.
        text->setFlags(text->flags() | Poppler::Annotation::FixedRotation);
        out = std::move(text);
    } else if (const auto kind = highlightTypeOf(wanted.type)) {
        auto highlight = std::make_unique<Poppler::HighlightAnnotation>();
        highlight->setHighlightType(*kind);
        out = std::move(highlight);
        blank.type = wanted.type;
    } else {
        // The caller then adds nothing, and the closing comparison in updateAnnotations() reports
        // false, so the file gets read instead.
        return nullptr;
    }
    // Bounds, points, colour and contents that a real state is not expected to have. With a
    // default state instead, a wanted value equal to the default would look unchanged and would
    // not be set.
    blank.bounds = QRectF(-1, -1, 0, 0);
    blank.quadrilateralPoints = {QPointF(-1, -1)};
    blank.color = QColor(1, 2, 3, 4);
    blank.contents = QStringLiteral("\\u0001");
    applyTo(*out, wanted, blank, normaliser);
    return out;
}

} // namespace

// Equality with room for rounding, as one side comes from the file and the other through Poppler's
// fractions. An x of 100.004 matches 100, while 100.02 does not. The appearance flag is left out
// of the comparison.
bool PDFWorker::AnnotationState::matches(const AnnotationState& other) const {
    // Poppler keeps fractions of the page: a hundredth of a point apart is alike.
    constexpr double tolerance = 0.01;
    const auto nearPoint = [&](const QPointF& a, const QPointF& b) {
        return near(a.x(), b.x(), tolerance) && near(a.y(), b.y(), tolerance);
    };
    if (comparableType(type) != comparableType(other.type) || contents != other.contents ||
        color.isValid() != other.color.isValid())
        return false;
    if (!nearPoint(bounds.topLeft(), other.bounds.topLeft()) ||
        !nearPoint(bounds.bottomRight(), other.bounds.bottomRight()))
        return false;
    // One step of an 8-bit channel is allowed, since colours pass through floating point on the
    // way. Two missing colours are alike; one missing against one present was already turned down
    // above.
    if (color.isValid() && (!near(color.redF(), other.color.redF(), 1.0 / 255) ||
                            !near(color.greenF(), other.color.greenF(), 1.0 / 255) ||
                            !near(color.blueF(), other.color.blueF(), 1.0 / 255) ||
                            !near(color.alphaF(), other.color.alphaF(), 1.0 / 255)))
        return false;
    if (quadrilateralPoints.size() != other.quadrilateralPoints.size())
        return false;
    // Points are compared in order, so the same corners listed in another order count as a change.
    for (size_t i = 0; i < quadrilateralPoints.size(); ++i)
        if (!nearPoint(quadrilateralPoints[i], other.quadrilateralPoints[i]))
            return false;
    return true;
}

// The wanted side of an update, read from the reader's own page. Absent contents become an empty
// string and an absent colour an invalid one, which is how matches() tells them.
std::vector<PDFWorker::AnnotationState> PDFWorker::annotationStates(const PDFPage& page) {
    std::vector<AnnotationState> out;
    for (const PDFAnnotation& annotation : page.annotations()) {
        const auto type = annotation.type();
        if (!type || !drawnAsAnnotation(*type))
            continue;
        AnnotationState state;
        state.type = *type;
        state.bounds = annotation.bounds().normalized();
        state.contents = annotation.contents().value_or(QString());
        state.color = annotation.color().value_or(QColor());
        state.appearance = annotation.hasAppearance();
        // Poppler lists marked lines of text markup only.
        if (highlightTypeOf(*type))
            if (const auto points = annotation.quadrilateralPoints())
                for (const QPointF& point : *points)
                    state.quadrilateralPoints.push_back(point + annotation.bounds().topLeft());
        out.push_back(std::move(state));
    }
    return out;
}

// Everything a job needs, held apart from the PDFWorker so that a running job can outlive it. It
// has to be owned by a shared_ptr, because post() takes a weak reference to itself.
struct PDFWorker::Shared : std::enable_shared_from_this<Shared> {
    dispatch::DispatchQueue queue{QStringLiteral("lorvane.pdf.worker")};
    QString path;
    // Filled by the constructor before any job exists and later replaced only by a job on the
    // queue, which is why jobs read it without a lock.
    std::vector<PDFView::PageGeometry> pages;
    // Touched on the worker queue only.
    std::unique_ptr<Poppler::Document> document;
    // Main thread only: false once the owner is gone.
    bool alive = true;
    // Set by the destructor and read on the worker: renders and find steps that have not started
    // their work give up early.
    std::atomic<bool> closing{false};
    // Raised by each new find, by a cancel and by the destructor. A find remembers its own number
    // and is over as soon as this one differs.
    std::atomic<quint64> findGeneration{0};
    bool finding = false;
    // Guards `wanted`, which setWantedPages() writes directly from the caller's thread while
    // render jobs read it on the worker.
    std::mutex wantedMutex;
    std::set<int> wanted;

    // Runs `job` on the worker while the owner lives. The job holds the
    // document only while it runs: the last one to let it go frees it, and
    // the count of jobs in flight drops only after that.
    void post(std::function<void(const std::shared_ptr<Shared>&)> job) {
        // Counted when posted, so a job still waiting in the queue is seen as in flight.
        ++lv::pdf::jobsInFlight;
        std::weak_ptr<Shared> weak = weak_from_this();
        queue.async([weak, job = std::move(job)] {
            if (auto shared = weak.lock())
                job(shared);
            // Outside the check, so a job skipped because the owner is gone is still counted out.
            --lv::pdf::jobsInFlight;
        });
    }

    // Runs `job` on the main thread while the owner lives.
    static void deliver(const std::weak_ptr<Shared>& weak, std::function<void()> job) {
        // A successful lock is not proof of an owner, since a job still running on the worker also
        // holds the state. The `alive` flag decides, and as it is read and cleared on the main
        // thread alone, no callback can start after the destructor.
        dispatch::DispatchQueue::main().async([weak, job = std::move(job)] {
            if (auto shared = weak.lock(); shared && shared->alive)
                job();
        });
    }

    std::optional<PDFDestination> destinationOf(const Poppler::LinkDestination& target) const {
        // Poppler counts pages from 1. Page number 5 becomes index 4, which is turned down when
        // only four geometries are known; while there are none at all, every target is.
        const int index = target.pageNumber() - 1;
        if (index < 0 || index >= int(pages.size()))
            return std::nullopt;
        PDFDestination out{index, std::nullopt};
        const PDFView::PageGeometry& page = pages[size_t(index)];
        if (target.isChangeLeft() || target.isChangeTop()) {
            // Poppler gives fractions of the upright page.
            const QSizeF shown = page.displaySize();
            // A coordinate the link leaves open counts as 0, the left or top edge of the upright
            // page. When it gives neither, the destination names the page without a point.
            const QPointF point(target.isChangeLeft() ? target.left() * shown.width() : 0,
                                target.isChangeTop() ? target.top() * shown.height() : 0);
            out.point = PDFView::pagePoint(point, page);
        }
        return out;
    }

    // None when there is no document, it is still locked or the index is out of range. The index
    // is checked against the document's own page count, which can differ from the number of
    // geometries held.
    std::unique_ptr<Poppler::Page> popplerPage(int page) const {
        if (!document || document->isLocked() || page < 0 || page >= document->numPages())
            return nullptr;
        return document->page(page);
    }

    std::optional<Normaliser> normaliser(int page) const {
        if (page < 0 || page >= int(pages.size()))
            return std::nullopt;
        return Normaliser{pages[size_t(page)]};
    }

    // Brings Poppler's copy of a page in line with the wanted states: alike ones are left alone,
    // those of the same type are edited, the rest are removed or added. False asks the caller to
    // reload, and Poppler's page may already have been changed by then.
    bool updateAnnotations(int index, const std::vector<State>& wanted) {
        const auto normaliser = this->normaliser(index);
        const auto page = popplerPage(index);
        if (!normaliser || !page)
            return false;
        std::vector<std::unique_ptr<Poppler::Annotation>> listed = drawnAnnotations(*page);
        std::vector<State> states;
        // Dereferenced without a test: stateOf() gives none only where typeOf() does, and
        // drawnAnnotations() has dropped those.
        for (const auto& annotation : listed)
            states.push_back(*stateOf(*annotation, *normaliser));
        std::vector<bool> taken(listed.size(), false);
        std::vector<int> pairs = pairAlike(wanted, states, taken);
        // What changed in place: one of the same subtype not alike any wanted.
        std::vector<std::pair<size_t, size_t>> edits;
        // Exact matches were paired first, so an untouched annotation is not used up by a changed
        // one of the same type. A Highlight turned into an Underline finds no partner here and is
        // removed and added anew.
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (pairs[i] >= 0)
                continue;
            for (size_t j = 0; j < listed.size(); ++j)
                if (!taken[j] && comparableType(states[j].type) == comparableType(wanted[i].type)) {
                    taken[j] = true;
                    pairs[i] = int(j);
                    edits.emplace_back(i, j);
                    break;
                }
        }
        // Poppler draws a moved or recoloured annotation anew, dropping the
        // appearance the file keeps and other readers show: the file is read.
        for (const auto& [i, j] : edits) {
            // Contents are evened out first, so a changed text alone does not count as a change of
            // looks. All edits are tested before the first is applied, so giving up here leaves
            // Poppler's page as it was.
            State drawnAs = states[j];
            drawnAs.contents = wanted[i].contents;
            if (wanted[i].appearance && !wanted[i].matches(drawnAs))
                return false;
        }
        for (const auto& [i, j] : edits)
            applyTo(*listed[j], wanted[i], states[j], *normaliser);
        for (size_t j = 0; j < listed.size(); ++j)
            if (!taken[j]) {
                // Poppler deletes the object it removes.
                page->removeAnnotation(listed[j].release());
            }
        for (size_t i = 0; i < wanted.size(); ++i)
            if (pairs[i] < 0)
                if (const auto annotation = made(wanted[i], *normaliser))
                    page->addAnnotation(annotation.get());
        // What Poppler now lists is what was wanted, or the caller reloads.
        std::vector<State> now;
        for (const auto& annotation : drawnAnnotations(*page))
            now.push_back(*stateOf(*annotation, *normaliser));
        std::vector<bool> seen(now.size(), false);
        const std::vector<int> check = pairAlike(wanted, now, seen);
        // The sizes are compared too, because pairing every wanted state would not reveal an extra
        // annotation left on the page.
        return now.size() == wanted.size() && std::find(check.begin(), check.end(), -1) == check.end();
    }

    // None for a missing or locked document and also for one without outline entries, so the
    // caller does not get an empty root.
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

    // Works down through the children recursively. An entry whose target page is out of range
    // keeps its label and children but has no destination.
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

// Does not wait for the worker. A running job finishes on its own hold of the shared state,
// waiting ones are skipped once that state is gone, and the raised generation stops a find between
// two pages.
PDFWorker::~PDFWorker() {
    shared_->alive = false;
    shared_->closing = true;
    ++shared_->findGeneration;
}

// May be called again with a password: the document is loaded once and then kept, locked or not.
// The result is ok, locked (no password or a wrong one), or neither when the file did not load.
void PDFWorker::open(std::function<void(Opened)> done, const QByteArray& password) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, done = std::move(done), password](const std::shared_ptr<Shared>& shared) {
        Opened out;
        if (!shared->document)
            shared->document = Poppler::Document::load(shared->path);
        Poppler::Document* document = shared->document.get();
        // The one password is tried both as the owner's and as the user's.
        if (document && document->isLocked() && !password.isEmpty())
            document->unlock(password, password);
        if (document && !document->isLocked()) {
            document->setRenderHint(Poppler::Document::Antialiasing);
            document->setRenderHint(Poppler::Document::TextAntialiasing);
            out.ok = true;
            // Without page geometry every outline target would be dropped. The outline is then
            // left out here, and outline() can fetch it after setPages().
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

// Replaces the document from memory. When the data does not load or is locked, the old document
// stays in use and `done` gets false. The page geometry is not touched, so changed pages also need
// setPages().
void PDFWorker::reload(QByteArray data, std::function<void(bool)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post(
        [weak, data = std::move(data), done = std::move(done)](const std::shared_ptr<Shared>& shared) {
            std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(data);
            const bool ok = document && !document->isLocked();
            if (ok) {
                // Render hints belong to the document object, so a new one needs them set again as
                // in open().
                document->setRenderHint(Poppler::Document::Antialiasing);
                document->setRenderHint(Poppler::Document::TextAntialiasing);
                shared->document = std::move(document);
            }
            if (done)
                Shared::deliver(weak, [done, ok] { done(ok); });
        });
}

void PDFWorker::updateAnnotations(int page, std::vector<AnnotationState> annotations,
                                  std::function<void(bool)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, page, wanted = std::move(annotations),
                   done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        const bool ok = shared->updateAnnotations(page, wanted);
        if (done)
            Shared::deliver(weak, [done, ok] { done(ok); });
    });
}

// Lists the page's annotations as Poppler sees them. An index out of range or an unusable document
// gives an empty list, not an error.
void PDFWorker::annotations(int page, std::function<void(std::vector<AnnotationState>)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, page, done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        std::vector<AnnotationState> out;
        if (const auto normaliser = shared->normaliser(page))
            if (const auto p = shared->popplerPage(page))
                for (const auto& annotation : drawnAnnotations(*p))
                    if (auto state = stateOf(*annotation, *normaliser))
                        out.push_back(std::move(*state));
        Shared::deliver(weak, [done, out = std::move(out)] { done(out); });
    });
}

void PDFWorker::setPages(std::vector<PDFView::PageGeometry> pages) {
    // The queue is serial: jobs asked for before see the old pages, later ones the new.
    shared_->post([pages = std::move(pages)](const std::shared_ptr<Shared>& shared) mutable {
        shared->pages = std::move(pages);
    });
}

// Skips the queue on purpose: renders already waiting see the new set when their turn comes and
// can drop pages scrolled out of sight.
void PDFWorker::setWantedPages(std::set<int> pages) {
    std::lock_guard lock(shared_->wantedMutex);
    shared_->wanted = std::move(pages);
}

// `done` also runs for a skipped or failed render, with a null image, so the caller has to tell
// that from a picture.
void PDFWorker::render(int page, double pixelsPerPoint, bool onlyWhileWanted,
                       std::function<void(QImage)> done) {
    std::weak_ptr<Shared> weak = shared_;
    shared_->post([weak, page, pixelsPerPoint, onlyWhileWanted,
                   done = std::move(done)](const std::shared_ptr<Shared>& shared) {
        QImage image;
        // Decided when the job starts and not when it was asked for. The lock is held for the
        // lookup only, so setWantedPages() does not wait for a page being drawn.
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
                    // Link areas come as fractions of the upright page. On a page shown 600 by
                    // 800, an area at (0.1, 0.2) sized 0.3 by 0.05 becomes (60, 160) sized 180 by
                    // 40, and is then turned into page space.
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

// Starts a search and ends the one before it, whose handler hears nothing more, not even `end`.
// The worker checks the generation to stop work early, and the main thread checks it again because
// results may already be on their way.
void PDFWorker::find(const QString& text, FindHandler handler) {
    const quint64 generation = ++shared_->findGeneration;
    shared_->finding = true;
    std::weak_ptr<Shared> weak = shared_;
    const auto current = [weak, generation] {
        const auto shared = weak.lock();
        return shared && shared->findGeneration == generation;
    };
    // Shared because deliveries from several chunks use the same handler.
    auto h = std::make_shared<FindHandler>(std::move(handler));
    // Each delivery checks on the main thread that its find is still the current one.
    Shared::deliver(weak, [h, current] {
        if (current() && h->begin)
            h->begin();
    });
    // A local struct with a static function, so that a chunk can post the next one by calling
    // itself.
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
            // With 20 pages the chunks are 0 to 7, 8 to 15 and 16 to 19; the last reaches the
            // count and ends the find. Without a usable document the count is 0 and the find ends
            // at once. The count is read anew for each chunk, as a reload may come between.
            const int to = std::min(count, from + findChunk);
            std::vector<PDFPageSelection> found;
            for (int i = from; i < to && shared->findGeneration == generation; ++i) {
                const std::unique_ptr<Poppler::Page> page = shared->document->page(i);
                // A page without known geometry is passed over, since its matches could not be
                // placed in page space.
                if (!page || i >= int(shared->pages.size()))
                    continue;
                const auto flags = Poppler::Page::IgnoreCase | Poppler::Page::IgnoreDiacritics;
                for (const QRectF& rect : page->search(text, flags)) {
                    const QRectF bounds = PDFView::pageRectFromShown(rect, shared->pages[size_t(i)]);
                    found.push_back({i, PDFSelection{text, bounds, 1, {bounds}}, {bounds}});
                }
            }
            // The handler hears once per chunk that has matches and not at all for one without.
            if (!found.empty())
                Shared::deliver(weak, [h, current, found = std::move(found)] {
                    if (current() && h->matches)
                        h->matches(found);
                });
            if (to < count) {
                // Goes to the back of the queue, behind whatever was posted during this chunk.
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

// The cancelled find stops without calling `end`, so a caller that waits for it has to tidy up
// here itself.
void PDFWorker::cancelFind() {
    ++shared_->findGeneration;
    shared_->finding = false;
}

// True from the call of find() until its end is delivered on the main thread, which is later than
// the moment the worker finishes. Main thread only, as the flag has no lock.
bool PDFWorker::isFinding() const {
    return shared_->finding;
}

} // namespace lv::pdf
