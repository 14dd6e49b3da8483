/*
 * Checks PDF annotation editing from geometry rules up to the reader in a window. Small PDFs are
 * written to a temporary folder and opened; highlight editing puts marks on a page and reports an
 * update, which the annotation editor turns into an undo step and a notice from the document.
 * Other tests compare the document's annotations with those Poppler lists and draws through a
 * worker, or with the file read back from disk. Worker answers, saves and list reads come later
 * through the event loop, so the tests wait for them with a time limit before they compare.
 */
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationEditor.h"
#include "app/previewer/pdf/PDFAnnotationView.h"
#include "app/previewer/pdf/PDFAnnotationWidgets.h"
#include "app/previewer/pdf/PDFHighlightEditing.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "app/util/tests/AppTestSupport.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <poppler/qt6/poppler-qt6.h>

#include <QCryptographicHash>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <tuple>

namespace lv::test {
namespace {

// Two pages of two text lines; page 0 holds a note ("old text") at
// [300 500 320 520] and a yellow highlight over the first line, objects of
// their own or written inside the page's array.
void makeAnnotatedPdf(const QString& path, int rotate = 0, bool offsetCrop = false, bool inlineMarks = false,
                      int squares = 0) {
    testing::makePdf(
        path, 2, std::nullopt,
        [&](QPDF& pdf, QPDFObjectHandle& page, int index) {
            // With no rotation the key is left out rather than written as 0.
            if (rotate)
                page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
            if (offsetCrop)
                page.replaceKey("/CropBox", QPDFObjectHandle::parse("[20.5 30.25 600.75 780.5]"));
            if (index != 0)
                return;
            // The quad points run top left, top right, bottom left, bottom right in page space,
            // where y grows upward: 722 is the top edge and 695 the bottom. The note comes first
            // and the highlight second, an order that note() and highlight() rely on.
            QPDFObjectHandle annots = QPDFObjectHandle::parse(
                "[<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] /Contents (old text) "
                "/T (Other) /C [1 0.8 0] >> "
                "<< /Type /Annot /Subtype /Highlight /Rect [72 695 250 722] /C [1 1 0] "
                "/QuadPoints [72 722 250 722 72 695 250 695] /T (Other) >>]");
            // Small frames in rows of 50 from (72, 100), after the two.
            for (int i = 0; i < squares; ++i) {
                // Frame 0 is at (72, 100) and frame 57 at (128, 108). With 1,500 frames the 30
                // rows end at y 338, well below the note at 500, so none of them covers it.
                const int x = 72 + (i % 50) * 8, y = 100 + (i / 50) * 8;
                annots.appendItem(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(x) + " " + std::to_string(y) +
                    " " + std::to_string(x + 6) + " " + std::to_string(y + 6) + "] >>"));
            }
            // Each array entry is replaced by a reference to an object of its own. With
            // inlineMarks the dictionaries stay inside the array, the form for which the view
            // reloads the whole document instead of editing in place.
            if (!inlineMarks)
                for (int i = 0; i < annots.getArrayNItems(); ++i)
                    annots.setArrayItem(i, pdf.makeIndirectObject(annots.getArrayItem(i)));
            page.replaceKey("/Annots", annots);
        },
        {"Alpha beta gamma", "Delta epsilon zeta"});
}

// A fresh annotated file with its open document. Members are destroyed in reverse order, so the
// document goes before the folder its file lies in. The accessors read the page anew at each call
// and count on the page being there.
struct Document {
    QTemporaryDir dir;
    QString path = dir.filePath("marked.pdf");
    std::unique_ptr<LvPDFDocument> document;
    explicit Document(int rotate = 0, bool offsetCrop = false, bool inlineMarks = false, int squares = 0) {
        app();
        makeAnnotatedPdf(path, rotate, offsetCrop, inlineMarks, squares);
        document = LvPDFDocument::fromFile(path);
    }
    pdf::PDFPage page(int index = 0) { return *document->page(index); }
    // This is whatever stands first on the page now. Deleting or activating an annotation changes
    // the order, so a test that needs the same note afterwards keeps the value it got before.
    pdf::PDFAnnotation note() { return page().annotations()[0]; }
    pdf::PDFAnnotation highlight() { return page().annotations()[1]; }
    std::vector<QString> types(int index = 0) {
        std::vector<QString> out;
        for (const auto& annotation : page(index).annotations())
            out.push_back(annotation.type().value_or(QString()));
        return out;
    }
};

// A deleted annotation can still be asked for its contents; what it loses is its page.
bool onPage(const pdf::PDFAnnotation& annotation) {
    return annotation.page().has_value();
}

// The selection a drag over the whole of a page's first line makes.
pdf::PDFPageSelection firstLine(const pdf::PDFDocument& document, int page) {
    // The rectangle spans y 690 to 730, around the first line, and leaves out the second line,
    // near 660. The page must have text there, since the result is used without a test.
    const auto selection = document.page(page)->selection(QRectF(60, 690, 400, 40));
    return {page, *selection, selection->lines};
}

TEST(PDFAnnotationEditor, UndoBringsADeletedNoteBackActiveThenItsOldText) {
    Document file;
    PDFAnnotationEditor editor;
    editor.setDocument(file.document.get());
    const pdf::PDFAnnotation note = file.note();
    editor.setActiveAnnotation(note);
    // Closing its popover commits the text before the deletion.
    editor.changeContents(note, QStringLiteral("edited"));
    editor.deleteAnnotation(note);
    EXPECT_FALSE(onPage(note));
    EXPECT_FALSE(editor.activeAnnotation());
    EXPECT_TRUE(editor.isDirty());
    ASSERT_EQ(editor.undoStack().count(), 2);

    editor.undoStack().undo();
    // The same annotation comes back, not a copy: the value held since before the deletion is on
    // the page again and equals the active one.
    ASSERT_TRUE(onPage(note));
    ASSERT_TRUE(editor.activeAnnotation());
    EXPECT_TRUE(*editor.activeAnnotation() == note);
    EXPECT_EQ(note.contents(), QStringLiteral("edited"));
    editor.undoStack().undo();
    EXPECT_EQ(note.contents(), QStringLiteral("old text"));
    // Redoing goes forward in the original order, the text and then the deletion, and the removed
    // note still holds the edited text.
    editor.undoStack().redo();
    editor.undoStack().redo();
    EXPECT_FALSE(onPage(note));
    EXPECT_EQ(note.contents(), QStringLiteral("edited"));
    // Undo and redo registered nothing more.
    EXPECT_EQ(editor.undoStack().count(), 2);
}

TEST(PDFAnnotationEditor, ADragOffThePageKeepsTenPointsInside) {
    // The limits are the box's edges moved in by 10, less the rectangle's size on the near sides.
    // In a box from 0 to 612, a width of 40 gives x from 0 + 10 - 40 = -30 to 612 - 10 = 602. For
    // the crop box at (20, 30) the least x is -10 and the least y is 30 + 10 - 20 = 20.
    const QRectF box(0, 0, 612, 792), crop(20, 30, 580, 750);
    struct Case {
        QRectF rect, box, kept;
    } cases[] = {
        {{-100, 100, 40, 20}, box, {-30, 100, 40, 20}},
        {{700, 100, 40, 20}, box, {602, 100, 40, 20}},
        {{100, -50, 40, 20}, box, {100, -10, 40, 20}},
        {{100, 900, 40, 20}, box, {100, 782, 40, 20}},
        {{100, 100, 40, 20}, box, {100, 100, 40, 20}},
        // An offset crop box counts from its own corner.
        {{-100, 0, 40, 20}, crop, {-10, 20, 40, 20}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PDFAnnotationEditor::keptOnPage(c.rect, c.box), c.kept) << c.rect.x() << "," << c.rect.y();
}

TEST(PDFAnnotationEditor, AResizeDragIsOneUndoStepAndMovesPostNothing) {
    Document file;
    PDFAnnotationEditor editor;
    editor.setDocument(file.document.get());
    QSignalSpy posted(file.document.get(), &LvPDFDocument::PDFAnnotationUpdated);
    const pdf::PDFAnnotation note = file.note();
    const QRectF start = note.bounds();
    editor.setActiveAnnotation(note);
    // Each step passes the bounds from the start of the drag, not those of the step before, so the
    // widths do not add up: after the third step the note is 30 wider, not 60. The last argument
    // says that the drag is still going on, which keeps the step off the undo stack.
    for (int step = 1; step <= 3; ++step)
        editor.changeBounds(note, start, start.adjusted(0, 0, 10 * step, 0), true);
    EXPECT_EQ(editor.undoStack().count(), 0);
    EXPECT_EQ(note.bounds(), start.adjusted(0, 0, 30, 0));
    // The end of the drag registers one command from start to the final bounds, so a single undo
    // skips the steps between.
    editor.changeBounds(note, start, start.adjusted(0, 0, 40, 0), false);
    EXPECT_EQ(editor.undoStack().count(), 1);
    editor.undoStack().undo();
    EXPECT_EQ(note.bounds(), start);
    // Neither the moves nor the undo of the move has sent the document's notice.
    EXPECT_EQ(posted.count(), 0);

    // Other changes post, once per added mark.
    editor.changeContents(note, QStringLiteral("x"));
    EXPECT_EQ(posted.count(), 1);
    pdf::PDFPage page = file.page();
    PDFHighlightUpdate update;
    // The marks go on the page first and are then listed in the update, just as highlight editing
    // does it. The two additions are on the same page and still post twice, which takes the count
    // from 1 to 3.
    update.added.emplace_back(0, page.addAnnotation(QStringLiteral("Underline"), {72, 650, 100, 20}));
    update.added.emplace_back(0, page.addAnnotation(QStringLiteral("StrikeOut"), {72, 610, 100, 20}));
    editor.applyHighlightUpdate(update);
    EXPECT_EQ(posted.count(), 3);
    // Its undo only takes marks away: the page is announced all the same.
    editor.undoStack().undo();
    EXPECT_EQ(posted.count(), 4);
    // Activation put the note last.
    EXPECT_EQ(file.types(), (std::vector<QString>{"Highlight", "Text"}));
}

// Choosing what the mark already has must leave it in place. A replacement made here would delete
// the old mark and add an equal one, and with it an undo step and a changed file for nothing.
TEST(PDFHighlightEditing, TheSameKindOrColourAgainChangesNothing) {
    Document file;
    PDFHighlightEditing editing(file.document.get());
    int updates = 0;
    editing.changed = [&](const PDFHighlightUpdate&) { ++updates; };
    const pdf::PDFAnnotation highlight = file.highlight();
    editing.show(highlight, {});
    EXPECT_EQ(editing.selectedKind(), PDFAnnotationTypeName::highlight);
    editing.select(PDFAnnotationTypeName::highlight);
    // The mark's own colour is passed back, so this does not depend on which yellow the fixture
    // uses.
    editing.applyColor(*highlight.color());
    EXPECT_TRUE(editing.workingCopy().empty());
    editing.commit();
    EXPECT_EQ(updates, 0);
    EXPECT_TRUE(onPage(highlight));
}

TEST(PDFHighlightEditing, ANewColourKeepsTheMarksKind) {
    for (const auto& kind : {PDFAnnotationTypeName::underline, PDFAnnotationTypeName::strikeOut,
                             PDFAnnotationTypeName::squiggly, PDFAnnotationTypeName::highlight}) {
        SCOPED_TRACE(kind.rawValue.toStdString());
        Document file;
        PDFAnnotationEditor editor;
        editor.setDocument(file.document.get());
        PDFHighlightEditing making(file.document.get());
        making.changed = [&](const PDFHighlightUpdate& update) { editor.applyHighlightUpdate(update); };
        // Page 1 starts without annotations, so the mark made from the selection is its single
        // entry, the one that gets recoloured below.
        making.show(std::nullopt, {firstLine(*file.document, 1)});
        making.select(kind);
        making.commit();
        ASSERT_EQ(file.page(1).annotations().size(), 1u);

        PDFHighlightEditing recolouring(file.document.get());
        std::vector<PDFHighlightUpdate> updates;
        // This second editing is not connected to the editor; its updates are collected and
        // inspected directly.
        recolouring.changed = [&](const PDFHighlightUpdate& update) { updates.push_back(update); };
        recolouring.show(file.page(1).annotations()[0], {});
        recolouring.applyColor(QColor(0, 128, 255));
        recolouring.commit();
        ASSERT_EQ(updates.size(), 1u);
        ASSERT_EQ(updates[0].added.size(), 1u);
        // Recolouring replaces the mark by a new one, so its kind has to be carried over. A
        // default kind would go unnoticed for one of the four kinds, which is why the loop runs
        // through them all.
        EXPECT_EQ(updates[0].added[0].second.type(), kind.rawValue);
        EXPECT_EQ(updates[0].added[0].second.color()->name(), QStringLiteral("#0080ff"));
    }
}

TEST(PDFHighlightEditing, UnderlineThenSquigglyIsOneUpdateAddingOnlyTheSquiggly) {
    Document file;
    PDFHighlightEditing editing(file.document.get());
    std::vector<PDFHighlightUpdate> updates;
    editing.changed = [&](const PDFHighlightUpdate& update) { updates.push_back(update); };
    pdf::PDFAnnotation highlight = file.highlight();
    // The note's text is set before show(), so that the replacement has some contents to take
    // over.
    highlight.setContents(QStringLiteral("a note"));
    editing.show(highlight, {});
    editing.select(PDFAnnotationTypeName::underline);
    editing.select(PDFAnnotationTypeName::squiggly);
    // Both choices act on the page at once: the highlight is off it, and the underline made in
    // between has been replaced. The order shows that the new mark is appended after the note.
    EXPECT_EQ(file.types(), (std::vector<QString>{"Text", "Squiggly"}));
    editing.commit();
    ASSERT_EQ(updates.size(), 1u);
    // The underline came and went before the commit, so it appears neither as deleted nor as
    // added. What remains is the step from the original highlight to the last mark.
    ASSERT_EQ(updates[0].deleted.size(), 1u);
    EXPECT_TRUE(updates[0].deleted[0].second == highlight);
    ASSERT_EQ(updates[0].added.size(), 1u);
    const pdf::PDFAnnotation& squiggly = updates[0].added[0].second;
    EXPECT_EQ(squiggly.type(), QStringLiteral("Squiggly"));
    // The old mark's place, lines, note and author come along; the well's colour is new.
    EXPECT_EQ(squiggly.bounds(), highlight.bounds());
    EXPECT_EQ(squiggly.quadrilateralPoints(), highlight.quadrilateralPoints());
    EXPECT_EQ(squiggly.contents(), QStringLiteral("a note"));
    EXPECT_EQ(squiggly.userName(), QStringLiteral("Other"));
    EXPECT_TRUE(squiggly.modificationDate());

    // Applied and undone, the old highlight is back alone.
    PDFAnnotationEditor editor;
    editor.setDocument(file.document.get());
    // The page already shows the outcome at this point. Applying the update must not add the mark
    // a second time; it gives the editor a step that can be undone.
    editor.applyHighlightUpdate(updates[0]);
    EXPECT_EQ(file.types(), (std::vector<QString>{"Text", "Squiggly"}));
    editor.undoStack().undo();
    EXPECT_EQ(file.types(), (std::vector<QString>{"Text", "Highlight"}));
    EXPECT_TRUE(onPage(highlight));
}

// Another program's mark restyled keeps its author and creation date, as
// does one of ours; only a mark made from a selection is the user's.
TEST(PDFHighlightEditing, ARestyledMarkKeepsItsAuthorAndCreationDate) {
    const QColor red(255, 0, 0);
    const struct {
        const char* name;
        std::function<void(PDFHighlightEditing&)> restyle;
    } cases[] = {
        {"another kind", [](PDFHighlightEditing& e) { e.select(PDFAnnotationTypeName::strikeOut); }},
        {"a squiggly", [](PDFHighlightEditing& e) { e.select(PDFAnnotationTypeName::squiggly); }},
        {"another colour", [&](PDFHighlightEditing& e) { e.applyColor(red); }},
        {"a kind, then a colour",
         [&](PDFHighlightEditing& e) {
             e.select(PDFAnnotationTypeName::underline);
             e.applyColor(red);
         }},
    };
    // Each way of restyling starts from a new file, since the former case has already replaced the
    // mark. The last case makes two changes in a row, so the author and the date have to survive
    // two replacements.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document file;
        pdf::PDFAnnotation highlight = file.highlight();
        const QString created = QStringLiteral("D:20190304050607+01'00'");
        {
            // The creation date as another program wrote it, read back through the file.
            QPDF pdf;
            // The date is added with QPDF directly, without the code under test. The file being
            // read cannot be written at the same time, so the result goes to a second name and
            // then takes the first one's place.
            pdf.processFile(QFile::encodeName(file.path).constData());
            QPDFObjectHandle page = pdf.getAllPages()[0];
            QPDFObjectHandle mark = page.getKey("/Annots").getArrayItem(1);
            mark.replaceKey("/CreationDate", QPDFObjectHandle::newString(created.toStdString()));
            // The writer keeps the name, not a copy, until it has written.
            const QByteArray written = QFile::encodeName(file.path + ".new");
            QPDFWriter writer(pdf, written.constData());
            writer.write();
            ASSERT_TRUE(QFile::remove(file.path) && QFile::rename(file.path + ".new", file.path));
            // The document was opened before the date was added and has to be read again to know
            // it.
            file.document = LvPDFDocument::fromFile(file.path);
        }
        PDFHighlightEditing editing(file.document.get());
        std::vector<PDFHighlightUpdate> updates;
        editing.changed = [&](const PDFHighlightUpdate& update) { updates.push_back(update); };
        editing.show(file.highlight(), {});
        c.restyle(editing);
        editing.commit();
        ASSERT_EQ(updates.size(), 1u);
        ASSERT_EQ(updates[0].added.size(), 1u);
        ASSERT_TRUE(file.document->write(file.path));
        QPDF written;
        // Reading the saved file with QPDF shows the keys as stored, not as the application's own
        // reader presents them. The note keeps entry 0 and the restyled mark is entry 1, where the
        // old highlight was.
        written.processFile(QFile::encodeName(file.path).constData());
        QPDFObjectHandle page = written.getAllPages()[0];
        QPDFObjectHandle mark = page.getKey("/Annots").getArrayItem(1);
        EXPECT_EQ(mark.getKey("/T").getUTF8Value(), "Other");
        EXPECT_EQ(mark.getKey("/CreationDate").getUTF8Value(), created.toStdString());
        EXPECT_TRUE(mark.hasKey("/M")) << "restyling is a modification";
    }

    Document file;
    PDFHighlightEditing editing(file.document.get());
    // The counterpart: with no annotation given, the mark comes from a selection and there is no
    // earlier author to keep.
    editing.show(std::nullopt, {firstLine(*file.document, 1)});
    editing.select(PDFAnnotationTypeName::highlight);
    ASSERT_EQ(editing.workingCopy().size(), 1u);
    EXPECT_EQ(editing.workingCopy()[0].userName(), fullUserName());
}

TEST(PDFHighlightEditing, ATwoPageSelectionGivesAMarkPerPageAndItsColourBack) {
    Document file;
    PDFHighlightEditing editing(file.document.get());
    std::vector<PDFHighlightUpdate> updates;
    editing.changed = [&](const PDFHighlightUpdate& update) { updates.push_back(update); };
    std::vector<std::optional<QColor>> shownColours;
    // Collects the colour the selection is given at each call, in order: once when the kind is
    // chosen and once at the commit.
    editing.selectionRecolored = [&](const std::vector<pdf::PDFPageSelection>& selection) {
        shownColours.push_back(selection.front().color);
    };
    const std::vector<pdf::PDFPageSelection> selection{firstLine(*file.document, 0),
                                                       firstLine(*file.document, 1)};
    editing.show(std::nullopt, selection);
    // A colour before any kind only changes the well.
    editing.applyColor(QColor(255, 0, 0));
    EXPECT_TRUE(editing.workingCopy().empty());
    editing.select(PDFAnnotationTypeName::strikeOut);
    ASSERT_EQ(shownColours.size(), 1u);
    // While the new marks stand on the page, the selection over the same text is made transparent.
    // The commit gives it back with no colour of its own.
    EXPECT_EQ(shownColours[0], QColor(Qt::transparent));
    editing.commit();
    ASSERT_EQ(shownColours.size(), 2u);
    EXPECT_EQ(shownColours[1], std::nullopt);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].deleted.empty());
    // One commit gives one update for both pages, with the marks in the order of the selection, so
    // a single undo would cover them together.
    ASSERT_EQ(updates[0].added.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        const auto& [index, mark] = updates[0].added[size_t(page)];
        EXPECT_EQ(index, page);
        EXPECT_EQ(mark.type(), QStringLiteral("StrikeOut"));
        // The red chosen before any kind was kept in the well and is used for both marks.
        EXPECT_EQ(mark.color()->name(), QStringLiteral("#ff0000"));
        const QRectF line = selection[size_t(page)].selection.lines.front();
        const QRectF bounds = mark.bounds();
        const auto quads = mark.quadrilateralPoints();
        ASSERT_TRUE(quads);
        ASSERT_EQ(quads->size(), 4u);
        // Quad points are stored relative to the corner of the mark's bounds, so that corner is
        // subtracted here. Point 1 is the top right one: page space grows upward, and the bottom()
        // of a QRectF, its larger y, is the top edge.
        EXPECT_NEAR((*quads)[1].x(), line.right() - bounds.left(), 1e-3);
        EXPECT_NEAR((*quads)[1].y(), line.bottom() - bounds.top(), 1e-3);
    }
}

