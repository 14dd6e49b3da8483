#pragma once

#include "app/preferences/PrefTab.h"

#include <QLabel>
#include <QList>
#include <QWidget>

#include <memory>

class QScrollArea;

namespace lv {

class LvDbStore;

// One entry of the sidebar: a title that selects its tab when clicked.
class PrefTabRow : public QLabel {
    Q_OBJECT
public:
    PrefTabRow(PrefTab tab, QWidget* parent = nullptr);
    PrefTab tab() const { return tab_; }
signals:
    void clicked(PrefTab tab);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PrefTab tab_;
};

// The preferences window's content: a sidebar of this computer's tabs and the
// library's tabs beside the pane of the selected one. Opens on appInterface.
class LibraryPreferenceView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 180;

    explicit LibraryPreferenceView(std::shared_ptr<LvDbStore> store, QWidget* parent = nullptr);

    PrefTab currentTab() const { return currentTab_; }
    void setCurrentTab(PrefTab tab);
    QWidget* currentPane() const { return pane_; }
    QWidget* sidebar() const { return sidebar_; }
    QLabel* libraryHeader() const { return libraryHeader_; }
    PrefTabRow* row(PrefTab tab) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolour();
    void elideHeader();

    std::shared_ptr<LvDbStore> store_;
    PrefTab currentTab_ = PrefTab::appInterface;
    QWidget* sidebar_;
    QLabel* libraryHeader_;
    QString libraryHeaderText_;
    QList<PrefTabRow*> rows_;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_;
    QWidget* pane_ = nullptr;
};

} // namespace lv
