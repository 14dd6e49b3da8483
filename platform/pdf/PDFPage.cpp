/*
 * Reads one page of a PDF, lists and edits its annotations, and turns points, rectangles or
 * quadrilaterals on it into selected text. The page methods hold the document's access lock, which
 * is recursive because they call one another, and look the page object up by index on each use.
 * Geometry and annotations come from qpdf, words from Poppler. pageText() moves Poppler's boxes
 * into page space and caches them per page. Most selections then become a test on character
 * indexes handed to selectionOf(), while markedSelection() puts characters in the order of the
 * marked lines. Page space has y going up, so a QRectF's top() is its lower edge here.
 */
#include "platform/pdf/PDFPage.h"

#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFAnnotationImpl.h"

#include <poppler/qt6/poppler-qt6.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace lv::pdf {

namespace {

// An index outside the document gives a null object instead of an exception; bounds() and
// rotationOf() turn that into an empty rectangle and 0.
QPDFObjectHandle pageObject(const PDFDocumentState& document, int index) {
    // QPDF keeps this list once made.
    const std::vector<QPDFObjectHandle>& pages = document.qpdf->getAllPages();
    return index >= 0 && index < int(pages.size()) ? pages[size_t(index)] : QPDFObjectHandle::newNull();
}

// The text layer's boxes start at the top left of the cropped page; page
// space starts at its lower left.
QRectF toPageSpace(const QRectF& box, const QRectF& crop) {
    // The box keeps its size and only its origin moves. With a crop box at 0, 0 of 612 by 792, a
    // box 72 below the top and 12 high gets its lower edge at 792 - 72 - 12 = 708.
    return {crop.left() + box.left(), crop.top() + crop.height() - box.top() - box.height(), box.width(),
            box.height()};
}

// Strict comparisons: rectangles that only share an edge do not meet. A box without width lying
// inside the other does, which QRectF::intersects would deny.
bool meets(const QRectF& a, const QRectF& b) {
    return a.left() < b.left() + b.width() && b.left() < a.left() + a.width() &&
           a.top() < b.top() + b.height() && b.top() < a.top() + a.height();
}

// Lets a default QRectF serve as the start of a running union. Only a is tested for that, so b
// should be a real box: a null one would stretch the result to its corner.
QRectF united(const QRectF& a, const QRectF& b) {
    if (a.isNull())
        return b;
    const double left = std::min(a.left(), b.left()), bottom = std::min(a.top(), b.top());
    const double right = std::max(a.left() + a.width(), b.left() + b.width());
    const double top = std::max(a.top() + a.height(), b.top() + b.height());
    return {left, bottom, right - left, top - bottom};
}

// A word without the punctuation around it, in lower case.
QString plainWord(QStringView word) {
    // Punctuation inside the word stays: "(Well-known)," gives "well-known". A word of punctuation
    // alone gives an empty string.
    qsizetype start = 0, end = word.size();
    while (start < end && !word[start].isLetterOrNumber())
        ++start;
    while (end > start && !word[end - 1].isLetterOrNumber())
        --end;
    return word.mid(start, end - start).toString().toLower();
}

// The plain hyphen, the soft hyphen and the Unicode hyphen. Dashes are left out, as they do not
// split a word.
bool isLineEndHyphen(QChar c) {
    return c == u'-' || c == QChar(0x00AD) || c == QChar(0x2010);
}

// The corners in order around their centre, whichever order the writer used:
// the quadrilateral then never crosses itself.
QPolygonF polygonOf(const std::array<QPointF, 4>& corners) {
    // Sorting by angle needs a point inside the shape, and the mean of the corners is one. Corners
    // given as (0,0), (10,0), (0,2), (10,2) would draw a bow tie; around the centre (5,1) they
    // come out as (0,0), (10,0), (10,2), (0,2).
    QPointF centre;
    for (const QPointF& p : corners)
        centre += p / 4;
    std::array<QPointF, 4> sorted = corners;
    std::sort(sorted.begin(), sorted.end(), [&](const QPointF& a, const QPointF& b) {
        return std::atan2(a.y() - centre.y(), a.x() - centre.x()) <
               std::atan2(b.y() - centre.y(), b.x() - centre.x());
    });
    return QPolygonF(QList<QPointF>(sorted.begin(), sorted.end()));
}

} // namespace

