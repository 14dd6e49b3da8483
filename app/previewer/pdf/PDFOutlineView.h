#pragma once

#include "app/previewer/pdf/PDFPreviewerSidebarView.h"
#include "platform/pdf/PDFOutline.h"

#include <QSet>
#include <QWidget>

#include <optional>

class QLabel;
class QStandardItemModel;
class QTreeView;
class QModelIndex;

namespace lv {

// The outline tab: the document's outline as a tree; a click goes to the
// entry's place, and the row of the viewed page follows the page view.
// Expansion is remembered by label, so equal labels expand together.
class PDFOutlineView : public QWidget, public PDFPreviewerSidebarView {
    Q_OBJECT
public:
    explicit PDFOutlineView(QWidget* parent = nullptr);

    // Handed over by the reader before the document.
    void setOutline(const std::optional<pdf::PDFOutline>& outline) { outline_ = outline; }
    void setExpandedOutlineLabels(const QSet<QString>& labels) { expandedOutlineLabels_ = labels; }
    // The labels of every entry shown expanded, collapsed parents included.
    QSet<QString> collectExpandedLabels() const;

    void setPdfView(CustomPDFView* view) override { pdfView_ = view; }
    void setPdfDocument(LvPDFDocument* document) override;
    void currentPageChanged() override;

    QTreeView* tree() const { return tree_; }
    QLabel* noContentHint() const { return hint_; }

private:
    void reloadOutline();
    void selectionChanged(const QModelIndex& index);

    QLabel* hint_;
    QTreeView* tree_;
    QStandardItemModel* model_;
    CustomPDFView* pdfView_ = nullptr;
    LvPDFDocument* document_ = nullptr;
    std::optional<pdf::PDFOutline> outline_;
    QSet<QString> expandedOutlineLabels_;
    bool ignoreSelectionChange_ = false;
    bool selectionIsChanging_ = false;
};

} // namespace lv
