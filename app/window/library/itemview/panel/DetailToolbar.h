#pragma once

#include "app/component/cocoa/Popovers.h"
#include "app/util/Binding.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemDocType.h"
#include "lib/store/AnyError.h"
#include "platform/reactive/Cancellable.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace lv {

class LvDbStore;

// The strip over the detail panel: the selected items' document type, a menu
// that changes it while the panel is editable, and the extra-authors and
// read-mode switches.
class DetailToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 30;

    // Follows the selected items' types, which the store counts as the
    // selection and the items change, and makes the label text; tells its
    // owner when the text may have changed.
    class Storage {
    public:
        Storage() = default;
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;

        // The first call with a live store subscribes; later calls only renew
        // the callback. A store that has gone is replaced by the given one.
        void setup(const std::shared_ptr<LvDbStore>& store, std::function<void()> updateTrigger);
        void reload();

        const QList<DbItemDocType>& docTypes() const { return docTypes_; } // distinct, most frequent first
        const QString& docTypeDisplay() const { return docTypeDisplay_; }

    private:
        std::weak_ptr<LvDbStore> store_;
        std::function<void()> updateTrigger_;
        QList<DbItemDocType> docTypes_;
        QString docTypeDisplay_;
        reactive::AnyCancellable selectedTypesSub_;
    };

    DetailToolbar(std::shared_ptr<LvDbStore> store, Binding<bool> readOnly, QWidget* parent = nullptr);
    ~DetailToolbar() override;

    const Storage& storage() const { return storage_; }
    QLabel* typeLabel() const { return typeLabel_; }
    CustomMenu* typeMenu() const { return typeMenu_; }
    ItemPanelToolbarButton* authorsButton() const { return authorsButton_; }
    ItemPanelToolbarButton* readModeButton() const { return readModeButton_; }

    // The type menu as it opens now.
    CustomMenuItems typeMenuItems() const;
    // The entries for a storage and the library's favourite codes.
    static CustomMenuItems typeMenuItems(const Storage& storage, const QStringList& favouriteDocTypes);
    void toggleExtraAuthor();
    void toggleReadOnly();

    // ---- the type change: the chosen entry's type for every selected item,
    // asking first when values would be dropped.
    static void typeMenuItemClicked(const std::shared_ptr<LvDbStore>& store, const CustomMenuItem& item,
                                    std::function<QWidget*()> window);
    static void typeChangeFinished(const std::optional<AnyError>& error, const QList<DbItemDocType>& oldTypes,
                                   const DbItemDocType& newType, const std::weak_ptr<LvDbStore>& store,
                                   std::function<QWidget*()> window, const QStringList& selectedIDs);
    static void changeItemTypeConfirmed(bool ok, const std::weak_ptr<LvDbStore>& store,
                                        const QStringList& selectedIDs, const DbItemDocType& newType,
                                        std::function<QWidget*()> window);
    // The names in the file-name order of the locale ("Field 2" before "Field 10"), joined by ", ".
    static QString joinedAttributeNames(QStringList names);
    // The confirmation's message and informative text.
    static std::pair<QString, QString> changeTypeQuestion(const QSet<DbDocKeyConst>& affected,
                                                          const QList<DbItemDocType>& oldTypes,
                                                          const DbItemDocType& newType);

private:
    void rebuild();
    void refreshLabel();
    void refreshButtons();

    std::shared_ptr<LvDbStore> store_;
    Binding<bool> readOnly_;
    Storage storage_;
    QHBoxLayout* row_ = nullptr;
    QWidget* typeArea_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QLabel* dropdown_ = nullptr;
    QPointer<CustomMenu> typeMenu_;
    QPointer<ItemPanelToolbarButton> authorsButton_;
    QPointer<ItemPanelToolbarButton> readModeButton_;
    reactive::AnyCancellable deviceSub_;
    bool shownReadOnly_ = false;
};

// The display names of the keys for the type, one per key.
QStringList affectedAttributeNames(const QSet<DbDocKeyConst>& keys,
                                   const std::optional<DbItemDocType>& docType);

} // namespace lv
