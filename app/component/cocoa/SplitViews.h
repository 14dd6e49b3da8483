#pragma once

#include "lib/util/Debouncer.h"

#include <QJsonObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace lv {

// A splitter whose handles are painted in the divider colour, as thick as the
// divider. Qt::Horizontal puts the panes side by side.
class LvSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit LvSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    QColor dividerColor() const { return dividerColor_; }
    void setDividerColor(const QColor& color); // repaints the handles when it changed
    double dividerThickness() const { return dividerThickness_; }
    // Returns whether the handles had to be laid out again.
    bool setDividerThickness(double thickness);
    // The panes' sizes are kept in the application's settings under the name:
    // the saved ones are given back now (when there are as many), and a divider
    // the user moves is saved. Set once the panes are in; empty stops saving.
    void setAutosaveName(const QString& name);
    const QString& autosaveName() const { return autosaveName_; }

protected:
    QSplitterHandle* createHandle() override;

private:
    QColor dividerColor_ = Qt::transparent;
    double dividerThickness_ = std::nan("");
    QString autosaveName_;
};

// The base of the library window's splits: themed dividers, panes set up once
// the controller is first shown in a window, pane widths reported 500 ms after
// a burst of resizing, and remembered widths given back on insertion. A pane's
// identifier is its widget's object name.
class LvSplitViewController : public QWidget {
    Q_OBJECT
public:
    explicit LvSplitViewController(bool vertical, QWidget* parent = nullptr);
    ~LvSplitViewController() override;

    LvSplitView* splitView();
    QWidget* splitViewItem(const QString& identifier) const;
    void insertSplitViewItem(QWidget* item, int index);
    void addSplitViewItem(QWidget* item) { insertSplitViewItem(item, -1); }
    bool isSetUp() const { return setUp_; }
    // What the shown panes need along the split, with the dividers between
    // them; a collapsed pane needs no room.
    QSize minimumSizeHint() const override;

protected:
    virtual LvSplitView* makeSplitView();
    virtual bool isPaneCollapsed(QWidget* pane) const {
        Q_UNUSED(pane)
        return false;
    }
    virtual void setUpItems() {}
    virtual void itemDidResize(const QString& identifier, double width) {
        Q_UNUSED(identifier)
        Q_UNUSED(width)
    }
    virtual std::optional<double> storedThickness(const QString& identifier) const {
        Q_UNUSED(identifier)
        return std::nullopt;
    }

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void splitViewDidResizeSubviews();
    void reportWidths();
    void updateMinimum();

    bool vertical_;
    Debouncer debouncer_;
    LvSplitView* splitView_ = nullptr;
    bool setUp_ = false;
    QColor dividerColor_ = Qt::transparent;
    double dividerThickness_ = 1;
    std::map<QString, double> pending_; // stored widths waiting for the first layout
    int lastMinimum_ = -1;
    bool minimumCheckPosted_ = false;
    bool dragUnreported_ = false; // a divider the user moved, not yet reported
};

// A pane's holder: its content is built when it first shows in a window, and
// deleted when the holder leaves the window.
class LvHostingController : public QWidget {
    Q_OBJECT
public:
    explicit LvHostingController(std::function<QWidget*()> content, QWidget* parent = nullptr);
    bool isReady() const { return content_ != nullptr; }
    QWidget* content() const { return content_; }
    // New content: built at once when ready, else at the next show.
    void setContentBuilder(std::function<QWidget*()> content);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void build();
    void release();
    std::function<QWidget*()> builder_;
    QPointer<QWidget> content_;
};

struct SplitViewItem {
    struct Thickness {
        double min = 0, max = 0, preferredFraction = 0; // 0 or less: not set
        std::optional<int> holdingPriority;             // a stretch factor here
    };
    enum class Behavior { defaultBehavior, sidebar, opaqueSidebar, contentList };

    QString id;
    Thickness thickness;
    std::optional<bool> canCollapse;
    std::optional<bool> isSprintLoaded; // no spring-loading on this platform
    Behavior behavior = Behavior::defaultBehavior;
    std::function<QWidget*()> content;
};

// A split view of described panes whose collapse state and thickness are kept
// in the application's settings under "SplitView itemInfo: " + name.
class CustomSplitView : public QWidget {
    Q_OBJECT
public:
    struct Divider {
        QColor color;
        double thickness = 1;
    };
    struct ItemInfo {
        bool collapsed = false;
        double thickness = 0;
        bool operator==(const ItemInfo&) const = default;
    };

    CustomSplitView(std::optional<QString> autosaveName, bool isVertical, QWidget* parent = nullptr);
    ~CustomSplitView() override;

    // Applies the divider and the panes; panes are matched by id and keep
    // their sizes, new ones get their saved state, missing ones go.
    void update(const Divider& divider, const std::vector<SplitViewItem>& items);

    LvSplitView* splitView() const { return splitView_; }
    LvHostingController* pane(const QString& id) const;
    const std::map<QString, ItemInfo>& itemInfos() const { return itemInfos_; }
    static QString settingsKey(const QString& name) { return "SplitView itemInfo: " + name; }
    static std::optional<std::map<QString, ItemInfo>> decode(const QByteArray& json);
    static QByteArray encode(const std::map<QString, ItemInfo>& infos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore(LvHostingController* pane);
    void save();
    void applyLimits(LvHostingController* pane, const SplitViewItem& item);

    std::optional<QString> autosaveName_;
    bool isVertical_;
    LvSplitView* splitView_;
    std::map<QString, ItemInfo> itemInfos_;
    std::map<QString, double> pendingThickness_;
    std::optional<Debouncer> autoSave_;
};

} // namespace lv
