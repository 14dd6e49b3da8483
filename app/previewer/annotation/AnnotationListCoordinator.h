#pragma once

#include "app/component/cocoa/CollectionViewKit.h"
#include "app/previewer/annotation/AnnotationData.h"
#include "app/previewer/annotation/ParsedAnnoData.h"
#include "app/window/library/ActionRegistry.h"
#include "platform/reactive/Cancellable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// One header of the list: the annotations of one page of one file, in input order.
struct AnnotationListSection {
    QString assetName;
    qint64 pageIndex = 0;
    std::vector<std::shared_ptr<const ParsedAnnoData>> items;
    bool isLastPageOfAsset = false;
    // The section's rows in the collection view; kept while its cards stay.
    QString id;
};

// The annotation list: cards of annotations in sections by page over the
// kit's collection view, a header per section and a thin footer after each
// file's last section. Both hosts drive it: the item panel's PDF tab and the
// PDF reader's side view. Main thread only.
class AnnotationListCoordinator : public QObject, public ActionHandler {
    Q_OBJECT
public:
    static constexpr int headerHeight = 30;
    static constexpr int footerHeight = 2;
    // A card is its text plus these insets.
    static constexpr int horizontalPadding = 20;
    static constexpr int verticalPadding = 16;
    enum class RowKind { header, card, footer };
    enum Role { KindRole = Qt::UserRole + 100 };

    // With a registry, the list answers locateAnnotation: while it lives.
    explicit AnnotationListCoordinator(ActionRegistry* registry = nullptr, QObject* parent = nullptr);
    ~AnnotationListCoordinator() override;

    // The view hosts place; owned by whoever they give it to.
    LvCollectionView* scrollView() const { return view_; }

    // Rebuilds the sections and reloads, unless nothing changed (and not forced).
    void update(const AnnotationDataList& data, bool showTitle, bool force);
    // Replaces the cards of one page of a one-file list; every other card keeps
    // its measured height and its rows. Any other list goes through update().
    void updatePage(const AnnotationDataList& data, qint64 pageIndex);
    // A forced rebuild with the data as it is then, on a later turn.
    void scheduleReload();

    // Sent with the clicked card's annotation. Without one, cards are not
    // clickable and a click opens the card's text for selecting.
    using Action = std::function<void(const FTAnnotation*)>;
    void setAction(Action action);
    bool hasAction() const { return bool(action_); }

    const AnnotationDataList& data() const { return data_; }
    bool showTitle() const { return showTitle_; }
    const std::vector<AnnotationListSection>& sections() const { return sections_; }
    std::optional<IndexPath> clickedIndexPath() const { return clickedIndexPath_; }
    const AnnoCardColors& colors() const { return colors_; }

    QString headerTitle(int section) const;
    bool hasFooter(int section) const;
    int numberOfItems(int section) const;
    const ParsedAnnoData* card(IndexPath path) const;
    int cardHeight(IndexPath path, int width) const;
    // A row's height at the width, read from the sections without asking
    // the model; none for a row the list does not show yet.
    std::optional<int> rowHeight(int row, int width) const;

    // The first card of that file's annotation with that index, or none.
    std::optional<IndexPath> find(const QString& assetID, qint64 annotationIndex) const;
    // Scrolls the card into view below the pinned header; the click highlight stays.
    void locateAnnotation(const ActionSender& sender);
    void cardClicked(IndexPath path);

    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

    static std::vector<AnnotationListSection> buildSections(const AnnotationDataList& data, bool showTitle,
                                                            const AnnoCardColors& colors);
    // One file's sections, its annotations taken in the order given: a page
    // that comes back after another gets a section of its own again. A card
    // of `reusable` made from the same record stands in for a new one.
    static void appendSections(std::vector<AnnotationListSection>& sections, const QString& assetName,
                               const std::vector<FTAnnotation>& annotations, bool showTitle,
                               const AnnoCardColors& colors,
                               std::vector<std::shared_ptr<const ParsedAnnoData>>* reusable = nullptr);

signals:
    void reloaded();

private:
    class Model;
    class Delegate;
    void reload();
    void showSections();

    LvCollectionView* view_ = nullptr;
    Model* model_ = nullptr;
    Delegate* delegate_ = nullptr;
    AnnotationDataList data_;
    bool showTitle_ = true;
    std::vector<AnnotationListSection> sections_;
    // Each row of the list: its section and card, -1 for the header,
    // the card count for the footer.
    std::vector<IndexPath> rows_;
    std::optional<IndexPath> clickedIndexPath_;
    Action action_;
    AnnoCardColors colors_;
    reactive::AnyCancellable locateAnnoSub_;
    int generation_ = 0;
    bool reloadScheduled_ = false;
};

} // namespace lv