// The corners (0, 0), (w, 0), (0, h), (w, h) of a line at the origin, the
// top edge (y = h, page space grows upward) first: other readers draw an
// underline along the last two points.
TEST(PDFHighlightEditing, LineQuadsPutTheTopEdgeFirst) {
    // The second argument is the origin to subtract. The top left corner (10, 32) becomes (0, 12)
    // and the top right one (40, 32) becomes (30, 12).
    const auto quad = PDFHighlightEditing::lineQuad(QRectF(10, 20, 30, 12), QPointF(10, 20));
    EXPECT_EQ(quad[0], QPointF(0, 12));
    EXPECT_EQ(quad[1], QPointF(30, 12));
    EXPECT_EQ(quad[2], QPointF(0, 0));
    EXPECT_EQ(quad[3], QPointF(30, 0));
}

TEST(PDFHighlightEditing, TheWellStartsFromTheStoredColourOrTheDefault) {
    app();
    QSettings settings;
    // Three states of the setting: absent, present but not a colour, and a readable colour. The
    // invalid QVariant stands for the absent one and removes the key in the loop.
    for (const auto& [stored, expected] : std::vector<std::pair<QVariant, QColor>>{
             {QVariant(), PDFHighlightEditing::defaultColor()},
             {QStringLiteral("no colour"), PDFHighlightEditing::defaultColor()},
             {QStringLiteral("#336699"), QColor(0x33, 0x66, 0x99)}}) {
        if (stored.isValid())
            settings.setValue("PDFDefaultAnnoColor", stored);
        else
            settings.remove("PDFDefaultAnnoColor");
        EXPECT_EQ(PDFHighlightEditing::storedColor(), expected) << stored.toString().toStdString();
    }
    // Settings outlast the test, so the key is removed again for the tests that read the colour
    // later.
    settings.remove("PDFDefaultAnnoColor");
}

