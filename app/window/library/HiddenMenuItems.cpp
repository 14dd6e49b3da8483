/*
 * Hides menu entries by walking the menus one level deep. An item without the tag property reads
 * as 0, not 555, and is left alone.
 */
#include "app/window/library/HiddenMenuItems.h"

#include <QMenu>
#include <QMenuBar>

namespace lv {

void hideTaggedMenuItems(QMenuBar* bar) {
    if (!bar)
        return;
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        for (QAction* item : menu->actions())
            if (item->property("lvTag").toInt() == hiddenMenuItemTag)
                item->setVisible(false);
    }
}

} // namespace lv
