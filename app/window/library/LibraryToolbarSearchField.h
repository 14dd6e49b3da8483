#pragma once

#include "app/component/cocoa/CollectionViewKit.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/SearchResults.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace lv {

class DelayedLoadingView;
class LvPopover;
class SearchResultListView;
class SearchResultModel;

// The toolbar's full-text search: searches the library's notes, files and PDF
// annotations a pause after typing and lists the hits in a popover under the
// field. The popover never takes focus: the field keeps it, and its arrows,
// Return and Escape move through, open and close the list.
class LibraryToolbar::SearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int searchPauseMS = 250;
    static constexpr int minimumWidth_ = 90;
    static constexpr int preferredWidth_ = 130;

    explicit SearchField(QWidget* parent = nullptr);
    ~SearchField() override;

    // Runs a search for the text now (an empty text closes the list).
    void performSearch(const QString& text);
    void openResult(std::optional<IndexPath> path, Qt::KeyboardModifiers modifiers = {});
    void dismissResults();
    // Shows the sections as the list's hits (or its empty hint) and sizes the popover.
    void updateResults(std::vector<SearchResultSection> sections);

    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    // For a field outside a library window; inside one it finds the store itself.
    void setStore(const std::shared_ptr<LvDbStore>& store) { store_ = store; }

    const std::vector<SearchResultSection>& results() const { return results_; }
    bool isSearching() const { return bool(searchOperation_); }
    LvPopover* popover() const { return popover_; }
    QWidget* resultListView() const { return resultListView_; }
    SearchResultListView* collectionView() const { return collectionView_; }
    QLabel* emptyHint() const { return emptyHint_; }
    DelayedLoadingView* loadingView() const { return loadingView_; }
    std::optional<IndexPath> selectedResult() const;
    QSize sizeHint() const override;

signals:
    // A search has delivered and the list shows its hits.
    void resultsShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildResultList();
    void findStore();
    void receiveSearchResult(const LvDbStore::FullTextMatches& matches);
    void showLoadingState();
    void setListHeight(int height);

    std::weak_ptr<LvDbStore> store_;
    LvPopover* popover_ = nullptr;
    reactive::AnyCancellable searchOperation_;
    std::vector<SearchResultSection> results_;
    QWidget* resultListView_ = nullptr;
    SearchResultListView* collectionView_ = nullptr;
    SearchResultModel* model_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    DelayedLoadingView* loadingView_ = nullptr;
    Debouncer searchPause_;
};

// The hits of the toolbar search: items 78 high under 28-high section titles,
// the top section's title pinned while the list scrolls. It never takes focus.
class SearchResultListView : public LvCollectionView {
    Q_OBJECT
public:
    explicit SearchResultListView(QWidget* parent = nullptr);
    std::optional<IndexPath> pathAt(const QPoint& position) const;

signals:
    void hitDoubleClicked(IndexPath path, Qt::KeyboardModifiers modifiers);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace lv
