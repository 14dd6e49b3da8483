// A window with the Open With menu and the reveal item of one file, for the
// script that drives them on a virtual display. It prints where its buttons
// are ("OPENWITH x y", "REVEAL x y") and, as the menu opens, its entries
// ("ENTRY <index> <key> <title>").
#include "app/component/cocoa/OpenWithMenu.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_with_demo <file>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Open With Demo"));
    auto* row = new QHBoxLayout(&window);
    auto* openWith = new QPushButton(QStringLiteral("Open With"));
    auto* reveal = new QPushButton(QStringLiteral("Reveal"));
    row->addWidget(openWith);
    row->addWidget(reveal);
    QAction* item = lv::OpenWithMenu::openWithMenuItem(file, &window);
    QAction* revealItem = lv::OpenWithMenu::revealMenuItem({file}, &window);
    openWith->setMenu(item->menu());
    QObject::connect(reveal, &QPushButton::clicked, revealItem, &QAction::trigger);
    QObject::connect(item->menu(), &QMenu::aboutToShow, item->menu(), [menu = item->menu()] {
        int index = 0;
        for (QAction* entry : menu->actions()) {
            if (entry->isSeparator())
                continue;
            std::printf("ENTRY %d %s %s\n", index++, qPrintable(entry->shortcut().toString()),
                        qPrintable(entry->text()));
        }
        std::fflush(stdout);
    });
    window.resize(320, 80);
    window.show();
    QTimer::singleShot(300, &window, [&] {
        for (auto [name, button] : {std::pair{"OPENWITH", openWith}, std::pair{"REVEAL", reveal}}) {
            const QPoint c = button->mapToGlobal(button->rect().center());
            std::printf("%s %d %d\n", name, c.x(), c.y());
        }
        std::fflush(stdout);
    });
    return app.exec();
}
