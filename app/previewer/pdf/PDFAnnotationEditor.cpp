/*
 * Applies the reader's annotation edits to the open document and makes each of them undoable. An
 * edit marks the document dirty, changes the page, emits signals so that views follow, and hands
 * registerUndo two closures: one that runs the opposite edit and one that runs the same edit
 * again. Undo and redo therefore go through the same public methods as a first edit, with
 * replaying_ set so that they add no step of their own. The closures hold annotations and page
 * indexes of the current document, so the history must be emptied whenever the document changes.
 */
#include "app/previewer/pdf/PDFAnnotationEditor.h"

#include "lib/fulltext/LvPDFDocument.h"
#include "lib/fulltext/PDFAnnotationParsing.h"

#include <QUndoCommand>

#include <pwd.h>
#include <set>
#include <unistd.h>

namespace lv {

namespace {

// The change itself is done when the command is pushed: its first redo is skipped.
class EditCommand : public QUndoCommand {
public:
    EditCommand(std::function<void()> undo, std::function<void()> redo)
        : undo_(std::move(undo)), redo_(std::move(redo)) {}
    void undo() override { undo_(); }
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        redo_();
    }

private:
    std::function<void()> undo_, redo_;
    bool first_ = true;
};

} // namespace

QString fullUserName() {
    if (const passwd* entry = ::getpwuid(::getuid())) {
        const QString gecos = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "");
        // Text after the first comma is dropped: "Jane Doe,Room 5" gives "Jane Doe". An entry that
        // is empty or blank before the comma falls through to the login name.
        const QString name = gecos.section(u',', 0, 0).trimmed();
        if (!name.isEmpty())
            return name;
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

PDFAnnotationEditor::PDFAnnotationEditor(QObject* parent) : QObject(parent) {}

PDFAnnotationEditor::~PDFAnnotationEditor() = default;

void PDFAnnotationEditor::setDocument(LvPDFDocument* document) {
    // Cleared directly and not through setActiveAnnotation, so the deactivating hook does not run
    // for the document being left.
    active_.reset();
    isDirty_ = false;
    undoStack_.clear();
    document_ = document;
}

void PDFAnnotationEditor::setActiveAnnotation(const std::optional<pdf::PDFAnnotation>& annotation) {
    // The hook runs while active_ still holds the old annotation. Storing an equal annotation
    // again skips it, but still moves the annotation to the end of its page and calls activated.
    if (active_ && (!annotation || !(*annotation == *active_)) && deactivating)
        deactivating();
    active_ = annotation;
    if (!annotation)
        return;
    if (auto page = annotation->page()) {
        page->removeAnnotation(*annotation);
        page->addAnnotation(*annotation);
    }
    if (activated)
        activated(*annotation);
}

void PDFAnnotationEditor::registerUndo(std::function<void()> undo, std::function<void()> redo) {
    // An undo or redo calls an edit method, which comes back here. Pushing then would change the
    // stack in the middle of its own step.
    if (replaying_)
        return;
    const auto replay = [this](std::function<void()> change) {
        return [this, change = std::move(change)] {
            replaying_ = true;
            change();
            replaying_ = false;
        };
    };
    undoStack_.push(new EditCommand(replay(std::move(undo)), replay(std::move(redo))));
}

void PDFAnnotationEditor::putBack(pdf::PDFPage& page, const pdf::PDFAnnotation& annotation) {
    page.addAnnotation(annotation);
    // The popup is added only when it is on no page, so one that stayed behind is not added twice.
    if (const auto popup = annotation.popup(); popup && !popup->page())
        page.addAnnotation(*popup);
}

void PDFAnnotationEditor::postAnnotationUpdated(int pageIndex) {
    if (document_)
        emit document_->PDFAnnotationUpdated(pageIndex);
}

void PDFAnnotationEditor::deleteAnnotation(const pdf::PDFAnnotation& annotation) {
    auto page = annotation.page();
    if (!page)
        return;
    isDirty_ = true;
    // Deactivation comes before the removal, so the hook still finds the annotation on its page.
    if (active_ && *active_ == annotation)
        setActiveAnnotation(std::nullopt);
    // The index is kept for the undo step, which finds the page again through the document.
    const int index = page->index();
    safeRemoveAnnotation(*page, annotation);
    emit pageEdited(index);
    postAnnotationUpdated(index);
    registerUndo([this, annotation, index] { restoreAnnotation(annotation, index); },
                 [this, annotation] { deleteAnnotation(annotation); });
}

void PDFAnnotationEditor::restoreAnnotation(const pdf::PDFAnnotation& annotation, int pageIndex) {
    if (!document_)
        return;
    auto page = document_->page(pageIndex);
    if (!page)
        return;
    isDirty_ = true;
    putBack(*page, annotation);
    emit pageEdited(pageIndex);
    postAnnotationUpdated(pageIndex);
    registerUndo([this, annotation] { deleteAnnotation(annotation); },
                 [this, annotation, pageIndex] { restoreAnnotation(annotation, pageIndex); });
    // A restored annotation becomes active only when none is, so undo does not take the selection
    // from another one.
    if (!active_)
        setActiveAnnotation(annotation);
}

void PDFAnnotationEditor::changeContents(const pdf::PDFAnnotation& annotation, const QString& text) {
    isDirty_ = true;
    const QString old = annotation.contents().value_or(QString());
    // The parameter is const, so the text is set through a copy. This relies on copies standing
    // for the same underlying annotation, as the copy itself is dropped.
    pdf::PDFAnnotation target = annotation;
    target.setContents(text);
    if (const auto page = annotation.page()) {
        emit pageEdited(page->index());
        postAnnotationUpdated(page->index());
    }
    registerUndo([this, annotation, old] { changeContents(annotation, old); },
                 [this, annotation, text] { changeContents(annotation, text); });
}

void PDFAnnotationEditor::changeBounds(const pdf::PDFAnnotation& annotation, const QRectF& from,
                                       const QRectF& to, bool resizing) {
    isDirty_ = true;
    pdf::PDFAnnotation target = annotation;
    target.setBounds(to);
    if (active_ && *active_ == annotation)
        emit boundsChanged();
    if (const auto page = annotation.page())
        emit pageEdited(page->index());
    // During a drag the interim reports leave no step. If a drag goes from x = 10 by way of 14 to
    // 20, only the last report registers, and one undo goes from 20 back to 10.
    if (!resizing)
        registerUndo([this, annotation, from, to] { changeBounds(annotation, to, from, false); },
                     [this, annotation, from, to] { changeBounds(annotation, from, to, false); });
}

void PDFAnnotationEditor::applyHighlightUpdate(const PDFHighlightUpdate& update) {
    isDirty_ = true;
    // Pages that end up with removals only. With deletions on pages 2 and 3 and an addition on
    // page 3, lost starts as {2, 3} and shrinks to {2}; page 3 is announced through posted.
    std::set<int> lost;
    for (const auto& [index, annotation] : update.deleted)
        if (auto page = annotation.page()) {
            safeRemoveAnnotation(*page, annotation);
            lost.insert(page->index());
        }
    std::vector<int> posted;
    if (document_) {
        for (const auto& [index, annotation] : update.added)
            if (auto page = document_->page(index)) {
                putBack(*page, annotation);
                posted.push_back(index);
            }
        // A page that only lost annotations is announced too, so no list
        // keeps showing a mark that is gone.
        for (const auto& [index, annotation] : update.deleted)
            lost.insert(index);
        for (int index : posted)
            lost.erase(index);
        for (int index : lost)
            emit pageEdited(index);
        for (int index : posted) {
            emit pageEdited(index);
            postAnnotationUpdated(index);
        }
        for (int index : lost)
            postAnnotationUpdated(index);
    }
    // The fields are deleted, then added, so giving them in the other order makes the opposite
    // update.
    const PDFHighlightUpdate reverse{update.added, update.deleted};
    registerUndo([this, reverse] { applyHighlightUpdate(reverse); },
                 [this, update] { applyHighlightUpdate(update); });
}

QRectF PDFAnnotationEditor::keptOnPage(QRectF rect, const QRectF& box) {
    constexpr double inside = 10;
    // Horizontal example: a rectangle 50 wide ending at -10 on a page starting at 0 gets its left
    // edge at 0 + 10 - 50 = -40, so its right edge lands at 10.
    if (rect.right() < box.left() + inside)
        rect.moveLeft(box.left() + inside - rect.width());
    if (rect.left() + inside > box.right())
        rect.moveLeft(box.right() - inside);
    if (rect.bottom() < box.top() + inside)
        rect.moveTop(box.top() + inside - rect.height());
    if (rect.top() + inside > box.bottom())
        rect.moveTop(box.bottom() - inside);
    return rect;
}

} // namespace lv