TEST(PDFTextPopoverModel, KeepsTheTextForTheSameNoteAndSendsOnce) {
    Document file;
    pdf::PDFAnnotation note = file.note();
    const pdf::PDFAnnotation highlight = file.highlight();
    PDFTextPopoverModel model;
    // show() returns whether it loaded the note. A second call for the same note returns false and
    // ignores its other argument, so text being typed would not be overwritten when the popover is
    // placed again.
    EXPECT_TRUE(model.show(note, true));
    EXPECT_FALSE(model.show(note, false)); // the same note: text and editability stay
    EXPECT_TRUE(model.editable());
    // Closing unloads the note whether or not there is a text to send. That is why the next close
    // returns nothing even for a new text, and why the note has to be shown again after it.
    EXPECT_EQ(model.close(QStringLiteral("old text")), std::nullopt); // unchanged
    EXPECT_EQ(model.close(QStringLiteral("new")), std::nullopt);      // nothing loaded
    model.show(note, true);
    EXPECT_EQ(model.close(QStringLiteral("new")), QStringLiteral("new"));
    // A note without contents sends even an empty text.
    EXPECT_TRUE(model.show(highlight, true));
    EXPECT_EQ(model.close(QString()), QString());
}

TEST(PDFResizerGeometry, KnobsAndDrags) {
    using namespace PDFResizerGeometry;
    const QRectF r0(0, 0, 40, 40);
    // A left knob dragged 50 to the right stops 10 short of the right edge.
    EXPECT_EQ(dragged(4, r0, 50, 7), QRectF(30, 0, 10, 40));
    // Part 0 moves the whole rectangle; the other parts move the edges they touch: 1, 2, 3 the top
    // from left to right, 4 and 5 the left and right sides, 6, 7, 8 the bottom. A side never comes
    // closer than 10 to the opposite one: part 2 dragged down by 100 stops at y 30 with a height
    // of 10.
    struct Case {
        int part;
        double dx, dy;
        QRectF expected;
    } cases[] = {
        {0, 5, -5, {5, -5, 40, 40}},  {1, -5, -5, {-5, -5, 45, 45}}, {2, 9, 100, {0, 30, 40, 10}},
        {3, 5, 5, {0, 5, 45, 35}},    {5, -100, 0, {0, 0, 10, 40}},  {6, -5, 5, {-5, 0, 45, 45}},
        {7, 9, -100, {0, 0, 40, 10}}, {8, 10, 20, {0, 0, 50, 60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dragged(c.part, r0, c.dx, c.dy), c.expected) << c.part;

    // The frame reaches 8 × scale beyond the content on each side: at scale 1 the x of 100 becomes
    // 92 and the width 40 + 16 = 56, at scale 2 they are 84 and 72.
    EXPECT_EQ(frame(QRectF(100, 100, 40, 20), 1), QRectF(92, 92, 56, 36));
    EXPECT_EQ(frame(QRectF(100, 100, 40, 20), 2), QRectF(84, 84, 72, 52));
    // At scale 0.5 the knobs are 8 wide on a border inset by 8.
    const Layout half = layout(QRectF(0, 0, 40, 20), 0.5);
    EXPECT_EQ(half.rects[0], QRectF(8, 8, 40, 20));
    EXPECT_EQ(half.rects[1], QRectF(4, 4, 8, 8));
    EXPECT_EQ(half.rects[8], QRectF(44, 24, 8, 8));
    // Side knobs hide below 32 × scale: 40 wide shows top and bottom, 20 high hides the sides.
    EXPECT_FALSE(half.hidden[2]);
    // At scale 0.5 the limit is 16, so a height of 20 still has room for the side knobs.
    EXPECT_FALSE(half.hidden[4]);
    // At scale 1 the limit is 32: the width of 40 keeps knob 2, while the height of 20 hides knobs
    // 4 and 5. Corner knob 1 is shown in spite of it.
    const Layout one = layout(QRectF(0, 0, 40, 20), 1);
    EXPECT_FALSE(one.hidden[2]);
    EXPECT_TRUE(one.hidden[4]);
    EXPECT_TRUE(one.hidden[5]);
    EXPECT_FALSE(one.hidden[1]);
    // Knobs are found before the border.
    EXPECT_EQ(hit(one, one.rects[8].center()), 8);
    EXPECT_EQ(hit(one, one.rects[0].center()), 0);
    EXPECT_EQ(hit(one, QPointF(-5, -5)), std::nullopt);
}

// A drag that comes back to its press reports the start rectangle at
// mouse-up, so the note returns there and the drag leaves one undo step.
TEST(PDFResizerGeometry, ADragBackToThePressEndsOnTheStartRectangle) {
    app();
    QWidget host;
    // The control is driven by its own drag calls, without mouse events, so the points can lie
    // anywhere; what counts is their distance from the press.
    ResizerControl control(&host);
    const QRectF start(100, 100, 40, 40);
    control.setContentRect(start, 1);
    std::vector<std::tuple<QRectF, QRectF, bool>> reports;
    QObject::connect(&control, &ResizerControl::frameChanged,
                     [&](const QRectF& old, const QRectF& current, bool resizing) {
                         reports.emplace_back(old, current, resizing);
                     });
    const QPointF press(500, 500);
    control.beginDrag(press, true);
    control.dragTo(press + QPointF(10, 5), false);
    // Back on the press point after having moved: this is still a report, since the note has to
    // follow from where the last step put it.
    control.dragTo(press, false);
    control.dragTo(press, true);
    ASSERT_EQ(reports.size(), 3u);
    // The final report has equal rectangles and the flag off. The receiver must take it all the
    // same, as it is what ends the drag in the editor.
    EXPECT_EQ(reports.back(), std::make_tuple(start, start, false));
    // A press and release in place reports nothing.
    reports.clear();
    // No movement came between press and release, so the click leaves the note and the undo stack
    // alone.
    control.beginDrag(press, true);
    control.dragTo(press, true);
    EXPECT_TRUE(reports.empty());
}

// What Poppler lists of a page, asked of the worker and awaited.
std::vector<pdf::PDFWorker::AnnotationState> listed(pdf::PDFWorker& worker, int page = 0) {
    std::optional<std::vector<pdf::PDFWorker::AnnotationState>> out;
    // The answer arrives through the event loop, which waitUntil() runs. If none comes within 5
    // seconds the expectation fails and an empty list is returned, so the caller goes on with a
    // defined value.
    worker.annotations(page, [&](std::vector<pdf::PDFWorker::AnnotationState> states) { out = states; });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 5000));
    return out.value_or(std::vector<pdf::PDFWorker::AnnotationState>{});
}

