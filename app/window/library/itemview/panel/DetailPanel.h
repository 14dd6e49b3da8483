#pragma once

#include "lib/records/DbDocKeyConst.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace lv {

class DetailToolbar;
class LibraryActions;
class LvDbStore;

// The detail tab of the item panel: the toolbar, a one-point line, and the
// selected items' attributes, editable or read-only by the per-device switch.
class DetailPanel : public QWidget {
    Q_OBJECT
public:
    // The attribute views come from the inspector; without one the panel's
    // background shows in its place.
    using AttributeViewFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions)>;
    static AttributeViewFactory& detailEditor();
    static AttributeViewFactory& readonlyItemAttributesView();

    // The seven keys both attribute views show last, in this order.
    static const std::vector<DbDocKeyConst>& extraAttributeKeys();

    DetailPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~DetailPanel() override;

    DetailToolbar* toolbar() const { return toolbar_; }
    QWidget* attributeView() const { return attributeView_; }
    bool showsReadOnly() const { return shownReadOnly_; }

private:
    void buildAttributeView();

    std::shared_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actions_;
    QVBoxLayout* column_ = nullptr;
    DetailToolbar* toolbar_ = nullptr;
    QWidget* separator_ = nullptr;
    QPointer<QWidget> attributeView_;
    bool shownReadOnly_ = false;
    struct Subscription;
    std::unique_ptr<Subscription> deviceSub_;
};

} // namespace lv
