#pragma once

#include "lib/ops/FileImport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace lv {

class LvDbStore;

// The state of the import sheet and its run, without widgets: the three faces,
// the progress, the result and the auto close. Main thread only.
class ImportPanelModel : public QObject {
    Q_OBJECT
public:
    enum class Face { hint, progress, result };

    // The library's import of files (ops::importFiles in the program); tests
    // and demos install their own. Without it nothing can be imported and the
    // import commands are off.
    using Importer =
        std::function<ops::ImportPublisher(const ops::StorePtr&, const QList<QUrl>& urls,
                                           ops::ImportOperation operation, bool skipDuplicateItem)>;
    static Importer& importer();

    explicit ImportPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent = nullptr);

    Face face() const { return loading_ ? Face::progress : imported_ ? Face::result : Face::hint; }
    bool loading() const { return loading_; }
    bool imported() const { return imported_; }
    int importedCount() const { return importedCount_; }
    const QStringList& importedTitles() const { return importedTitles_; }
    const QStringList& skippedTitles() const { return skippedTitles_; }
    // Entries of reference files left out for want of a title, by key.
    const QStringList& untitledEntries() const { return untitledEntries_; }
    // Every entry or file left out; a title may stand for several.
    int skippedCount() const { return skippedCount_; }
    const QString& processing() const { return processing_; }
    int processed() const { return processed_; }
    int total() const { return total_; }
    // The first item a run of this sheet added, for the auto close.
    const std::optional<QString>& firstAddedItem() const { return firstAddedItem_; }
    // The progress line, once the first progress value came; empty before.
    QString progressLine() const;

    // Starts a run; nothing while one runs, without a store or an importer.
    void handleDroppedFiles(const QStringList& paths, int dragOperation);
    // The same with the files' local addresses, as a drop brings them.
    void handleDroppedUrls(const QList<QUrl>& urls, int dragOperation);

signals:
    void changed();
    // The run ended: with the first added item (for the auto close), or not.
    void finished(std::optional<QString> firstAddedItem);
    void failed(QString description);

private:
    void receive(const ops::ImportProgress& progress);

    std::weak_ptr<LvDbStore> store_;
    bool loading_ = false;
    bool imported_ = false;
    int importedCount_ = 0;
    QStringList importedTitles_;
    QStringList skippedTitles_;
    QStringList untitledEntries_;
    int skippedCount_ = 0;
    QString processing_;
    int processed_ = -1;
    int total_ = -1;
    std::optional<QString> firstAddedItem_;
};

} // namespace lv