// Each wanted state is alike one listed, each listed one used once.
::testing::AssertionResult sameAnnotations(const std::vector<pdf::PDFWorker::AnnotationState>& wanted,
                                           const std::vector<pdf::PDFWorker::AnnotationState>& drawn) {
    // Equal sizes come first: once each wanted state has found a partner of its own, no drawn one
    // can be left over.
    if (wanted.size() != drawn.size())
        return ::testing::AssertionFailure() << wanted.size() << " held, " << drawn.size() << " drawn";
    // Two equal marks on a page must be drawn twice; without this both would match the same drawn
    // one. The order of the lists plays no part.
    std::vector<bool> used(drawn.size(), false);
    for (const auto& state : wanted) {
        bool found = false;
        for (size_t j = 0; j < drawn.size() && !found; ++j)
            if (!used[j] && state.matches(drawn[j]))
                used[j] = found = true;
        if (!found) {
            // The message spells out the fields of each state, so that a mismatch can be read from
            // the test's output.
            const auto describe = [](const pdf::PDFWorker::AnnotationState& a) {
                std::ostringstream out;
                out << a.type.toStdString() << " at " << a.bounds.x() << "," << a.bounds.y() << " "
                    << a.bounds.width() << "x" << a.bounds.height() << " \"" << a.contents.toStdString()
                    << "\" " << a.color.name(QColor::HexArgb).toStdString() << " quads";
                for (const QPointF& p : a.quadrilateralPoints)
                    out << " " << p.x() << "," << p.y();
                return out.str();
            };
            auto failure = ::testing::AssertionFailure() << "no drawn " << describe(state) << "; drawn:";
            for (const auto& d : drawn)
                failure << "\n  " << describe(d);
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

// Share of pixels that differ clearly between two renders of a page.
double differingShare(const QImage& a, const QImage& b) {
    // Renders that cannot be compared count as wholly different, so a failed render goes over any
    // limit below 1 instead of passing as equal.
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        // A pixel counts when one of its channels is off by more than 48 of 255. Smaller
        // differences, as at smoothed edges, are let through.
        for (int column = 0; column < x.width(); ++column)
            if (std::abs(qRed(p[column]) - qRed(q[column])) > 48 ||
                std::abs(qGreen(p[column]) - qGreen(q[column])) > 48 ||
                std::abs(qBlue(p[column]) - qBlue(q[column])) > 48)
                ++differing;
    }
    return double(differing) / (double(x.width()) * x.height());
}

QImage rendered(pdf::PDFWorker& worker, int page = 0) {
    std::optional<QImage> out;
    // The page is drawn at one pixel per point. A page of 612 by 792 points then has 484,704
    // pixels, and a share below 0.002 allows at most 969 of them to differ.
    worker.render(page, 1, false, [&](QImage image) { out = image; });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 5000));
    return out.value_or(QImage());
}