// An empty rectangle stands for anything that is not an array starting with four numbers; items
// after the fourth are ignored.
QRectF rectangleOf(QPDFObjectHandle array) {
    if (!array.isArray() || array.getArrayNItems() < 4)
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = array.getArrayItem(i);
        if (!item.getValueAsNumber(v[i]))
            return {};
    }
    // A PDF rectangle names two opposite corners in either order, so [612 792 0 0] must give the
    // same as [0 0 612 792].
    const double left = std::min(v[0], v[2]), bottom = std::min(v[1], v[3]);
    return {left, bottom, std::abs(v[2] - v[0]), std::abs(v[3] - v[1])};
}

// The index is not checked here but at each lookup. Sharing the state keeps the objects alive for
// as long as the page is held.
PDFPage::PDFPage(std::shared_ptr<PDFDocumentState> document, int index)
    : document_(std::move(document)), index_(index) {}

QRectF PDFPage::bounds() const {
    const std::lock_guard lock(document_->access);
    QPDFObjectHandle page = pageObject(*document_, index_);
    if (page.isNull())
        return {};
    // The two false arguments ask qpdf not to copy an inherited or fallback box into the page, so
    // reading the bounds leaves the document unchanged.
    return rectangleOf(QPDFPageObjectHelper(page).getCropBox(false, false));
}

// /Rotate may be inherited from the page tree, which getAttribute follows. A missing or
// non-integer value counts as 0.
int rotationOf(QPDFObjectHandle page) {
    if (page.isNull())
        return 0;
    long long value = 0;
    QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
    if (!rotate.getValueAsInt(value))
        return 0;
    // The remainder of a negative number is negative in C++, hence the added turn: -90 becomes 270
    // and 450 becomes 90. An angle that is no quarter turn, such as 45, is taken as 0, so callers
    // can count on 0, 90, 180 or 270.
    const int normalized = int(((value % 360) + 360) % 360);
    return normalized % 90 == 0 ? normalized : 0;
}

int PDFPage::rotation() const {
    const std::lock_guard lock(document_->access);
    return rotationOf(pageObject(*document_, index_));
}

std::vector<PDFAnnotation> PDFPage::annotations() const {
    const std::lock_guard lock(document_->access);
    std::vector<PDFAnnotation> out;
    QPDFObjectHandle annots = pageObject(*document_, index_).getKey("/Annots");
    if (!annots.isArray())
        return out;
    // Entries that are not dictionaries are skipped, so the list can be shorter than
    // annotationCount(). The handles refer to the document's own objects, not to copies.
    for (QPDFObjectHandle annotation : annots.aitems()) {
        if (!annotation.isDictionary())
            continue;
        auto impl = std::make_unique<PDFAnnotation::Impl>();
        impl->document = document_;
        impl->pageIndex = index_;
        impl->object = annotation;
        out.push_back(PDFAnnotation(std::move(impl)));
    }
    return out;
}

// Counts the array's entries whatever they are, without building an annotation for each.
size_t PDFPage::annotationCount() const {
    const std::lock_guard lock(document_->access);
    QPDFObjectHandle annots = pageObject(*document_, index_).getKey("/Annots");
    return annots.isArray() ? size_t(annots.getArrayNItems()) : 0;
}

