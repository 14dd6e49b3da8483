#pragma once

#include "app/previewer/pdf/PDFPreviewerSidebarView.h"

#include <QWidget>

#include <vector>

class QLabel;
class QTableView;

namespace lv {

class BookmarkTableModel;

// The bookmark tab: the document's page bookmarks as page number and name;
// a click goes to the page, the row of the viewed page follows the page
// view, names are edited in place, rows move by dragging between rows.
class PDFBookmarkView : public QWidget, public PDFPreviewerSidebarView {
    Q_OBJECT
public:
    // The drag type of a row, its data the row number.
    static constexpr const char* rowMimeType = "pdfviewer.bookmarks.tableViewIndex";

    explicit PDFBookmarkView(QWidget* parent = nullptr);
    ~PDFBookmarkView() override;

    void setPdfView(CustomPDFView* view) override { pdfView_ = view; }
    void setPdfDocument(LvPDFDocument* document) override;
    void currentPageChanged() override;

    // Starts renaming the row's bookmark in place.
    void beginEditing(int row);
    void reloadBookmarks();

    QTableView* table() const { return table_; }
    QLabel* noContentHint() const { return hint_; }
    LvPDFDocument* document() const { return document_; }

private:
    void navigate(int row);
    void showMenu(const QPoint& pos);

    QLabel* hint_;
    QTableView* table_;
    BookmarkTableModel* model_;
    CustomPDFView* pdfView_ = nullptr;
    LvPDFDocument* document_ = nullptr;
    QMetaObject::Connection changed_;
    bool ignoreSelectionChange_ = false;
    bool selectionIsChanging_ = false;
};

} // namespace lv
