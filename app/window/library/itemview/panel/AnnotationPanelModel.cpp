/*
 * Gathers what an annotation list needs from several sources and signals changed when the result
 * may differ. Selection and attachment updates lead to setAssets, which replaces the file list and
 * observes its annotations; each result goes through rebuild, which makes the entries. The shape
 * setting also rebuilds, while the title setting and the indexing set only signal, because no
 * entry depends on them. The subscriptions hold the model and the store weakly and live in the
 * cancel bag.
 */
#include "app/window/library/itemview/panel/AnnotationPanelModel.h"

#include "app/util/DevicePreference.h"
#include "app/window/library/itemview/panel/AnnotationExport.h"
#include "lib/ops/AssetAnnotations.h"
#include "lib/ops/AssetModule.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/store/LvDbStore.h"

#include <QFileInfo>
#include <QPointer>

namespace lv {

AnnotationPanelModel::AnnotationPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent)
    : QObject(parent), store_(store) {
    // Taken before the subscriptions, so the first rebuild already has the right value and the
    // publisher below can tell a real change from a repeat.
    showShape_ = DevicePreference::shared().value(&DevicePreference::Payload::showAnnotationShape);
    if (!store)
        return;
    QPointer<AnnotationPanelModel> self(this);
    std::weak_ptr<LvDbStore> weak = store;

    store->transientUIState()
        .values(&TransientUIState::selectedItems)
        .removeDuplicates()
        .sink([self](const QStringList& ids) {
            if (self)
                self->setAssets(self->assetsOf(ids));
        })
        .store(cancelBag_);

    // The publisher only says that items were updated; which ones, and what about them, is read
    // from the snapshot. The files are fetched again only if a selected item is among them and its
    // attachments were touched.
    store->invalidateContext()
        .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
        .sink([self, weak](const Void&) {
            const auto s = weak.lock();
            if (!self || !s)
                return;
            const QStringList selected = s->transientUIState().value().selectedItems;
            const auto context = s->invalidateContext().snapshot();
            if (context->shouldInvalidateItems(selected) &&
                context->shouldInvalidateItemAttribute(DbDocKeyConst::itemAssets))
                self->setAssets(self->assetsOf(selected));
        })
        .store(cancelBag_);

    store->asset()
        .values(&LvDbModuleData::Asset::indexingAssets)
        .removeDuplicates()
        .sink([self](const QSet<QString>& indexing) {
            if (!self)
                return;
            // Entries stay as they are: the set only decides whether message() reports indexing.
            self->indexing_ = indexing;
            emit self->changed();
        })
        .store(cancelBag_);

    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::showAnnotationShape)
        .sink([self](bool showShape) {
            if (!self || self->showShape_ == showShape)
                return;
            self->showShape_ = showShape;
            self->rebuild();
        })
        .store(cancelBag_);
    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::showAnnotationTitle)
        .sink([self](bool) {
            // The title setting is not stored here, since showTitle() reads the preference at each
            // call; listeners only need to ask again.
            if (self)
                emit self->changed();
        })
        .store(cancelBag_);
}

AnnotationPanelModel::~AnnotationPanelModel() = default;

// A store that is gone and a failed query both give an empty list, which the panel then treats
// like a selection without files.
QList<DbAsset> AnnotationPanelModel::assetsOf(const QStringList& items) const {
    const auto store = store_.lock();
    if (!store)
        return {};
    try {
        return ops::assets(*store, items);
    } catch (...) {
        return {};
    }
}

void AnnotationPanelModel::setAssets(QList<DbAsset> assets) {
    assets_ = std::move(assets);
    // Cancelled before the new observation starts. Until its first result arrives, annotations()
    // still holds the entries of the earlier list.
    annotationSub_.cancel();
    const auto store = store_.lock();
    QPointer<AnnotationPanelModel> self(this);
    auto deliver = [self](FullTextProvider::AnnotationMap map) {
        if (!self)
            return;
        self->dataFetched_ = true;
        self->latest_ = std::move(map);
        self->rebuild();
    };
    if (!store) {
        // Without a store an empty result is delivered, so the message becomes empty instead of
        // waiting for data that cannot come.
        deliver({});
        return;
    }
    QSet<QString> ids;
    for (const DbAsset& a : assets_)
        ids.insert(a.id);
    annotationSub_ = ops::annotations(*store, ids)
                         .sink(
                             [deliver](const reactive::Completion<AnyError>& completion) {
                                 // A closed index lists nothing rather than keeping stale entries.
                                 if (completion.isFailure())
                                     deliver({});
                             },
                             [deliver](const FullTextProvider::AnnotationMap& map) { deliver(map); });
}

// Entries follow the order of the files, not that of the index. A file for which make gives no
// entry is left out, so there can be fewer entries than assets.
void AnnotationPanelModel::rebuild() {
    AnnotationDataList entries;
    for (const DbAsset& a : assets_) {
        std::optional<std::vector<FTAnnotation>> list;
        // A file without a row in the index passes none, which make can tell from a row with an
        // empty list.
        if (auto it = latest_.constFind(a.id); it != latest_.constEnd())
            list = *it;
        if (auto entry = AnnotationData::make(a, list, showShape_))
            entries.push_back(std::move(entry));
    }
    annotations_ = std::move(entries);
    emit changed();
}

bool AnnotationPanelModel::isIndexing() const {
    // Existing entries win: with one file listed and another still being indexed, the list shows
    // and no message does.
    if (!annotations_.empty())
        return false;
    for (const DbAsset& a : assets_)
        if (indexing_.contains(a.id))
            return true;
    return false;
}

// Indexing is tested first, since a file being indexed may still gain annotations. Before the
// first result the answer is none, so the panel does not claim emptiness too early.
AnnotationPanelModel::Message AnnotationPanelModel::message() const {
    if (isIndexing())
        return Message::indexing;
    if (annotations_.empty() && dataFetched_)
        return Message::empty;
    return Message::none;
}

bool AnnotationPanelModel::showTitle() const {
    return DevicePreference::shared().value(&DevicePreference::Payload::showAnnotationTitle);
}

QString AnnotationPanelModel::exportDocument(const QString& extension) const {
    return AnnotationExport::document(annotations_, showTitle(), extension);
}

std::optional<QString> AnnotationPanelModel::exportTo(const QString& path) const {
    // The suffix is the part after the last dot, compared exactly: "notes.md" gives Markdown,
    // while "notes.MD" and a name without a dot give plain text.
    return AnnotationExport::write(path, exportDocument(QFileInfo(path).suffix()));
}

// Only the preference is written. Living models hear of it through their subscriptions, which is
// why no instance is needed.
void AnnotationPanelModel::toggleTitle() {
    auto& prefs = DevicePreference::shared();
    prefs.setBool(!prefs.value(&DevicePreference::Payload::showAnnotationTitle),
                  &DevicePreference::Payload::showAnnotationTitle);
}

void AnnotationPanelModel::toggleShape() {
    auto& prefs = DevicePreference::shared();
    prefs.setBool(!prefs.value(&DevicePreference::Payload::showAnnotationShape),
                  &DevicePreference::Payload::showAnnotationShape);
}

} // namespace lv