// Poppler's page takes each edit of a random sequence as the layer holds it,
// on turned pages and offset, fractional crop boxes: the annotations it then
// lists are the layer's, the same as Poppler reads from the layer's bytes,
// and the page draws as the bytes do.
TEST(PDFAnnotationEditor, PopplersPageTakesEachEditAsTheLayerHoldsIt) {
    const std::vector<std::pair<int, bool>> pages{
        {0, false}, {90, false}, {0, true}, {90, true}, {270, true}};
    for (const auto& [rotate, crop] : pages) {
        SCOPED_TRACE(::testing::Message() << "rotate " << rotate << " crop " << crop);
        Document file(rotate, crop);
        // The test needs marks that are objects of their own, as the in-place update is what it
        // checks. The next line makes sure that the question can also be answered with yes, so
        // that this one means something.
        ASSERT_FALSE(file.page().hasInlineAnnotations());
        EXPECT_TRUE(Document(rotate, crop, true).page().hasInlineAnnotations());
        const auto geometry = pdf::PDFView::pageGeometries(*file.document);
        // Two readers of the same file: drawn is given the annotation states after each edit,
        // fromBytes reloads the whole document each time and serves as the reference.
        pdf::PDFWorker drawn(file.path, geometry);
        pdf::PDFWorker fromBytes(file.path, geometry);
        for (pdf::PDFWorker* worker : {&drawn, &fromBytes}) {
            bool opened = false;
            worker->open([&](pdf::PDFWorker::Opened) { opened = true; });
            ASSERT_TRUE(waitUntil([&] { return opened; }, 5000));
        }
        // Before any edit both readers list the file's two marks alike.
        ASSERT_TRUE(sameAnnotations(pdf::PDFWorker::annotationStates(file.page()), listed(drawn)));
        PDFAnnotationEditor editor;
        editor.setDocument(file.document.get());
        PDFHighlightEditing editing(file.document.get());
        editing.changed = [&](const PDFHighlightUpdate& update) { editor.applyHighlightUpdate(update); };
        // A fixed seed per page setup, such as 7 for the plain page and 98 for the turned and
        // cropped one, gives varied sequences that are the same on every run.
        std::mt19937 random(7 + rotate + (crop ? 1 : 0));
        for (int step = 0; step < 14; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            // Read again at each step, because the step before may have deleted, replaced or
            // brought back marks. Steps that need an annotation do nothing on an empty page.
            const auto annotations = file.page().annotations();
            switch (random() % 6) {
            case 0:
                if (!annotations.empty())
                    editor.deleteAnnotation(annotations[random() % annotations.size()]);
                break;
            case 1:
                if (!annotations.empty())
                    editor.changeContents(annotations.front(), QStringLiteral("text %1").arg(step));
                break;
            case 2:
                if (!annotations.empty()) {
                    const auto& a = annotations.back();
                    // The false marks a finished move, so it goes on the undo stack and a later
                    // step may take it back.
                    editor.changeBounds(a, a.bounds(), a.bounds().translated(5, -3), false);
                }
                break;
            case 3:
                editing.show(std::nullopt, {firstLine(*file.document, 0)});
                editing.select(PDFHighlightEditing::kinds()[random() % 4]);
                editing.commit();
                break;
            case 4:
                // Restyles the first markup found and stops there, since the commit replaces the
                // annotation while this list still holds the old one.
                for (const auto& a : annotations)
                    if (isHighlightType(a)) {
                        editing.show(a, {});
                        if (random() % 2)
                            editing.applyColor(QColor::fromHsv(int(random() % 360), 200, 230));
                        else
                            editing.select(PDFHighlightEditing::kinds()[random() % 4]);
                        editing.commit();
                        break;
                    }
                break;
            default:
                // Undo takes back whichever edit came last, so deleted marks return and added ones
                // vanish, changes that an update for a single annotation would not cover.
                if (editor.undoStack().canUndo())
                    editor.undoStack().undo();
            }
            // The states are sent and compared after steps that changed nothing too: an update
            // with equal states must be accepted as well.
            const auto held = pdf::PDFWorker::annotationStates(file.page());
            std::optional<bool> updated;
            drawn.updateAnnotations(0, held, [&](bool ok) { updated = ok; });
            ASSERT_TRUE(waitUntil([&] { return updated.has_value(); }, 5000));
            EXPECT_TRUE(*updated);
            EXPECT_TRUE(sameAnnotations(held, listed(drawn)));

            // The reference comes from the document's bytes after the edit. Comparing lists
            // catches wrong data; comparing the renders catches marks that are listed correctly
            // but drawn in the wrong place or not drawn.
            const auto bytes = file.document->data();
            ASSERT_TRUE(bytes);
            std::optional<bool> reloaded;
            fromBytes.reload(*bytes, [&](bool ok) { reloaded = ok; });
            ASSERT_TRUE(waitUntil([&] { return reloaded.has_value(); }, 5000));
            EXPECT_TRUE(sameAnnotations(held, listed(fromBytes)));
            EXPECT_LT(differingShare(rendered(drawn), rendered(fromBytes)), 0.002);
        }
    }
}

// Poppler would draw a moved note anew, dropping the appearance stream the
// file keeps and other readers scale into the new rectangle: the page's
// update declines, and the caller reads the file whole. Its text alone
// changes in place.
TEST(PDFAnnotationEditor, PopplersPageLeavesAMovedAppearanceToTheFile) {
    Document file;
    // The fixture's note has no appearance stream, so the file is written again with one that has:
    // a blue square of 20 by 20 as its normal look.
    ASSERT_FALSE(file.note().hasAppearance());
    testing::makePdf(file.path, 1, std::nullopt, [](QPDF& pdf, QPDFObjectHandle& page, int) {
        QPDFObjectHandle look = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 0 0 20 20 re f");
        look.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        look.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        look.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 20 20]"));
        QPDFObjectHandle note = QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] /Contents (old text) /C [1 0.8 0] >>");
        note.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", look}}));
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({pdf.makeIndirectObject(note)}));
    });
    // The document in memory still describes the earlier file, so both it and the note are fetched
    // again before the worker is opened on the new one.
    file.document = LvPDFDocument::fromFile(file.path);
    pdf::PDFAnnotation note = file.note();
    ASSERT_TRUE(note.hasAppearance());
    pdf::PDFWorker worker(file.path, pdf::PDFView::pageGeometries(*file.document));
    std::optional<bool> done;
    worker.open([&](pdf::PDFWorker::Opened opened) { done = opened.ok; });
    ASSERT_TRUE(waitUntil([&] { return done.has_value(); }, 5000));
    // Sends the page's present states and returns the worker's answer. A timeout also returns
    // false, which would look like a refusal, so the wait has an expectation of its own.
    const auto update = [&] {
        std::optional<bool> updated;
        worker.updateAnnotations(0, pdf::PDFWorker::annotationStates(file.page()),
                                 [&](bool ok) { updated = ok; });
        EXPECT_TRUE(waitUntil([&] { return updated.has_value(); }, 5000));
        return updated.value_or(false);
    };
    note.setContents(QStringLiteral("new text"));
    EXPECT_TRUE(update());
    EXPECT_TRUE(sameAnnotations(pdf::PDFWorker::annotationStates(file.page()), listed(worker)));
    // The note grows from 20 by 20 to 38 by 38. The size is what matters here: the stored
    // appearance would have to be scaled into it.
    note.setBounds(note.bounds().adjusted(0, 0, 18, 18));
    EXPECT_FALSE(update());
}

TEST(PDFAnnotationEditor, WrittenEditsReopenAsMade) {
    Document file;
    PDFAnnotationEditor editor;
    editor.setDocument(file.document.get());
    PDFHighlightEditing editing(file.document.get());
    editing.changed = [&](const PDFHighlightUpdate& update) { editor.applyHighlightUpdate(update); };
    editing.show(std::nullopt, {firstLine(*file.document, 1)});
    editing.select(PDFAnnotationTypeName::underline);
    editing.commit();
    // note() may be asked for repeatedly here, as nothing has been activated and the note is still
    // first on its page. The new mark went to page 1.
    editor.changeContents(file.note(), QStringLiteral("changed"));
    editor.changeBounds(file.note(), file.note().bounds(), QRectF(200, 400, 30, 30), false);
    QString error;
    ASSERT_TRUE(file.document->write(file.path, &error)) << error.toStdString();
    // Opened as a second document beside the edited one, so the values below come from the file
    // and not from memory.
    const auto reopened = LvPDFDocument::fromFile(file.path);
    ASSERT_TRUE(reopened);
    const auto first = reopened->page(0)->annotations();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].contents(), QStringLiteral("changed"));
    // Whole numbers come back from the file exactly, so the bounds can be compared without a
    // tolerance.
    EXPECT_EQ(first[0].bounds(), QRectF(200, 400, 30, 30));
    const auto second = reopened->page(1)->annotations();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].type(), QStringLiteral("Underline"));
    EXPECT_EQ(second[0].userName(), fullUserName());
}

