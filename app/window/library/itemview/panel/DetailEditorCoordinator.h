#pragma once

#include "app/window/library/ActionRegistry.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItem.h"
#include "platform/reactive/Cancellable.h"

#include <QFont>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace lv {

class AttributeEditorView;
class LibraryActions;
class LvDbStore;

// The editable attribute form of the detail tab: one row per attribute of the
// selected items, kept in step with the store, with Tab moving between rows and
// the heights the user gave the multi-line rows. Main thread only.
class DetailEditorCoordinator : public QObject, public ActionHandler {
    Q_OBJECT
public:
    struct IndexPath {
        int section = 0;
        int item = 0;
        bool operator==(const IndexPath&) const = default;
    };
    using Sections = std::vector<std::vector<DbDocKeyConst>>;

    static const QSet<DbDocKeyConst>& multiLineAttributes();
    static const QSet<DbDocKeyConst>& halfWidthAttributes();
    static const QSet<DbDocKeyConst>& noCompletionAttributes();
    static const QFont& editorFont();
    static double editorLineHeight();
    static double defaultEditorHeight();
    static double minimumMultiLineHeight() { return defaultEditorHeight() + editorLineHeight(); }

    // The rows for these items: first title to keywords, then the type's own
    // attributes, then the trailing list.
    static Sections sectionsFor(const std::vector<std::shared_ptr<const DbItem>>& items,
                                const DbItemDocType& docType, bool showExtraAuthor);
    // The shared type of the items; the generic type for none or several.
    static DbItemDocType docTypeOf(const std::vector<std::shared_ptr<const DbItem>>& items);
    // Where Tab (forward) or Shift-Tab lands from a row, wrapping at both ends.
    static std::optional<IndexPath> neighbour(const Sections& sections, const IndexPath& from, bool forward);

    DetailEditorCoordinator(std::shared_ptr<LvDbStore> store, LibraryActions* actionRegistry);
    ~DetailEditorCoordinator() override;

    // The form's view; it owns this coordinator.
    QScrollArea* scrollView() const { return scrollView_; }

    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    const std::vector<std::shared_ptr<const DbItem>>& selectedItems() const { return selectedItems_; }
    QStringList selectedItemIDs() const;
    const Sections& sections() const { return sections_; }
    const DbItemDocType& docType() const { return docType_; }
    const QString& multiValuePlaceholder() const { return multiValuePlaceholder_; }
    const QHash<DbDocKeyConst, QStringList>& completionData() const { return completionData_; }
    const QHash<DbDocKeyConst, double>& attributeInputHeight() const { return attributeInputHeight_; }

    AttributeEditorView* editingItemView() const;
    void setEditingItemView(AttributeEditorView* view);
    // The row shown at a position, or none.
    AttributeEditorView* itemAt(const IndexPath& path) const;
    std::optional<IndexPath> indexPathOf(const AttributeEditorView* view) const;

    void bindStore();
    void focusDetailEditor();
    void saveInputHeights();
    void reloadData();
    void focusEditor(const IndexPath& path);
    void configureEditor(AttributeEditorView* view, const IndexPath& path, const DbDocKeyConst& attribute);
    void setInputHeight(double height, AttributeEditorView* view);
    void moveFocus(AttributeEditorView* from, bool forward);

    // The height of a row of the attribute.
    double rowHeight(const DbDocKeyConst& attribute) const;
    // Lays the rows out at the view's present width.
    void layoutRows();

    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshInvalidatedItems();
    void readSelectedItems();
    void loadCompletionData(const DbDocKeyConst& attribute);
    AttributeEditorView* makeRow(const DbDocKeyConst& attribute);

    std::weak_ptr<LvDbStore> store_;
    QScrollArea* scrollView_ = nullptr;
    QWidget* collectionView_ = nullptr;
    QHash<DbDocKeyConst, double> attributeInputHeight_;
    QHash<DbDocKeyConst, QStringList> completionData_;
    QPointer<AttributeEditorView> editingItemView_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    std::vector<std::shared_ptr<const DbItem>> selectedItems_;
    QStringList shownSelection_;
    Sections sections_;
    DbItemDocType docType_;
    QString multiValuePlaceholder_;
    // One row per attribute ever shown; those the selection does not show are hidden.
    QHash<DbDocKeyConst, AttributeEditorView*> rows_;
    std::vector<QWidget*> separators_;
};

} // namespace lv
