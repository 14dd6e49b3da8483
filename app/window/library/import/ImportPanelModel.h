#pragma once

#include "lib/store/AnyError.h"
#include "platform/reactive/Publisher.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lv {

class LvDbStore;

// How imported files reach the library.
enum class ImportOperation { copy, move, link };

// What an import run reports: the file being processed, then once the result.
struct ImportProgress {
    struct Processing {
        QString processing; // the file's name
        int processed = 0;  // 1-based position
        int total = 0;
    };
    struct Completion {
        int importedCount = 0;
        QStringList imported; // titles
        QStringList skipped;  // titles left out as duplicates
        QStringList itemIDs;  // the items added
    };
    std::variant<Processing, Completion> value;
};

// The state of the import sheet and its run, without widgets: the three faces,
// the progress, the result and the auto close. Main thread only.
class ImportPanelModel : public QObject {
    Q_OBJECT
public:
    enum class Face { hint, progress, result };

    // The library's import of files; installed by the import operations.
    // Without it nothing can be imported and the import commands are off.
    using Importer = std::function<reactive::AnyPublisher<ImportProgress, AnyError>(
        const std::shared_ptr<LvDbStore>&, const QStringList& paths, ImportOperation operation,
        bool skipDuplicateItems)>;
    static Importer& importer();

    // A drop's operation code (1 copy, 2 link, 16 move) as an import operation:
    // link and move as such, anything else copies.
    static ImportOperation operationFor(int dragOperation);

    explicit ImportPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent = nullptr);

    Face face() const { return loading_ ? Face::progress : imported_ ? Face::result : Face::hint; }
    bool loading() const { return loading_; }
    bool imported() const { return imported_; }
    int importedCount() const { return importedCount_; }
    const QStringList& importedTitles() const { return importedTitles_; }
    const QStringList& skippedTitles() const { return skippedTitles_; }
    const QString& processing() const { return processing_; }
    int processed() const { return processed_; }
    int total() const { return total_; }
    const QStringList& addedItemIDs() const { return addedItemIDs_; }
    // The progress line, once the first progress value came; empty before.
    QString progressLine() const;

    // Starts a run; nothing while one runs, without a store or an importer.
    void handleDroppedFiles(const QStringList& paths, int dragOperation);

signals:
    void changed();
    // The run ended: with the first added item (for the auto close), or not.
    void finished(std::optional<QString> firstAddedItem);
    void failed(QString description);

private:
    void receive(const ImportProgress& progress);

    std::weak_ptr<LvDbStore> store_;
    bool loading_ = false;
    bool imported_ = false;
    int importedCount_ = 0;
    QStringList importedTitles_;
    QStringList skippedTitles_;
    QString processing_;
    int processed_ = -1;
    int total_ = -1;
    QStringList addedItemIDs_;
};

} // namespace lv
