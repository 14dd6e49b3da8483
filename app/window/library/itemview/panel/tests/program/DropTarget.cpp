// A drop target in a process of its own, standing in for a file manager's
// window: prints what each drop brought (see DropTargetLabel).
//   panel_drop_target <x> <y>
#include "app/window/library/itemview/panel/tests/DropTargetLabel.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    lv::test::DropTargetLabel target([](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    target.setWindowTitle(QStringLiteral("Drop Target"));
    target.move(QString::fromLocal8Bit(argc > 1 ? argv[1] : "20").toInt(),
                QString::fromLocal8Bit(argc > 2 ? argv[2] : "600").toInt());
    target.resize(220, 120);
    target.show();
    return app.exec();
}