// bounds is in page space, but quadrilateralPoints are offsets from its lower left corner. With
// bounds at 100, 700 the point (0, 12) is written as 100 712. Numbers are written with at most
// four decimals.
PDFAnnotation PDFPage::addAnnotation(const QString& type, const QRectF& bounds,
                                     const std::vector<QPointF>& quadrilateralPoints) {
    const std::lock_guard lock(document_->access);
    QPDFObjectHandle page = pageObject(*document_, index_);
    const auto number = [](double v) { return QPDFObjectHandle::newReal(v, 4); };
    QPDFObjectHandle object = QPDFObjectHandle::newDictionary();
    object.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    // The type comes without its slash: "Highlight" becomes /Highlight.
    object.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + type.toStdString()));
    object.replaceKey("/Rect", QPDFObjectHandle::newArray({number(bounds.left()), number(bounds.top()),
                                                           number(bounds.left() + bounds.width()),
                                                           number(bounds.top() + bounds.height())}));
    if (!quadrilateralPoints.empty()) {
        QPDFObjectHandle quads = QPDFObjectHandle::newArray();
        for (const QPointF& point : quadrilateralPoints) {
            quads.appendItem(number(bounds.left() + point.x()));
            quads.appendItem(number(bounds.top() + point.y()));
        }
        object.replaceKey("/QuadPoints", quads);
    }
    object.replaceKey("/P", page);
    // Made indirect before it goes into the array, so the page holds a reference and
    // removeAnnotation() can find it again by its object number.
    object = document_->qpdf->makeIndirectObject(object);
    // A missing /Annots, or one that is no array, is replaced. The handle still refers to the
    // array set in the page, so appending to it below changes the page too.
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(object);
    auto impl = std::make_unique<PDFAnnotation::Impl>();
    impl->document = document_;
    impl->pageIndex = index_;
    impl->object = object;
    return PDFAnnotation(std::move(impl));
}

// Puts back an annotation that removeAnnotation() took out. It must come from this document and
// this page, and one still listed is refused, so the array never gains a second entry for it here.
bool PDFPage::addAnnotation(const PDFAnnotation& annotation) {
    const std::lock_guard lock(document_->access);
    if (annotation.impl_->document != document_ || annotation.impl_->pageIndex != index_)
        return false;
    // annotations() takes the access lock again on the same thread, which works only because the
    // mutex is recursive.
    for (const PDFAnnotation& present : annotations())
        if (present == annotation)
            return false;
    QPDFObjectHandle page = pageObject(*document_, index_);
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(annotation.impl_->object);
    return true;
}

// True when at least one annotation is written straight into the array. Such an annotation has no
// object number to be known by.
bool PDFPage::hasInlineAnnotations() const {
    const std::lock_guard lock(document_->access);
    QPDFObjectHandle annots = pageObject(*document_, index_).getKey("/Annots");
    if (!annots.isArray())
        return false;
    for (QPDFObjectHandle annotation : annots.aitems())
        if (annotation.isDictionary() && !annotation.isIndirect())
            return true;
    return false;
}

// Takes out the first matching entry of the array only. The annotation's object is not destroyed,
// so the caller can hand it to addAnnotation() again.
bool PDFPage::removeAnnotation(const PDFAnnotation& annotation) {
    const std::lock_guard lock(document_->access);
    QPDFObjectHandle annots = pageObject(*document_, index_).getKey("/Annots");
    if (!annots.isArray())
        return false;
    const int count = annots.getArrayNItems();
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle item = annots.getArrayItem(i);
        // Indirect objects match by object and generation number. Direct ones all share the number
        // 0 0, so comparing that would match the wrong one; they match by being the very same
        // object.
        const bool same = item.isIndirect() ? item.getObjGen() == annotation.impl_->object.getObjGen()
                                            : item.isSameObjectAs(annotation.impl_->object);
        if (same) {
            // Erasing shifts the later entries and makes count stale, so the loop must end here.
            annots.eraseItem(i);
            return true;
        }
    }
    return false;
}

