/*
 * Shows the selected items' attributes as read-only text. It decides what to show and leaves the
 * composing, drawing and link handling to its base class. setUp subscribes to the selection and
 * the theme; each change runs refresh, which fills the inherited items, renderAttributes and
 * renderOptions and then calls render. The base reads the same fields when an item changes, so
 * they must always describe what is on screen.
 */
#include "app/window/library/itemview/panel/ReadonlyItemAttributesView.h"

#include "app/component/cocoa/AutoSizingTextView.h"
#include "app/themes/LvTheme.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"

#include <QPointer>

#include <algorithm>

namespace lv {

using Key = DbDocKeyConst;

ReadonlyItemAttributesView::ReadonlyItemAttributesView(QWidget* parent) : StaticAttributeTextView(parent) {
    setObjectName(QStringLiteral("ReadonlyItemAttributesView"));
}

ReadonlyItemAttributesView::~ReadonlyItemAttributesView() = default;

// A factory set earlier wins, so a program must install its own before this runs. A second call
// changes nothing.
void ReadonlyItemAttributesView::install() {
    auto& factory = DetailPanel::readonlyItemAttributesView();
    if (factory)
        return;
    factory = [](const std::shared_ptr<LvDbStore>& store, LibraryActions*) -> QWidget* {
        auto* view = new ReadonlyItemAttributesView;
        view->setUp(store);
        return view;
    };
}

std::vector<DbDocKeyConst> ReadonlyItemAttributesView::attributeList(const std::vector<DbItemDocType>& types,
                                                                     bool archive) {
    std::vector<Key> keys{Key::itemTitle, Key::itemSubtitle};
    const auto& authors = DbItemAttributes::authors();
    keys.insert(keys.end(), authors.begin(), authors.end());
    keys.push_back(Key::itemAbstract);
    keys.push_back(Key::itemKeywords);
    // Each type's own keys in its order, types as the selection first has them;
    // a key another type brought already is not repeated.
    const size_t specificStart = keys.size();
    for (const DbItemDocType& type : types)
        for (const Key& key : DbItemAttributes::specificAttributes(type))
            if (std::find(keys.begin() + qsizetype(specificStart), keys.end(), key) == keys.end())
                keys.push_back(key);
    const auto& trailing = DetailPanel::extraAttributeKeys();
    keys.insert(keys.end(), trailing.begin(), trailing.end());
    // Inserted last, because an earlier insert would shift the keys that specificStart counts.
    // Index 2 lies right after title and subtitle, before the authors.
    if (archive && keys.size() >= 3)
        keys.insert(keys.begin() + 2, Key::itemDocType);
    return keys;
}

void ReadonlyItemAttributesView::setUp(const std::shared_ptr<LvDbStore>& store) {
    setStore(store);
    // The height hint of the text is ignored, so long text scrolls and does not stretch the panel.
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    textView()->setTextContainerInset(QSizeF(11, 9));
    if (store) {
        QPointer<ReadonlyItemAttributesView> self(this);
        store->transientUIState()
            .publisher([](const TransientUIState& s) { return s.selectedItems; })
            .sink([self](const Void&) {
                if (self)
                    self->refresh();
            })
            .store(cancelBag_);
    }
    // Colours follow the theme: the text is made again.
    useUITheme<LvTheme>(this, [](ReadonlyItemAttributesView* self, const LvTheme&) { self->refresh(); });
}

// Ids with no item in the cache are left out. Types are collected once each in selection order: an
// article, a book and another article give article, book. With nothing found, ignoreEmpty leaves
// the text empty.
void ReadonlyItemAttributesView::refresh() {
    const auto s = store();
    if (!s)
        return;
    const QStringList selected = s->transientUIState().snapshot()->selectedItems;
    const auto view = s->documentView().snapshot();
    QStringList found;
    std::vector<DbItemDocType> types;
    for (const QString& id : selected) {
        const auto item = view->itemCache.value(id);
        if (!item)
            continue;
        found << id;
        if (std::find(types.begin(), types.end(), item->docType()) == types.end())
            types.push_back(item->docType());
    }
    const bool archive = view->select.kind == DocumentView::Select::Kind::archive;
    items = found;
    renderAttributes = attributeList(types, archive);
    renderOptions = Options{};
    renderOptions.ignoreEmpty = true;
    // In the archive, names are plain text and do not navigate.
    renderOptions.allowNavigationLink = !archive;
    render();
}

} // namespace lv