// The reader in a window, on the annotated file.
struct Reader {
    // Members are initialised in the order they stand here, and a QWidget needs the application to
    // exist. The comma expression makes sure of that before window is built.
    bool started = (app(), true);
    Document file;
    QWidget window;
    std::unique_ptr<PDFPreviewer> previewer;
    explicit Reader(bool inlineMarks = false, int squares = 0) : file(0, false, inlineMarks, squares) {
        previewer = std::make_unique<PDFPreviewer>(nullptr);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(previewer->view());
        window.resize(900, 900);
        window.show();
        // From here on the previewer's own document is the one being edited. Pages must come from
        // the reader's page(), as the fixture's accessors would have no document to read.
        file.document.reset();
        std::optional<bool> shown;
        previewer->viewFile(QUrl::fromLocalFile(file.path), QStringLiteral("com.adobe.pdf"), std::nullopt,
                            [&](bool ok) { shown = ok; });
        waitUntil([&] { return shown.has_value(); }, 5000);
        // at() converts page points through the layout, so the tests wait until it is no longer
        // provisional; positions taken earlier could be off.
        waitUntil([&] { return !view()->layout().isProvisional(); }, 5000);
    }
    ~Reader() {
        // Unloading may start a save. The wait keeps the temporary folder, which goes with file,
        // in place until the save has ended.
        previewer->unload();
        // The write at unload ends before its folder goes.
        waitUntil([&] { return !previewer->pdfView()->isSaving(); }, 5000);
    }
    CustomPDFView* view() { return previewer->pdfView(); }
    QWidget* viewport() { return view()->viewport(); }
    QPoint at(QPointF pagePoint, int page = 0) {
        return view()->layout().convertFromPage(pagePoint, page).toPoint();
    }
    pdf::PDFPage page(int index = 0) { return *previewer->document()->page(index); }
};

TEST(PDFEditingView, APressMovesANoteDeleteRemovesItAndUndoRedoFollow) {
    Reader reader;
    reader.previewer->setInEditMode(true);
    ASSERT_TRUE(reader.view()->inEditMode());
    const QRectF start = reader.page().annotations()[0].bounds();
    // The viewport position is taken once, before the drag, since the note moves away from it.
    const QPoint from = reader.at(start.center());
    QTest::mousePress(reader.viewport(), Qt::LeftButton, {}, from);
    ASSERT_TRUE(reader.view()->editor().activeAnnotation());
    EXPECT_EQ(reader.view()->editor().activeAnnotation()->type(), QStringLiteral("Text"));
    EXPECT_TRUE(reader.view()->resizer().isVisible());
    QTest::mouseMove(reader.viewport(), from + QPoint(30, 40));
    QTest::mouseRelease(reader.viewport(), Qt::LeftButton, {}, from + QPoint(30, 40));
    // The note's text shows once the drag is over.
    ASSERT_TRUE(reader.view()->hasTextPopover());
    EXPECT_TRUE(reader.view()->textPopover().isShown());
    const pdf::PDFAnnotation note = *reader.view()->editor().activeAnnotation();
    const double scale = reader.view()->layout().scaleFactor();
    // The drag is in pixels and the bounds are in points, hence the division: at scale 2 the note
    // would go 15 to the right. Page space grows upward, so 40 pixels down lowers top() by 20. The
    // tolerance takes in the rounding to whole pixels.
    EXPECT_NEAR(note.bounds().left(), start.left() + 30 / scale, 1.5);
    EXPECT_NEAR(note.bounds().top(), start.top() - 40 / scale, 1.5);
    EXPECT_EQ(reader.view()->editor().undoStack().count(), 1);

    // The popover is closed and the view focused so that Backspace deletes the note instead of a
    // character of its text.
    reader.view()->textPopover().close();
    reader.view()->setFocus();
    QTest::keyClick(reader.view(), Qt::Key_Backspace);
    EXPECT_FALSE(onPage(note));
    // Undo and redo go through the view's shortcuts here, not through the stack, to check that the
    // keys arrive there.
    QTest::keyClick(reader.view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(onPage(note));
    QTest::keyClick(reader.view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(onPage(note));
    // The page is drawn again from the edited document.
    EXPECT_TRUE(waitUntil(
        [&] { return !reader.view()->isRedrawPending() && reader.view()->hasCurrentImage(0); }, 5000));

    // Leaving edit mode writes the file; the note stays deleted.
    QSignalSpy saved(reader.previewer.get(), &PDFPreviewer::saveFinished);
    reader.previewer->setInEditMode(false);
    ASSERT_TRUE(waitUntil([&] { return saved.count() > 0; }, 5000));
    const auto reopened = LvPDFDocument::fromFile(reader.file.path);
    // The highlight is what remains in the file.
    EXPECT_EQ(reopened->page(0)->annotations().size(), 1u);
}

TEST(PDFEditingView, ADragOverTextOffersMarkupAndAPlainClickNothing) {
    Reader reader;
    reader.previewer->setInEditMode(true);
    // A plain click on the second line offers nothing.
    const QPoint onText = reader.at({100, 660});
    QTest::mouseClick(reader.viewport(), Qt::LeftButton, {}, onText);
    EXPECT_FALSE(reader.view()->hasHighlightPopover() && reader.view()->highlightPopover().isShown());

    // A drag along the second line. It starts left of the text and ends right of it, so the line
    // is covered whatever the exact width of its letters.
    QTest::mousePress(reader.viewport(), Qt::LeftButton, {}, reader.at({70, 670}));
    QTest::mouseMove(reader.viewport(), reader.at({400, 655}));
    QTest::mouseRelease(reader.viewport(), Qt::LeftButton, {}, reader.at({400, 655}));
    ASSERT_TRUE(reader.view()->hasHighlightPopover());
    HighlightPopover& popover = reader.view()->highlightPopover();
    ASSERT_TRUE(popover.isShown());
    popover.kindButton(3)->click(); // squiggly, on the page at once
    const auto types = [&] {
        std::vector<QString> out;
        for (const auto& a : reader.page().annotations())
            out.push_back(a.type().value_or(QString()));
        return out;
    };
    // The mark is on the page while the popover is still open, before anything has been committed.
    EXPECT_EQ(types(), (std::vector<QString>{"Text", "Highlight", "Squiggly"}));
    EXPECT_TRUE(reader.view()->isRedrawPending());
    EXPECT_TRUE(waitUntil(
        [&] { return !reader.view()->isRedrawPending() && reader.view()->hasCurrentImage(0); }, 5000));
    // Created after the kind was clicked, so it counts what hiding the popover brings: the
    // commit's one notice, with one undo step for the mark.
    QSignalSpy posted(reader.previewer->document(), &LvPDFDocument::PDFAnnotationUpdated);
    EXPECT_FALSE(reader.view()->layout().currentSelection().empty());
    popover.hide();
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(reader.view()->editor().undoStack().count(), 1);
    // The mark shows the text now: the selection is gone with the popover.
    EXPECT_TRUE(reader.view()->layout().currentSelection().empty());

    // A selection the popover closes over without a mark stays.
    QTest::mousePress(reader.viewport(), Qt::LeftButton, {}, reader.at({70, 710}));
    QTest::mouseMove(reader.viewport(), reader.at({400, 700}));
    QTest::mouseRelease(reader.viewport(), Qt::LeftButton, {}, reader.at({400, 700}));
    ASSERT_TRUE(popover.isShown());
    popover.hide();
    EXPECT_FALSE(reader.view()->layout().currentSelection().empty());
}

// Edits in quick succession, some while Poppler still takes earlier ones,
// all reach Poppler's pages and the written file. The main thread never has
// the whole document written for Poppler, unless a page's annotations are
// written inside its array (Poppler cannot edit those in place).
void editInQuickSuccession(bool inlineMarks) {
    SCOPED_TRACE(inlineMarks ? "inline" : "objects");
    Reader reader(inlineMarks);
    reader.previewer->setInEditMode(true);
    PDFAnnotationEditor& editor = reader.view()->editor();
    PDFHighlightEditing editing(reader.previewer->document());
    editing.changed = [&](const PDFHighlightUpdate& update) { editor.applyHighlightUpdate(update); };
    // Steps 2 and 10 mark page 1 and step 6 marks page 0. Step 3 deletes the original highlight
    // and step 7 the mark of step 6; step 11 finds the note alone and deletes nothing. The note's
    // text changes at steps 0, 4 and 8, its place at 1, 5 and 9.
    for (int step = 0; step < 12; ++step) {
        const pdf::PDFAnnotation note = reader.page().annotations()[0];
        switch (step % 4) {
        case 0:
            editor.changeContents(note, QStringLiteral("text %1").arg(step));
            break;
        case 1:
            editor.changeBounds(note, note.bounds(), note.bounds().translated(4, -2), false);
            break;
        case 2:
            editing.show(std::nullopt, {firstLine(*reader.previewer->document(), step % 8 == 2 ? 1 : 0)});
            editing.select(PDFHighlightEditing::kinds()[size_t(step / 4) % 4]);
            editing.commit();
            break;
        default:
            if (const auto marks = reader.page().annotations(); marks.size() > 1)
                editor.deleteAnnotation(marks[1]);
        }
        // Every third edit lets the worker's answers in between.
        if (step % 3 == 2)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return !reader.view()->isRedrawPending(); }, 10000));
    // The count of reloads tells the two ways apart: marks that are objects must be updated in
    // place throughout, inline ones must have led to at least one reload.
    if (inlineMarks)
        EXPECT_GT(reader.view()->documentReloads(), 0);
    else
        EXPECT_EQ(reader.view()->documentReloads(), 0);
    // The states are kept for the second comparison, because leaving edit mode saves the file and
    // that is what they are checked against below.
    std::vector<std::vector<pdf::PDFWorker::AnnotationState>> held;
    for (int page = 0; page < 2; ++page) {
        held.push_back(pdf::PDFWorker::annotationStates(reader.page(page)));
        EXPECT_TRUE(sameAnnotations(held.back(), listed(*reader.view()->worker(), page))) << page;
    }
    // Page 0 is left with its note and page 1 with the marks of steps 2 and 10, so lists that
    // match by being empty would not pass.
    EXPECT_EQ(held[0].size(), 1u);
    EXPECT_EQ(held[1].size(), 2u);

    QSignalSpy saved(reader.previewer.get(), &PDFPreviewer::saveFinished);
    reader.previewer->setInEditMode(false);
    ASSERT_TRUE(waitUntil([&] { return saved.count() > 0; }, 5000));
    const auto reopened = LvPDFDocument::fromFile(reader.file.path);
    ASSERT_TRUE(reopened);
    for (int page = 0; page < 2; ++page)
        EXPECT_TRUE(
            sameAnnotations(held[size_t(page)], pdf::PDFWorker::annotationStates(*reopened->page(page))))
            << page;
}