namespace {

// Poppler spells a ligature glyph as its letters, the glyph's width shared
// out evenly: letters of a ligature next to one another, of one width.
qsizetype ligatureLength(QStringView text, const std::vector<QRectF>& boxes, qsizetype at) {
    // Longer ligatures come first, or "ffi" would be taken as "ff" with a lone "i" after it.
    static const QString ligatures[] = {QStringLiteral("ffi"), QStringLiteral("ffl"), QStringLiteral("ff"),
                                        QStringLiteral("fi"), QStringLiteral("fl")};
    for (const QString& ligature : ligatures) {
        if (!text.mid(at).startsWith(ligature))
            continue;
        const QRectF& first = boxes[size_t(at)];
        bool even = true;
        // Each letter must start where the one before ends and share the first one's width, top
        // and height. An "f" at 10 and an "i" at 13, both 3 wide, count as one glyph of length 2;
        // widths of 3.3 and 2.8 do not, and the "f" then stands alone.
        for (qsizetype k = 1; even && k < ligature.size(); ++k) {
            const QRectF& box = boxes[size_t(at + k)];
            const QRectF& before = boxes[size_t(at + k - 1)];
            even = std::abs(box.width() - first.width()) < 0.01 &&
                   std::abs(box.left() - before.left() - before.width()) < 0.01 &&
                   std::abs(box.top() - first.top()) < 0.01 && std::abs(box.height() - first.height()) < 0.01;
        }
        if (even)
            return ligature.size();
    }
    return 1;
}

// A page Poppler cannot give yields an empty PageText, not null: pageText() keeps null for a
// document without a text layer.
std::shared_ptr<const PageText> readPageText(Poppler::Document& text, int index, const QRectF& crop,
                                             int rotate) {
    auto out = std::make_shared<PageText>();
    const std::unique_ptr<Poppler::Page> page(text.page(index));
    if (!page)
        return out;
    // Turned back upright: reading order and boxes as on the unrotated page.
    const Poppler::Page::Rotation upright = rotate == 90    ? Poppler::Page::Rotate270
                                            : rotate == 180 ? Poppler::Page::Rotate180
                                            : rotate == 270 ? Poppler::Page::Rotate90
                                                            : Poppler::Page::Rotate0;
    // The turn asked for completes the page's own to a full circle, 90 with 270 for instance, so
    // the boxes match the unrotated crop box that toPageSpace() works with.
    const auto words = page->textList(upright);
    out->words.reserve(words.size());
    for (size_t w = 0; w < words.size(); ++w) {
        const Poppler::TextBox& word = *words[w];
        const QString text = word.text();
        PageText::Word entry;
        // Words are appended without separators, so an index into text is also an index into boxes
        // and centres. The three must grow together.
        entry.start = out->text.size();
        entry.length = text.size();
        out->text += text;
        for (int c = 0; c < text.size(); ++c)
            out->boxes.push_back(toPageSpace(word.charBoundingBox(c), crop));
        // The text so far ends with this word, so a ligature cannot run on into the next one. For
        // "fi" with boxes from 10 to 13 and 13 to 16, both letters get a centre at x 13.
        for (qsizetype c = 0; c < text.size();) {
            const qsizetype length = ligatureLength(out->text, out->boxes, entry.start + c);
            QRectF glyph;
            for (qsizetype k = 0; k < length; ++k)
                glyph = united(glyph, out->boxes[size_t(entry.start + c + k)]);
            out->centres.insert(out->centres.end(), size_t(length), glyph.center());
            c += length;
        }
        entry.spaceAfter = word.hasSpaceAfter();
        // True only if Poppler's next word is also the next entry of the list. A word with
        // lineGoesOn therefore has a successor at w + 1, and the last word never has it set; the
        // line walks below depend on this.
        entry.lineGoesOn = w + 1 < words.size() && word.nextWord() == words[w + 1].get();
        out->words.push_back(entry);
        out->plainWords.insert(plainWord(text));
    }
    return out;
}

} // namespace

// Null when the document has no text layer; that answer is not cached here, while a page without
// words is, as an empty PageText.
std::shared_ptr<const PageText> PDFPage::pageText() const {
    const std::lock_guard access(document_->access);
    {
        // The lock is confined to this block because textMutex is not recursive and is taken again
        // further down, after the page has been read.
        std::lock_guard lock(document_->textMutex);
        if (const auto found = document_->pageTexts.find(index_); found != document_->pageTexts.end())
            return found->second;
    }
    Poppler::Document* layer = document_->textDocument();
    if (!layer)
        return nullptr;
    auto text = readPageText(*layer, index_, bounds(), rotation());
    std::lock_guard lock(document_->textMutex);
    document_->pageTexts.emplace(index_, text);
    return text;
}

