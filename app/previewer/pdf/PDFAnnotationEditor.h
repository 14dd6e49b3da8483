#pragma once

#include "platform/pdf/PDFAnnotation.h"
#include "platform/pdf/PDFPage.h"

#include <QObject>
#include <QRectF>
#include <QString>
#include <QUndoStack>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

class LvPDFDocument;

// What a closed highlight popover hands the page view: the annotation it
// replaced and the ones it put on the pages, each with its page's index.
struct PDFHighlightUpdate {
    std::vector<std::pair<int, pdf::PDFAnnotation>> deleted;
    std::vector<std::pair<int, pdf::PDFAnnotation>> added;
};

// The reader's annotation changes on the open document, without widgets: the
// active annotation, the dirty flag and every undoable change. Each change
// registers its opposite on the undo stack; undo and redo run the same
// change with the values swapped while registration is off.
class PDFAnnotationEditor : public QObject {
    Q_OBJECT
public:
    explicit PDFAnnotationEditor(QObject* parent = nullptr);
    ~PDFAnnotationEditor() override;

    // A new document forgets the active annotation, the flag and the history.
    void setDocument(LvPDFDocument* document);
    LvPDFDocument* document() const { return document_; }
    QUndoStack& undoStack() { return undoStack_; }

    bool isDirty() const { return isDirty_; }
    void clearDirty() { isDirty_ = false; }

    const std::optional<pdf::PDFAnnotation>& activeAnnotation() const { return active_; }
    // Stores the annotation and puts it last on its page, drawn above the
    // others and found first; neither dirty nor announced. The view's hooks
    // run around it: `deactivating` before another annotation (or none)
    // replaces the active one, `activated` after an annotation is stored.
    void setActiveAnnotation(const std::optional<pdf::PDFAnnotation>& annotation);
    std::function<void()> deactivating;
    std::function<void(const pdf::PDFAnnotation&)> activated;

    void deleteAnnotation(const pdf::PDFAnnotation& annotation);
    void restoreAnnotation(const pdf::PDFAnnotation& annotation, int pageIndex);
    void changeContents(const pdf::PDFAnnotation& annotation, const QString& text);
    // Page space. While `resizing`, no undo step: the last report of a drag
    // registers one step back to the rectangle at its start.
    void changeBounds(const pdf::PDFAnnotation& annotation, const QRectF& from, const QRectF& to, bool resizing);
    void applyHighlightUpdate(const PDFHighlightUpdate& update);

    // Moves the rectangle (page space) so at least 10 points of it stay on
    // the page's box; its size stays.
    static QRectF keptOnPage(QRectF rect, const QRectF& pageBox);

    // The side view hears of the page through the document.
    void postAnnotationUpdated(int pageIndex);

signals:
    // Something on the page changed, moves included: it is drawn again.
    void pageEdited(int pageIndex);
    // The annotation's rectangle changed: the handles follow it.
    void boundsChanged();

private:
    void registerUndo(std::function<void()> undo, std::function<void()> redo);
    // Puts the annotation (and its popup, when it has one) back on the page.
    static void putBack(pdf::PDFPage& page, const pdf::PDFAnnotation& annotation);

    LvPDFDocument* document_ = nullptr;
    QUndoStack undoStack_;
    std::optional<pdf::PDFAnnotation> active_;
    bool isDirty_ = false;
    bool replaying_ = false;
};

// The user's full name from the passwd entry (before the first comma), else
// the login name.
QString fullUserName();

} // namespace lv