TEST(PDFEditingView, EditsInQuickSuccessionAllReachThePagesAndTheFile) {
    editInQuickSuccession(false);
    editInQuickSuccession(true);
}

// A popover open over a fresh selection when the file is let go: its mark is
// committed before the write, not after, to a document already released.
TEST(PDFEditingView, UnloadingCommitsAnOpenPopoverBeforeTheWrite) {
    Reader reader;
    reader.previewer->setInEditMode(true);
    QTest::mousePress(reader.viewport(), Qt::LeftButton, {}, reader.at({70, 670}));
    QTest::mouseMove(reader.viewport(), reader.at({400, 655}));
    QTest::mouseRelease(reader.viewport(), Qt::LeftButton, {}, reader.at({400, 655}));
    ASSERT_TRUE(reader.view()->hasHighlightPopover() && reader.view()->highlightPopover().isShown());
    reader.view()->highlightPopover().kindButton(1)->click();
    // The popover is still open, and the kind is chosen but not committed: unloading itself has to
    // close it and take the mark into the write.
    reader.previewer->unload();
    ASSERT_TRUE(waitUntil([&] { return !reader.view()->isSaving(); }, 5000));
    const auto reopened = LvPDFDocument::fromFile(reader.file.path);
    const auto annotations = reopened->page(0)->annotations();
    // The note, the original highlight and the new mark, which comes last because it was appended.
    ASSERT_EQ(annotations.size(), 3u);
    EXPECT_EQ(annotations[2].type(), QStringLiteral("Underline"));
}

// A deletion with no other edit is still a change the file must take.
TEST(PDFEditingView, ADeletionAloneReachesTheFile) {
    Reader reader;
    reader.previewer->setInEditMode(true);
    reader.view()->editor().deleteAnnotation(reader.page().annotations()[1]);
    // No annotation is left that carries the change, so the view cannot learn of it from the
    // page's marks. The dirty state has to come from the edit itself, or unloading would skip the
    // write.
    EXPECT_TRUE(reader.view()->isDirty());
    reader.previewer->unload();
    ASSERT_TRUE(waitUntil([&] { return !reader.view()->isSaving(); }, 5000));
    const auto reopened = LvPDFDocument::fromFile(reader.file.path);
    ASSERT_TRUE(reopened);
    const auto annotations = reopened->page(0)->annotations();
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].type(), QStringLiteral("Text"));
}

TEST(PDFEditingView, OutsideEditModeANoteIgnoresClicksAndShowsItsTextOnHover) {
    Reader reader;
    const QPoint onNote = reader.at(reader.page().annotations()[0].bounds().center());
    // The click comes before the hover, when no popover is in the way. In edit mode the same press
    // would make the note active.
    QTest::mouseClick(reader.viewport(), Qt::LeftButton, {}, onNote);
    EXPECT_FALSE(reader.view()->editor().activeAnnotation());
    EXPECT_TRUE(reader.view()->layout().currentSelection().empty());
    QTest::mouseMove(reader.viewport(), onNote);
    ASSERT_TRUE(reader.view()->hasTextPopover());
    TextPopover& popover = reader.view()->textPopover();
    EXPECT_TRUE(popover.isShown());
    EXPECT_FALSE(popover.popup()->isVisible()); // the read-only preview, not the editor
    // Moving to an empty spot takes the preview away, and the note's text must be what it was,
    // since the preview has nothing to commit.
    QTest::mouseMove(reader.viewport(), reader.at({100, 300}));
    EXPECT_FALSE(popover.isShown());
    EXPECT_EQ(reader.page().annotations()[0].contents(), QStringLiteral("old text"));
}

TEST(PDFEditingView, OnAPageOfManyAnnotationsTheHoverReadsThemOffTheWindow) {
    // 1,500 frames besides the note: the window does not read them at a move;
    // the note's text shows once they were read elsewhere.
    Reader reader(false, 1500);
    // (310, 510) is the middle of the note. (500, 600) is right of the frames, which end at x 470,
    // and touches no annotation.
    const QPoint onNote = reader.at({310, 510}), off = reader.at({500, 600});
    const auto shown = [&] {
        return reader.view()->hasTextPopover() && reader.view()->textPopover().isShown();
    };
    // The first move over the note finds no list yet, so nothing shows.
    QTest::mouseMove(reader.viewport(), onNote);
    EXPECT_FALSE(shown());
    // A hover is judged when the mouse moves, and the end of the reading moves nothing. The
    // pointer therefore leaves the note and comes back until the text appears or 10 seconds have
    // passed.
    const auto hoverUntilShown = [&] {
        return waitUntil(
            [&] {
                QTest::mouseMove(reader.viewport(), off);
                QTest::mouseMove(reader.viewport(), onNote);
                return shown();
            },
            10000);
    };
    ASSERT_TRUE(hoverUntilShown());
    // The page edited, its old list is not used: the deleted note shows no more.
    QTest::mouseMove(reader.viewport(), off);
    // The list read before still contains the note. The edit has to put it out of use at once, or
    // the deleted note would show until the page was read again.
    reader.view()->editor().deleteAnnotation(reader.page().annotations()[0]);
    QTest::mouseMove(reader.viewport(), onNote);
    EXPECT_FALSE(shown());
    // Checked once more after the new reading, as the check before could pass merely because no
    // list was there yet.
    ASSERT_TRUE(waitUntil([&] { return !reader.view()->hoverIndex().isReading(); }, 10000));
    QTest::mouseMove(reader.viewport(), off);
    QTest::mouseMove(reader.viewport(), onNote);
    EXPECT_FALSE(shown());
    // And undone, it shows again.
    reader.view()->editor().undoStack().undo();
    // Undo changes the page too, so its list is read anew and the hover is repeated as at the
    // start.
    EXPECT_TRUE(hoverUntilShown());
}