namespace {

// The characters `taken` picks, in reading order: words on one line joined
// by their spaces, lines by line feeds, each line's box kept.
std::optional<PDFSelection> selectionOf(const PageText& text, const std::function<bool(qsizetype)>& taken) {
    // Works character by character. A run ends at a character not taken, so taking "llo bi" out of
    // "Hello big" is one range, while "H" and "o" out of "Hello" are two ranges with the string
    // "Ho".
    PDFSelection out;
    bool inRun = false;
    bool any = false;
    const PageText::Word* previous = nullptr;
    for (const PageText::Word& word : text.words) {
        bool wordStarted = false;
        for (qsizetype c = 0; c < word.length; ++c) {
            const qsizetype at = word.start + c;
            if (!taken(at)) {
                inRun = false;
                continue;
            }
            const QRectF& box = text.boxes[size_t(at)];
            if (!wordStarted && any) {
                // Between words: a space on the same line, a line break between lines.
                const bool sameLine = previous && previous->lineGoesOn && previous + 1 == &word;
                out.string += sameLine ? (previous->spaceAfter ? QStringLiteral(" ") : QString())
                                       : QStringLiteral("\n");
                if (!sameLine)
                    inRun = false;
            }
            // Runs for the first character taken too, so lines.back() below has an entry to
            // extend.
            if (!wordStarted && !(any && previous && previous->lineGoesOn && previous + 1 == &word))
                out.lines.emplace_back();
            if (!inRun)
                ++out.numberOfTextRanges;
            inRun = true;
            wordStarted = true;
            any = true;
            out.string += text.text[at];
            out.bounds = united(out.bounds, box);
            out.lines.back() = united(out.lines.back(), box);
        }
        if (wordStarted)
            previous = &word;
        else
            inRun = false;
    }
    if (!any)
        return std::nullopt;
    return out;
}

// How far a point lies from a box across the lines and along them.
std::pair<double, double> distances(const QPointF& point, const QRectF& box) {
    // Zero while the point is within the box's extent, else the gap to the nearer side: for a box
    // from 10 to 20, a point at 25 is 5 away.
    const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.left() - box.width()});
    const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.top() - box.height()});
    // The distance across the lines goes first, as characterNear() weighs it before the distance
    // along them.
    return {dy, dx};
}

// The character under the point or else nearest it, the nearest line first:
// a point far right of a line's end still picks that line. -1 on a page
// without text.
qsizetype characterNear(const PageText& text, const QPointF& point) {
    qsizetype best = -1;
    std::pair<double, double> bestDistance;
    for (qsizetype i = 0; i < qsizetype(text.boxes.size()); ++i) {
        const auto d = distances(point, text.boxes[size_t(i)]);
        // Boxes of one line differ in height by a fraction of a point.
        const bool nearer = best < 0 || d.first < bestDistance.first - 0.5 ||
                            (d.first <= bestDistance.first + 0.5 && d.second < bestDistance.second);
        // Within half a point of height the distance along the line decides. After a best of 0.3
        // across and 50 along, a character at 0.6 and 5 wins, being on the same line and closer.
        if (nearer) {
            best = i;
            bestDistance = d;
        }
        if (d.first == 0 && d.second == 0)
            break;
    }
    return best;
}

// The caret place a point stands for: before the nearest character, or after
// it when the point lies past its middle.
qsizetype caretNear(const PageText& text, const QPointF& point) {
    // A caret place counts the characters before it, from 0 to the number of boxes. For a box at
    // 10 that is 6 wide, x 12 gives the place before it and x 14 the one after. A page without
    // text gives 0.
    const qsizetype c = characterNear(text, point);
    if (c < 0)
        return 0;
    const QRectF& box = text.boxes[size_t(c)];
    return point.x() > box.left() + box.width() / 2 ? c + 1 : c;
}

// The word holding character c, by index into words.
qsizetype wordOf(const PageText& text, qsizetype c) {
    // The -1 that characterNear() answers on a page without text lies in no word, so it comes out
    // as -1 again and callers need a single check.
    for (qsizetype w = 0; w < qsizetype(text.words.size()); ++w) {
        const PageText::Word& word = text.words[size_t(w)];
        if (c >= word.start && c < word.start + word.length)
            return w;
    }
    return -1;
}

} // namespace

std::optional<PDFSelection> PDFPage::selection(const QRectF& region) const {
    const std::lock_guard lock(document_->access);
    const std::shared_ptr<const PageText> text = pageText();
    if (!text)
        return std::nullopt;
    // Any overlap takes the whole character; touching its edge is not enough.
    return selectionOf(*text, [&](qsizetype at) { return meets(text->boxes[size_t(at)], region); });
}

