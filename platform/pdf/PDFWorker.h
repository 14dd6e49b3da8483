#pragma once

#include "platform/pdf/PDFLink.h"
#include "platform/pdf/PDFOutline.h"
#include "platform/pdf/PDFView.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace lv::pdf {

// The reader's own Poppler document on a serial worker queue: a Poppler
// document is not safe for concurrent use, so this worker alone touches it.
// Every answer arrives on the main thread; the main thread never waits for
// the worker. Once the worker is destroyed, nothing more is delivered.
class PDFWorker {
public:
    // `pages` is the layout's view of the document (crop boxes and rotations),
    // used to turn Poppler's upright coordinates into page space.
    PDFWorker(const QString& path, std::vector<PDFView::PageGeometry> pages);
    ~PDFWorker();
    PDFWorker(const PDFWorker&) = delete;
    PDFWorker& operator=(const PDFWorker&) = delete;

    struct Opened {
        bool ok = false;
        // Encrypted with a password not given yet (or a wrong one).
        bool locked = false;
        // Absent when the document has no outline, or when the worker had
        // no pages yet (ask outline() once it has them).
        std::optional<PDFOutline> outline;
    };
    // Opens (or, with a password, unlocks) the document. A worker made
    // before its pages are known may open at once: Poppler then reads the
    // file while the caller lays the pages out.
    void open(std::function<void(Opened)> done, const QByteArray& password = {});
    // The outline, its destinations placed with the pages the worker has
    // when the job runs; absent when there is none or nothing opened.
    void outline(std::function<void(std::optional<PDFOutline>)> done);

    // The page drawn upright at `pixelsPerPoint`; a null image when it cannot
    // be drawn, or when `onlyWhileWanted` and the page left the wanted set
    // before its turn came.
    void render(int page, double pixelsPerPoint, bool onlyWhileWanted, std::function<void(QImage)> done);
    // The pages the view shows now; renders of other pages are skipped.
    void setWantedPages(std::set<int> pages);

    // Draws from now on the document given as bytes: the same file as edited
    // in memory. Renders asked for after this call show it; `done` follows on
    // the main thread (false when Poppler cannot read the bytes, the old
    // document then kept).
    void reload(QByteArray data, std::function<void(bool)> done = {});

    // What a reader draws of one annotation, in page space: the subtype
    // without its slash, the rectangle, the marked lines' corners (four per
    // line, in the file's order), the text and the colour with its opacity.
    struct AnnotationState {
        QString type;
        QRectF bounds;
        std::vector<QPointF> quadrilateralPoints;
        QString contents;
        QColor color;
        // Drawn from an appearance stream of its own; Poppler does not say,
        // so matches() leaves it out.
        bool appearance = false;
        // Equal up to the rounding of the two readers' numbers.
        bool matches(const AnnotationState& other) const;
    };
    // The annotations of a layer's page a reader draws: links, popups and
    // form fields aside.
    static std::vector<AnnotationState> annotationStates(const PDFPage& page);
    // Makes Poppler's annotations of the page (links and form fields aside)
    // the given ones: those alike are kept, one of the same subtype is edited
    // in place, the rest removed or added. Renders asked for after this call
    // show them. `done` gets false when Poppler's page then still differs
    // (a subtype it cannot make, or no pages known yet): the caller reloads.
    // Not for a page whose annotations are written inside its /Annots array
    // (PDFPage::hasInlineAnnotations): Poppler gives those no object number
    // and edits some other object of its document in their stead.
    void updateAnnotations(int page, std::vector<AnnotationState> annotations,
                           std::function<void(bool)> done = {});
    // Poppler's annotations of the page as updateAnnotations() compares them.
    void annotations(int page, std::function<void(std::vector<AnnotationState>)> done);

    // The layout's pages once every page is read; jobs asked for after this
    // call use them.
    void setPages(std::vector<PDFView::PageGeometry> pages);

    void links(int page, std::function<void(std::vector<PDFLink>)> done);

    // A find of the text ignoring case and diacritics, page after page:
    // begin, then the matches of each page in page order, then end. Starting
    // another find or cancelling stops this one: nothing more is delivered.
    struct FindHandler {
        std::function<void()> begin;
        std::function<void(std::vector<PDFPageSelection>)> matches;
        std::function<void()> end;
    };
    void find(const QString& text, FindHandler handler);
    void cancelFind();
    bool isFinding() const;

    // Worker jobs of every reader not yet finished; a program waits for none
    // before it ends, so no document is torn down behind its exit.
    static int jobsInFlight();
    // `job` counted among the jobs in flight until it has run: for reading a
    // document with Poppler on another queue than a reader's worker.
    static std::function<void()> tracked(std::function<void()> job);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace lv::pdf
