#include "app/window/library/import/ImportPanelModel.h"

#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

ImportPanelModel::Importer& ImportPanelModel::importer() {
    static Importer hook;
    return hook;
}

ImportOperation ImportPanelModel::operationFor(int dragOperation) {
    switch (dragOperation) {
    case 2:
        return ImportOperation::link;
    case 16:
        return ImportOperation::move;
    default:
        return ImportOperation::copy;
    }
}

ImportPanelModel::ImportPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent)
    : QObject(parent), store_(store) {}

QString ImportPanelModel::progressLine() const {
    if (processed_ == -1 || total_ == -1)
        return {};
    return localizedFormat(localizedString(QStringLiteral("Processing \"%@\" (%d/%d)")),
                           {processing_, processed_, total_});
}

void ImportPanelModel::handleDroppedFiles(const QStringList& paths, int dragOperation) {
    const auto store = store_.lock();
    if (loading_ || !store || !importer())
        return;
    loading_ = true;
    imported_ = false;
    importedTitles_.clear();
    skippedTitles_.clear();
    processed_ = -1;
    total_ = -1;
    emit changed();
    const bool skip = DevicePreference::shared().payload().skipItemWithIdenticalTitle();
    QPointer<ImportPanelModel> weak(this);
    // The run goes on when the sheet is gone; what arrives then is ignored.
    managedSink(
        importer()(store, paths, operationFor(dragOperation), skip).receiveOn(dispatch::DispatchQueue::main()),
        [weak](const reactive::Completion<AnyError>& completion) {
            if (!weak)
                return;
            if (completion.isFailure()) {
                emit weak->failed(completion.error().description());
                return;
            }
            weak->loading_ = false;
            weak->imported_ = true;
            emit weak->changed();
            emit weak->finished(weak->addedItemIDs_.isEmpty() ? std::nullopt
                                                              : std::optional(weak->addedItemIDs_.front()));
        },
        [weak](const ImportProgress& progress) {
            if (weak)
                weak->receive(progress);
        });
}

void ImportPanelModel::receive(const ImportProgress& progress) {
    if (const auto* p = std::get_if<ImportProgress::Processing>(&progress.value)) {
        loading_ = true;
        importedTitles_.clear();
        skippedTitles_.clear();
        processing_ = p->processing;
        processed_ = p->processed;
        total_ = p->total;
    } else if (const auto* c = std::get_if<ImportProgress::Completion>(&progress.value)) {
        importedCount_ = c->importedCount;
        importedTitles_ = c->imported;
        skippedTitles_ = c->skipped;
        for (const QString& id : c->itemIDs)
            if (!addedItemIDs_.contains(id))
                addedItemIDs_ << id;
    }
    emit changed();
}

} // namespace lv