std::optional<PDFSelection> PDFPage::selectionBetween(const std::optional<QPointF>& from,
                                                      const std::optional<QPointF>& to) const {
    const std::lock_guard lock(document_->access);
    const std::shared_ptr<const PageText> text = pageText();
    if (!text || text->boxes.empty())
        return std::nullopt;
    // A missing from stands for the start of the page's text and a missing to for its end, as for
    // a selection that runs over several pages. The points may come in either order; two that fall
    // on the same caret place select nothing.
    const qsizetype a = from ? caretNear(*text, *from) : 0;
    const qsizetype b = to ? caretNear(*text, *to) : qsizetype(text->boxes.size());
    const qsizetype first = std::min(a, b), end = std::max(a, b);
    return selectionOf(*text, [&](qsizetype at) { return at >= first && at < end; });
}

std::optional<PDFSelection> PDFPage::selectionForWord(const QPointF& point) const {
    const std::lock_guard lock(document_->access);
    const std::shared_ptr<const PageText> text = pageText();
    if (!text)
        return std::nullopt;
    // The nearest word is taken even when the point lies beside it, so only a page without text
    // has no answer.
    const qsizetype w = wordOf(*text, characterNear(*text, point));
    if (w < 0)
        return std::nullopt;
    const PageText::Word& word = text->words[size_t(w)];
    return selectionOf(*text,
                       [&](qsizetype at) { return at >= word.start && at < word.start + word.length; });
}

std::optional<PDFSelection> PDFPage::selectionForLine(const QPointF& point) const {
    const std::lock_guard lock(document_->access);
    const std::shared_ptr<const PageText> text = pageText();
    if (!text)
        return std::nullopt;
    qsizetype first = wordOf(*text, characterNear(*text, point));
    if (first < 0)
        return std::nullopt;
    qsizetype last = first;
    // lineGoesOn links a word to the one after it. Going back therefore asks the word before,
    // going forward asks the word itself.
    while (first > 0 && text->words[size_t(first - 1)].lineGoesOn)
        --first;
    while (text->words[size_t(last)].lineGoesOn && last + 1 < qsizetype(text->words.size()))
        ++last;
    const qsizetype begin = text->words[size_t(first)].start;
    const qsizetype end = text->words[size_t(last)].start + text->words[size_t(last)].length;
    return selectionOf(*text, [&](qsizetype at) { return at >= begin && at < end; });
}

