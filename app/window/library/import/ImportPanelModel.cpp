/*
 * Runs an import through a replaceable importer function and turns what it reports into the state
 * a sheet can show. A call to handleDroppedUrls() clears the last result and subscribes to the
 * importer; progress values pass through receive(), and the end of the stream switches face() to
 * the result. Values arrive on the main queue, where the state is read and changed.
 */
#include "app/window/library/import/ImportPanelModel.h"

#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

namespace lv {

// A static inside the function exists from the first call on, whatever the order in which other
// statics are set up. The reference lets callers install the importer.
ImportPanelModel::Importer& ImportPanelModel::importer() {
    static Importer hook;
    return hook;
}

ImportPanelModel::ImportPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent)
    : QObject(parent), store_(store) {}

QString ImportPanelModel::progressLine() const {
    if (processed_ == -1 || total_ == -1)
        return {};
    return localizedFormat(localizedString(QStringLiteral("Processing \"%@\" (%d/%d)")),
                           {processing_, processed_, total_});
}

// fromLocalFile() takes the path literally, so a # or % in a file name does not become part of the
// address syntax.
void ImportPanelModel::handleDroppedFiles(const QStringList& paths, int dragOperation) {
    QList<QUrl> urls;
    urls.reserve(paths.size());
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    handleDroppedUrls(urls, dragOperation);
}

void ImportPanelModel::handleDroppedUrls(const QList<QUrl>& urls, int dragOperation) {
    const auto store = store_.lock();
    if (loading_ || !store || !importer())
        return;
    loading_ = true;
    imported_ = false;
    importedTitles_.clear();
    skippedTitles_.clear();
    untitledEntries_.clear();
    skippedCount_ = 0;
    processed_ = -1;
    total_ = -1;
    // Emitted before the importer is called: loading_ is set and the counts are -1, so the sheet
    // shows progress without a line.
    emit changed();
    const bool skip = DevicePreference::shared().payload().skipItemWithIdenticalTitle();
    QPointer<ImportPanelModel> weak(this);
    // The run goes on when the sheet is gone; what arrives then is ignored.
    managedSink(
        importer()(store, urls, ops::importOperationForDrag(dragOperation), skip)
            .receiveOn(dispatch::DispatchQueue::main()),
        [weak](const reactive::Completion<AnyError>& completion) {
            if (!weak)
                return;
            if (completion.isFailure()) {
                emit weak->failed(completion.error().description());
                return;
            }
            // face() is derived from these two flags, so both are set before changed is emitted.
            weak->loading_ = false;
            weak->imported_ = true;
            emit weak->changed();
            emit weak->finished(weak->firstAddedItem_);
        },
        [weak](const ops::ImportProgress& progress) {
            if (weak)
                weak->receive(progress);
        });
}

void ImportPanelModel::receive(const ops::ImportProgress& progress) {
    if (!progress.isCompletion()) {
        loading_ = true;
        importedTitles_.clear();
        skippedTitles_.clear();
        untitledEntries_.clear();
        skippedCount_ = 0;
        processing_ = progress.processing;
        processed_ = progress.processed;
        total_ = progress.total;
    } else {
        // loading_ stays true here; the result face waits for the stream's completion, which
        // follows this value.
        importedCount_ = progress.importedCount;
        importedTitles_ = progress.imported;
        skippedTitles_ = progress.skipped;
        untitledEntries_ = progress.untitled;
        skippedCount_ = progress.skippedCount;
        if (!firstAddedItem_ && !progress.itemIDs.isEmpty())
            firstAddedItem_ = progress.itemIDs.front();
    }
    emit changed();
}

} // namespace lv
