#pragma once

#include "app/previewer/annotation/AnnotationData.h"
#include "lib/store/FullTextProvider.h"
#include "platform/reactive/Cancellable.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LvDbStore;

// What the annotation panel shows, without a widget: the attached files of the
// selected items, their annotations from the full-text index as list entries,
// and the message while there are none. Follows the selection, updates of the
// selected items' attachments, the index's rows and the shape setting.
// Main thread only.
class AnnotationPanelModel : public QObject {
    Q_OBJECT
public:
    enum class Message { none, indexing, empty };

    explicit AnnotationPanelModel(std::shared_ptr<LvDbStore> store, QObject* parent = nullptr);
    ~AnnotationPanelModel() override;

    const QList<DbAsset>& assets() const { return assets_; }
    const AnnotationDataList& annotations() const { return annotations_; }
    // True once the first annotation result has arrived; never false again.
    bool dataFetched() const { return dataFetched_; }
    // No entries yet while one of the listed files is being indexed.
    bool isIndexing() const;
    Message message() const;
    bool canExport() const { return !annotations_.empty(); }
    bool showTitle() const;

    // The export text for this extension, with the title setting as it is now.
    QString exportDocument(const QString& extension) const;
    // Writes it atomically; the error's description on failure.
    std::optional<QString> exportTo(const QString& path) const;

    static void toggleTitle();
    static void toggleShape();

signals:
    void changed();

private:
    void setAssets(QList<DbAsset> assets);
    void rebuild();
    QList<DbAsset> assetsOf(const QStringList& items) const;

    std::weak_ptr<LvDbStore> store_;
    QList<DbAsset> assets_;
    QSet<QString> indexing_;
    AnnotationDataList annotations_;
    FullTextProvider::AnnotationMap latest_;
    bool showShape_ = true;
    bool dataFetched_ = false;
    std::vector<reactive::AnyCancellable> cancelBag_;
    // The observation of the current file list only: a new list ends the
    // earlier one, so no late result of another list can show.
    reactive::AnyCancellable annotationSub_;
};

} // namespace lv
