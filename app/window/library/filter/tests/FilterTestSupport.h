#pragma once

#include "app/component/tests/ComponentTestSupport.h"
#include "app/window/library/filter/FilterList.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>

namespace lv::test {

// The callbacks of a provider, recorded.
struct ProviderLog {
    QList<FilterList::Selection> selected, deleted;
    QList<QStringList> edits; // key, new, old
    bool editAnswer = true;

    FilterList::DataProvider provider(std::vector<FilterList::Section> data,
                                      FilterList::Selection selection = {}) {
        FilterList::DataProvider p;
        p.data = std::move(data);
        p.selection = std::move(selection);
        p.selectValues = [this](const FilterList::Selection& s) { selected << s; };
        p.deleteValues = [this](const FilterList::Selection& s) { deleted << s; };
        p.editValue = [this](const DbDocKeyConst& key, const QString& to, const QString& from,
                             std::function<void(bool)> done) {
            edits << QStringList{key.rawValue, to, from};
            // Answers before editValue returns, so a test needs no wait; editAnswer must be set
            // before the edit.
            done(editAnswer);
        };
        return p;
    }
};

inline const DbDocKeyConst& authors() {
    return DbDocKeyConst::itemAuthor0;
}
inline const DbDocKeyConst& sources() {
    return DbDocKeyConst::itemContainer;
}

inline std::vector<FilterList::Section> twoSections(QStringList a = {"Lee", "Smith", "Wu"},
                                                    QStringList s = {"Cell", "Nature"}) {
    return {{authors(), "Authors", std::move(a)}, {sources(), "Sources", std::move(s)}};
}

// A right click at a point of a view's viewport.
inline void rightClick(QAbstractScrollArea* view, QPoint at) {
    QWidget* viewport = view->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // Delivered at once rather than queued, so the handler has run when this returns.
    QApplication::sendEvent(viewport, &event);
}

inline void paintNow(QWidget* widget) {
    // The image is discarded; rendering into it runs the paint code without waiting for the event
    // loop.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    widget->render(&image);
}

} // namespace lv::test