std::optional<PDFSelection>
PDFPage::markedSelection(const std::vector<std::array<QPointF, 4>>& quadrilaterals) const {
    const std::lock_guard lock(document_->access);
    const std::shared_ptr<const PageText> text = pageText();
    if (!text || quadrilaterals.empty())
        return std::nullopt;
    std::vector<QPolygonF> polygons;
    std::vector<QRectF> frames;
    for (const auto& corners : quadrilaterals) {
        // The polygon decides for slanted marks; its upright frame is a quick first test and gives
        // the height used to sort marks into lines.
        polygons.push_back(polygonOf(corners));
        frames.push_back(polygons.back().boundingRect());
    }
    // The marked lines from the top: quadrilaterals sharing more than half
    // their height are one line. The text follows them, not the page's
    // reading order, which in a table may read a column before the rows.
    std::vector<size_t> byHeight(frames.size());
    std::iota(byHeight.begin(), byHeight.end(), size_t(0));
    // Page space grows upwards, so the greatest y comes first. Sorting indexes leaves polygons and
    // frames in step with each other.
    std::stable_sort(byHeight.begin(), byHeight.end(),
                     [&](size_t a, size_t b) { return frames[a].center().y() > frames[b].center().y(); });
    std::vector<int> lineOf(frames.size());
    int line = -1;
    QRectF lineFrame;
    for (const size_t q : byHeight) {
        const QRectF& f = frames[q];
        // bottom() is the larger y. Frames from 700 to 712 and 698 to 710 share 10 of 12 and are
        // one line; one from 684 to 696 shares -4 and starts the next. Each frame is compared with
        // the first of its line, so a staircase of marks does not merge step by step.
        const double shared = std::min(f.bottom(), lineFrame.bottom()) - std::max(f.top(), lineFrame.top());
        if (line < 0 || shared <= 0.5 * std::min(f.height(), lineFrame.height())) {
            ++line;
            lineFrame = f;
        }
        lineOf[q] = line;
    }
    // The marked line of a character's centre, the nearest one when two
    // quadrilaterals hold it; -1 when none does.
    const auto markedLine = [&](const QPointF& centre) {
        // Testing the centre keeps out letters a mark merely grazes. A character gets one line at
        // most, so overlapping marks do not repeat its text.
        int found = -1;
        double distance = 0;
        for (size_t q = 0; q < polygons.size(); ++q)
            if (frames[q].contains(centre) && polygons[q].containsPoint(centre, Qt::OddEvenFill)) {
                const double d = std::abs(frames[q].center().y() - centre.y());
                if (found < 0 || d < distance) {
                    found = lineOf[q];
                    distance = d;
                }
            }
        return found;
    };
    struct Taken {
        int line;
        qsizetype word, index;
    };
    std::vector<Taken> taken;
    for (qsizetype w = 0; w < qsizetype(text->words.size()); ++w) {
        const PageText::Word& word = text->words[size_t(w)];
        for (qsizetype c = 0; c < word.length; ++c)
            if (const int l = markedLine(text->centres[size_t(word.start + c)]); l >= 0)
                taken.push_back({l, w, word.start + c});
    }
    if (taken.empty())
        return std::nullopt;
    // Characters were gathered in reading order, and the stable sort keeps that order within each
    // marked line.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken& a, const Taken& b) { return a.line < b.line; });

    PDFSelection selection;
    QString& out = selection.string;
    for (size_t k = 0; k < taken.size(); ++k) {
        const Taken& t = taken[k];
        const QRectF& box = text->boxes[size_t(t.index)];
        const Taken* before = k > 0 ? &taken[k - 1] : nullptr;
        // Only a first guess from the marks: the loop below also requires the page's own line to
        // run unbroken from the earlier word to this one.
        bool sameLine = before && before->line == t.line && before->word <= t.word;
        if (before && before->word != t.word) {
            // A word skipped between two marked ones always leaves a space, whatever spaceAfter
            // says.
            bool space = t.word > before->word + 1;
            for (qsizetype w = before->word; sameLine && w < t.word; ++w) {
                sameLine = text->words[size_t(w)].lineGoesOn;
                space = space || text->words[size_t(w)].spaceAfter;
            }
            // The hyphen must be both the last character taken and the last of its word. "exam-"
            // and "ple" become "example" if the page has that word elsewhere; "well-" and "known"
            // stay "well-known" if it has no "wellknown". Neither case adds a space.
            const QStringView beforeText = text->textOf(text->words[size_t(before->word)]);
            if (sameLine) {
                if (space)
                    out += u' ';
            } else if (t.word == before->word + 1 && isLineEndHyphen(out.back()) && !beforeText.isEmpty() &&
                       isLineEndHyphen(beforeText.back())) {
                // A word broken at the line's end reads whole when the page
                // has it whole; a compound keeps its hyphen.
                if (text->plainWords.contains(
                        plainWord(beforeText.chopped(1).toString() +
                                  text->textOf(text->words[size_t(t.word)]).toString())))
                    out.chop(1);
            } else {
                // Line breaks turn into spaces here, so marked text reads as running prose, unlike
                // the line feeds of selectionOf().
                out += u' ';
            }
        }
        // The first character has none before it and so always opens a line, which lines.back()
        // below needs.
        if (!sameLine)
            selection.lines.emplace_back();
        // A run goes on over characters next to one another on the page.
        if (!before || !sameLine || t.index != before->index + 1)
            ++selection.numberOfTextRanges;
        out += text->text[t.index];
        selection.bounds = united(selection.bounds, box);
        selection.lines.back() = united(selection.lines.back(), box);
    }
    return selection;
}

// An empty string covers both a missing text layer and marks that hold no text.
QString PDFPage::markedText(const std::vector<std::array<QPointF, 4>>& quadrilaterals) const {
    const std::lock_guard lock(document_->access);
    const std::optional<PDFSelection> selection = markedSelection(quadrilaterals);
    return selection ? selection->string : QString();
}

} // namespace lv::pdf
