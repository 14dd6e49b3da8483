#pragma once

#include "app/window/library/itemview/panel/StaticAttributeTextView.h"
#include "lib/records/DbItemDocType.h"

#include <memory>
#include <vector>

namespace lv {

class LibraryActions;
class LvDbStore;

// The selected items' attributes as read-only text, for the detail panel's
// read mode and the archive: the common ones, those of the selection's types,
// then dates, language, address, archive and extra notes. Follows the
// selection and the changes of the shown items by itself.
class ReadonlyItemAttributesView : public StaticAttributeTextView {
    Q_OBJECT
public:
    explicit ReadonlyItemAttributesView(QWidget* parent = nullptr);
    ~ReadonlyItemAttributesView() override;

    // Makes this the detail panel's read-only view, unless a program installed its own.
    static void install();

    // The keys shown for a selection of these types, in order; in the archive
    // the type comes third.
    static std::vector<DbDocKeyConst> attributeList(const std::vector<DbItemDocType>& types, bool archive);

    void setUp(const std::shared_ptr<LvDbStore>& store);
    void refresh();

private:
    std::vector<reactive::AnyCancellable> cancelBag_;
};

} // namespace lv
