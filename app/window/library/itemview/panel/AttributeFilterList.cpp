/*
 * Turns the store's value statistics and the current selection into a sectioned filter list, and
 * turns a choice made in that list back into a selection in the store. The constructor builds the
 * first provider with makeProvider, and refresh builds a new one from fresh snapshots when the
 * statistics or the selection change. A choice is written to the store rather than to the list; it
 * comes back through the selection's subscription as part of the next provider, so the store
 * decides what is shown as chosen.
 */
#include "app/window/library/itemview/panel/AttributeFilterList.h"

#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"
#include "lib/util/LocalizedCompare.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace lv {

namespace {

using Kind = DocumentView::Select::Kind;

// The result is a reference, so the empty fallback must be static: a local vector would be gone
// once the function returned. A kind other than author or source has no keys and therefore gives a
// list without sections.
const std::vector<DbDocKeyConst>& keysOf(const DocumentView::Select& select) {
    static const std::vector<DbDocKeyConst> none;
    switch (select.kind) {
    case Kind::author:
        return DbItemAttributes::authors();
    case Kind::source:
        return DbItemAttributes::sources();
    default:
        return none;
    }
}

} // namespace

AttributeFilterList::AttributeFilterList(std::shared_ptr<LvDbStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
    setObjectName(QStringLiteral("AttributeFilterList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const auto select = store_->documentView().snapshot()->select;
    list_ = new CustomList<FilterList::DataProvider>(
        makeProvider(store_, *store_->statistics().snapshot(), select),
        [this] {
            // The selection is read when the list asks for this widget, so the text fits the kind
            // of that moment. The pointer is kept for refresh, which changes the label when the
            // kind changes.
            const auto now = store_->documentView().snapshot()->select;
            empty_ = new FilterList::EmptyContent(localizedString(emptyTextKey(now)));
            return empty_;
        },
        this);
    column->addWidget(list_);
    // Without this Qt would not fill the widget with the Window colour the theme sets below.
    setAutoFillBackground(true);
    useUITheme<LvTheme>(this, [](AttributeFilterList* self, const LvTheme& theme) {
        QPalette p = self->palette();
        p.setColor(QPalette::Window, theme.library().filterList.background);
        self->setPalette(p);
    });
    // The statistics (values and the types naming them) and the selection each
    // give the list a new provider.
    StoredState<ItemStatistics, ItemStatistics>::readOnly(
        this, store_->statistics(), [](const ItemStatistics& s) { return s; },
        [this](const ItemStatistics&) { refresh(); });
    StoredState<DocumentView, DocumentView::Select>::readOnly(
        this, store_->documentView(), [](const DocumentView& v) { return v.select; },
        [this](const DocumentView::Select&) { refresh(); });
}

void AttributeFilterList::refresh() {
    const auto select = store_->documentView().snapshot()->select;
    // Null until the list has asked for its empty content; before that there is no label to
    // update.
    if (empty_)
        empty_->label()->setText(localizedString(emptyTextKey(select)));
    list_->update(makeProvider(store_, *store_->statistics().snapshot(), select));
}

QString AttributeFilterList::emptyTextKey(const DocumentView::Select& select) {
    switch (select.kind) {
    case Kind::author:
        return QStringLiteral("No Authors");
    case Kind::source:
        return QStringLiteral("No Sources");
    default:
        return QStringLiteral("No Information");
    }
}

std::vector<FilterList::Section> AttributeFilterList::sections(const ItemStatistics& statistics,
                                                               const DocumentView::Select& select) {
    std::vector<FilterList::Section> out;
    for (const DbDocKeyConst& key : keysOf(select)) {
        const auto found = statistics.values.constFind(key);
        // A key whose values have all gone is skipped like one that was never there, so no section
        // has a title without rows.
        if (found == statistics.values.constEnd() || found->isEmpty())
            continue;
        // The sort order comes back as indexes into this list, which must therefore stay unchanged
        // until the loop ends. For the values b, a the indexes are 1, 0, and a is appended first.
        const QStringList unsorted(found->begin(), found->end());
        QStringList values;
        values.reserve(unsorted.size());
        // Collation keys once per value rather than a collator call per comparison.
        for (const qsizetype i : localizedStandardOrder(unsorted, true))
            values.append(unsorted.at(i));
        // Not every key needs an entry here; without one the name is built from an empty optional
        // instead of a type pair.
        const auto pair = statistics.dominantDocTypeOfAttr.constFind(key);
        const auto typePair = pair == statistics.dominantDocTypeOfAttr.constEnd()
                                  ? std::optional<DbItemDocTypePair>()
                                  : std::optional<DbItemDocTypePair>(*pair);
        out.push_back({key, DbItemAttributes::combinedAttrName(key, typePair, QStringLiteral(" / ")),
                       std::move(values)});
    }
    return out;
}

FilterList::DataProvider AttributeFilterList::makeProvider(const std::weak_ptr<LvDbStore>& weak,
                                                           const ItemStatistics& statistics,
                                                           const DocumentView::Select& select) {
    FilterList::DataProvider provider;
    provider.data = sections(statistics, select);
    // The filter holds values of the selection's own kind, so it is taken over just for the two
    // kinds this list has sections for. Otherwise the provider keeps its default selection.
    if (select.kind == Kind::author || select.kind == Kind::source)
        provider.selection = select.filter;
    provider.editValue = FilterList::storeEditValue(weak);
    provider.deleteValues = FilterList::storeDeleteValues(weak);
    // The weak pointer keeps a stored provider from prolonging the store's life; a choice made
    // after the store has gone does nothing.
    provider.selectValues = [weak](const FilterList::Selection& values) {
        const auto store = weak.lock();
        if (!store)
            return;
        // The kind is read when the user chooses, not when the list was built.
        const auto now = store->documentView().snapshot()->select;
        // If the selection has meanwhile moved to another kind, neither branch runs and the choice
        // is dropped.
        if (now.kind == Kind::author)
            store->setDocumentViewSelect(DocumentView::Select::author(values));
        else if (now.kind == Kind::source)
            store->setDocumentViewSelect(DocumentView::Select::source(values));
    };
    return provider;
}

} // namespace lv
