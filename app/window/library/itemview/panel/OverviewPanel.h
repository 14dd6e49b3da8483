#pragma once

#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "app/window/library/itemview/panel/TagView.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QMenu;
class QToolButton;

namespace lv {

class AutoSizingTextView;
class BackgroundView;
class LibraryActions;
class LvDbStore;
class StaticAttributeTextView;
class TrackingRatingView;

// The left-hand label of an overview row.
class OverviewLabel : public QLabel {
    Q_OBJECT
public:
    enum class Kind { flag, rating, group, tag, lastOpen, importAt, citation };
    explicit OverviewLabel(Kind kind, QWidget* parent = nullptr);
    static QString key(Kind kind);
};

// The selection's group path; a click opens the group menu.
class GroupLabel : public OverviewInfoLabel {
    Q_OBJECT
public:
    explicit GroupLabel(QWidget* parent = nullptr);
    std::weak_ptr<LvDbStore> store;
    QMenu* shownMenu() const { return menu_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QMenu> menu_;
};

// The cite key, or the multiple-values text; a click on the key copies every
// key, a line each, and says so for 2 s after the last click.
class CitationLabel : public QWidget {
    Q_OBJECT
public:
    explicit CitationLabel(QWidget* parent = nullptr);

    const QStringList& values() const { return values_; }
    void setValues(const QStringList& values);
    static QString text(const QStringList& values);
    OverviewInfoLabel* front() const { return front_; }
    OverviewInfoLabel* back() const { return back_; }
    // Where a click copies: the label's origin with the key's size.
    QRect keyRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList values_;
    OverviewInfoLabel* front_ = nullptr;
    OverviewInfoLabel* back_ = nullptr;
    Debouncer debouncer_;
};

// The overview tab of the item panel: the first selected item's title, the
// flag, rating, group, tags, dates and cite key of the selection, which the
// user changes from here, and below them its keywords, abstract, address and
// extra notes. Follows the selection and the changes of the selected items.
class OverviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class FlagState { off, on, mixed };

    explicit OverviewPanel(const std::shared_ptr<LvDbStore>& store, QWidget* parent = nullptr);
    ~OverviewPanel() override;

    // Makes this the item panel's overview tab, unless a program installed its own.
    static void install();

    // What each row shows for items, apart from any widget.
    static FlagState flagState(const ItemList& items);
    static int rating(const ItemList& items);
    static QString groupText(const ItemList& items, const LvDbStore* store);
    static QList<DbTag> tagsOf(const ItemList& items, const QList<DbTag>& libraryTags);
    // The latest open date and the earliest import date; none shows "-".
    static std::optional<QDateTime> lastOpen(const ItemList& items);
    static std::optional<QDateTime> importAt(const ItemList& items);
    static QString dateText(const std::optional<QDateTime>& date);

    FlagState currentFlagState() const { return currentFlagState_; }
    AutoSizingTextView* titleView() const { return titleView_; }
    QToolButton* flagButton() const { return flagButton_; }
    TrackingRatingView* ratingView() const { return ratingView_; }
    GroupLabel* groupLabel() const { return groupLabel_; }
    TagView* tagView() const { return tagView_; }
    OverviewInfoLabel* lastOpenLabel() const { return lastOpenLabel_; }
    OverviewInfoLabel* importAtLabel() const { return importAtLabel_; }
    QToolButton* citationButton() const { return citationButton_; }
    CitationLabel* citationLabel() const { return citationLabel_; }
    StaticAttributeTextView* extraInfoView() const { return extraInfoView_; }

    void toggleFlag();
    void rate();
    void toggleFixedCiteKey();

    void updateTitle(const ItemList& items);
    void updateFlag(const ItemList& items);
    void updateRating(const ItemList& items);
    void updateGroup(const ItemList& items);
    void updateTags(const ItemList& items);
    void updateLastOpen(const ItemList& items);
    void updateImportAt(const ItemList& items);
    void updateCitationKey(const ItemList& items);
    void updateExtraInfo(const ItemList& items);

private:
    void subscribe();
    void fullRefresh();
    void partialRefresh();
    void applyTheme();
    ItemList collectItems() const;
    QStringList selectedIDs() const;

    std::weak_ptr<LvDbStore> store_;
    QGridLayout* grid_ = nullptr;
    AutoSizingTextView* titleView_ = nullptr;
    QToolButton* flagButton_ = nullptr;
    TrackingRatingView* ratingView_ = nullptr;
    GroupLabel* groupLabel_ = nullptr;
    TagView* tagView_ = nullptr;
    OverviewInfoLabel* lastOpenLabel_ = nullptr;
    OverviewInfoLabel* importAtLabel_ = nullptr;
    QWidget* citationStack_ = nullptr;
    QToolButton* citationButton_ = nullptr;
    CitationLabel* citationLabel_ = nullptr;
    BackgroundView* separator_ = nullptr;
    StaticAttributeTextView* extraInfoView_ = nullptr;
    std::vector<reactive::AnyCancellable> cancelBag_;
    FlagState currentFlagState_ = FlagState::off;
    bool built_ = false;
};

} // namespace lv