TEST(PDFEditingView, LeavingEditModeWithoutChangesWritesNothing) {
    Reader reader;
    // The whole file is compared byte for byte: even a rewrite with the same annotations could
    // change its structure.
    const QByteArray before = [&] {
        QFile f(reader.file.path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    reader.previewer->setInEditMode(true);
    QTest::mouseClick(reader.viewport(), Qt::LeftButton, {}, reader.at({100, 300}));
    reader.previewer->setInEditMode(false);
    QFile after(reader.file.path);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(after.readAll(), before);
    EXPECT_FALSE(reader.view()->isDirty());
}

TEST(PDFAnnotationViewTest, ListsTheDocumentAndReplacesOnlyTheUpdatedPage) {
    Document file;
    PDFAnnotationView view;
    view.resize(300, 500);
    view.setPdfDocument(file.document.get());
    // Reading runs in the background and starts again after a change, so this is called after each
    // edit and before the view's data is looked at.
    const auto read = [&] { return waitUntil([&] { return !view.isReading(); }, 10000); };
    ASSERT_TRUE(read());
    ASSERT_TRUE(view.data());
    EXPECT_TRUE(view.hint()->isHidden());
    const size_t before = view.data()->annotations().size();
    PDFAnnotationEditor editor;
    editor.setDocument(file.document.get());
    // Another document's notice changes nothing.
    Document other;
    // The signal is sent for a page index that exists in both documents. A view that went by the
    // index alone would start reading, which is what isReading() would show.
    emit other.document->PDFAnnotationUpdated(0);
    EXPECT_FALSE(view.isReading());
    EXPECT_EQ(view.data()->annotations().size(), before);
    // A mark on page 1 adds its entry; page 0's stay.
    PDFHighlightUpdate update;
    pdf::PDFPage second = file.page(1);
    update.added.emplace_back(1, second.addAnnotation(QStringLiteral("Highlight"), {72, 695, 178, 27},
                                                      {{0, 27}, {178, 27}, {0, 0}, {178, 0}}));
    update.added.back().second.setContents(QStringLiteral("marked"));
    // A reference to the coordinator's own list, so the later checks see its present contents
    // without fetching it again. Cards are compared by address to tell a kept one from one rebuilt
    // with the same text.
    const auto& sections = view.coordinator().sections();
    ASSERT_EQ(sections.size(), 1u);
    const ParsedAnnoData* pageZeroCard = sections[0].items[0].get();
    // Adding the mark to the page tells the view nothing; the notice comes when the editor applies
    // the update.
    editor.applyHighlightUpdate(update);
    ASSERT_TRUE(read());
    EXPECT_EQ(view.data()->annotations().size(), before + 1);
    // Page 0's cards are the same objects; the new page follows in page order.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].items[0].get(), pageZeroCard);
    EXPECT_EQ(sections[1].pageIndex, 1);
    // The flag for the last page has to pass from page 0, until now the only one, to page 1.
    EXPECT_TRUE(sections[1].isLastPageOfAsset);
    EXPECT_FALSE(sections[0].isLastPageOfAsset);
    // An edit on page 0 replaces the edited note's card ahead of page 1's;
    // the unchanged highlight keeps its card.
    const ParsedAnnoData* pageOneCard = sections[1].items[0].get();
    // Finds a card of page 0 by its type, since the edit may change the order of the cards. It
    // returns null when there is none, so the results are tested before use.
    const auto cardOf = [&](const QString& type) -> const ParsedAnnoData* {
        for (const auto& card : sections[0].items)
            if (card->raw().type == type)
                return card.get();
        return nullptr;
    };
    const ParsedAnnoData* noteCard = cardOf(QStringLiteral("Text"));
    const ParsedAnnoData* highlightCard = cardOf(QStringLiteral("Highlight"));
    ASSERT_TRUE(noteCard && highlightCard);
    editor.changeContents(file.note(), QStringLiteral("changed"));
    ASSERT_TRUE(read());
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].pageIndex, 0);
    ASSERT_TRUE(cardOf(QStringLiteral("Text")));
    EXPECT_EQ(cardOf(QStringLiteral("Text"))->raw().contents, QStringLiteral("changed"));
    EXPECT_NE(cardOf(QStringLiteral("Text")), noteCard);
    EXPECT_EQ(cardOf(QStringLiteral("Highlight")), highlightCard);
    EXPECT_EQ(sections[1].items[0].get(), pageOneCard);
    // Two headers and three cards.
    EXPECT_EQ(view.coordinator().scrollView()->model()->rowCount(), 5);
    // With everything deleted the hint shows.
    for (int page = 0; page < 2; ++page)
        for (const auto& annotation : file.page(page).annotations())
            editor.deleteAnnotation(annotation);
    ASSERT_TRUE(read());
    EXPECT_FALSE(view.data());
    EXPECT_FALSE(view.hint()->isHidden());
    EXPECT_EQ(view.hint()->text(), QStringLiteral("No Annotations"));
}

// A page of many marks, each a line of its own.
void makeCrowdedPdf(const QString& path, int marks) {
    testing::makePdf(path, 2, std::nullopt,
                     [&](QPDF& pdf, QPDFObjectHandle& page, int index) {
                         if (index != 0)
                             return;
                         QPDFObjectHandle annots = QPDFObjectHandle::newArray();
                         for (int i = 0; i < marks; ++i) {
                             const double y = 20 + (i % 700);
                             std::ostringstream mark;
                             mark << "<< /Type /Annot /Subtype /Highlight /Rect [72 " << y << " 250 " << y + 1
                                  << "] /QuadPoints [72 " << y + 1 << " 250 " << y + 1 << " 72 " << y
                                  << " 250 " << y << "] /C [1 1 0] /Contents (mark " << i << ") >>";
                             annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(mark.str())));
                         }
                         page.replaceKey("/Annots", annots);
                     },
                     {"Alpha beta gamma", "Delta epsilon zeta"});
}

// A document of 1,000 marks on its first page.
struct Crowded {
    bool started = (app(), true);
    QTemporaryDir dir;
    QString path = dir.filePath("crowded.pdf");
    // The comma expression writes the file before it is opened. dir and path stand above, since
    // they must exist by then.
    std::unique_ptr<LvPDFDocument> document = (makeCrowdedPdf(path, 1000), LvPDFDocument::fromFile(path));
};

// The marks are read on a worker: the list is not there when the document is
// set, and an edit made while the read runs is in the list that follows.
TEST(PDFAnnotationViewTest, ReadsOnAWorkerAndTakesInEditsMadeMeanwhile) {
    Crowded file;
    LvPDFDocument* document = file.document.get();
    PDFAnnotationView view;
    view.resize(300, 500);
    view.setPdfDocument(document);
    // A thousand marks keep the worker busy long enough for this to be seen right after the
    // document was set, and for the edit below to fall within the read.
    EXPECT_TRUE(view.isReading());
    EXPECT_FALSE(view.data()) << "read on the main thread";
    EXPECT_TRUE(view.hint()->isHidden()) << "no hint before the read ends";
    PDFAnnotationEditor editor;
    editor.setDocument(document);
    PDFHighlightUpdate update;
    pdf::PDFPage second = *document->page(1);
    update.added.emplace_back(1, second.addAnnotation(QStringLiteral("Highlight"), {72, 695, 178, 27},
                                                      {{0, 27}, {178, 27}, {0, 0}, {178, 0}}));
    update.added.back().second.setContents(QStringLiteral("made meanwhile"));
    editor.applyHighlightUpdate(update);
    ASSERT_TRUE(waitUntil([&] { return !view.isReading(); }, 60000));
    ASSERT_TRUE(view.data());
    const auto& all = view.data()->annotations();
    // The 1,000 marks of the file and the one added. A list made from the old state alone would be
    // one short, and one that took the edit in twice would have 1,002.
    EXPECT_EQ(all.size(), 1001u);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const FTAnnotation& a) {
        return a.pageIndex == 1 && a.contents == QStringLiteral("made meanwhile");
    }));
}

// Past the bound the list gives up and says so; the next document is read again.
TEST(PDFAnnotationViewTest, PastTheBoundTheListSaysItGaveUp) {
    Crowded crowded;
    // readingBound() gives access to a value shared by the views, so the old one is kept and put
    // back after the read; the later documents are read under the usual bound.
    const auto keep = PDFAnnotationView::readingBound();
    PDFAnnotationView::readingBound() = std::chrono::milliseconds(0);
    PDFAnnotationView view;
    view.setPdfDocument(crowded.document.get());
    ASSERT_TRUE(waitUntil([&] { return !view.isReading(); }, 10000));
    PDFAnnotationView::readingBound() = keep;
    EXPECT_FALSE(view.data());
    EXPECT_FALSE(view.hint()->isHidden());
    EXPECT_EQ(view.hint()->text(), QStringLiteral("This PDF has too many annotations to list."));
    Document file;
    // The same view takes another document: giving up on one must not stick, so the hint goes and
    // the list is there.
    view.setPdfDocument(file.document.get());
    ASSERT_TRUE(waitUntil([&] { return !view.isReading(); }, 10000));
    EXPECT_TRUE(view.data());
    EXPECT_TRUE(view.hint()->isHidden());

    // More cards than the list shows: it says so rather than keep the window.
    QTemporaryDir dir;
    const QString path = dir.filePath("more.pdf");
    // One mark more than the view lists, the smallest number that goes past this limit. Here the
    // usual time bound is in force again and the number of cards alone has to bring up the
    // message.
    makeCrowdedPdf(path, int(PDFAnnotationView::maxListedMarks) + 1);
    const auto more = LvPDFDocument::fromFile(path);
    view.setPdfDocument(more.get());
    ASSERT_TRUE(waitUntil([&] { return !view.isReading(); }, 30000));
    EXPECT_FALSE(view.data());
    EXPECT_EQ(view.hint()->text(), QStringLiteral("This PDF has too many annotations to list."));
}

} // namespace
} // namespace lv::test
