/*
 * Connects the stored keywords and their selection to a list widget. Data flows one way round: the
 * list reports a selection, the callback writes it to the store, and the store's change makes
 * refresh() hand the list a fresh provider. The list is never patched in place.
 */
#include "app/window/library/filter/KeywordFilterList.h"

#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"

#include <QPointer>
#include <QVBoxLayout>

namespace lv {

KeywordFilterList::KeywordFilterList(std::shared_ptr<LvDbStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The second argument is a factory for what is shown when there are no keywords.
    list_ = new CustomList<FilterList::DataProvider>(
        makeProvider(),
        [] { return new FilterList::EmptyContent(localizedString(QStringLiteral("No Keywords"))); }, this);
    column->addWidget(list_);
    setAutoFillBackground(true);
    useUITheme<LvTheme>(this, [](KeywordFilterList* self, const LvTheme& theme) {
        QPalette p = self->palette();
        p.setColor(QPalette::Window, theme.library().filterList.background);
        self->setPalette(p);
    });
    // Either value changing gives the list a new provider.
    auto& module = store_->transientUIState();
    StoredState<TransientUIState, QStringList>::readOnly(
        this, module, [](const TransientUIState& s) { return s.keywords; },
        [this](const QStringList&) { refresh(); });
    StoredState<TransientUIState, QSet<QString>>::readOnly(
        this, module, [](const TransientUIState& s) { return s.selectedKeywords; },
        [this](const QSet<QString>&) { refresh(); });
}

void KeywordFilterList::refresh() {
    list_->update(makeProvider());
}

FilterList::DataProvider KeywordFilterList::makeProvider() const {
    // One snapshot serves both, so keywords and selection belong to the same state.
    const auto state = store_->transientUIState().snapshot();
    const DbDocKeyConst& key = DbDocKeyConst::itemKeywords;
    FilterList::DataProvider provider;
    // A single section; the selection below uses the same key, which ties it to this section.
    provider.data = {{key, DbItemAttributes::attrName(key, std::optional<DbItemDocType>()), state->keywords}};
    provider.selection = {{key, state->selectedKeywords}};
    // The list keeps these callbacks, and a weak pointer stops them from keeping the store alive.
    std::weak_ptr<LvDbStore> weak = store_;
    provider.editValue = FilterList::storeEditValue(weak);
    provider.deleteValues = FilterList::storeDeleteValues(weak);
    provider.selectValues = [weak, key](const FilterList::Selection& selection) {
        const auto store = weak.lock();
        if (!store)
            return;
        // A selection without this key gives an empty set, which clears the keyword filter.
        const QSet<QString> chosen = selection.value(key);
        store->transientUIState().update([&](TransientUIState& s) { s.selectedKeywords = chosen; });
    };
    return provider;
}

} // namespace lv
