// A drag source in a process of its own, for the gallery's drop test. A press in
// its window starts one drag of what the arguments name; the program prints the
// action the target answered and stays a while to serve the data.
//   kit_drag_source files <path>...
//   kit_drag_source image <png file> <url>
//   kit_drag_source text <text>
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source final : public QWidget {
public:
    explicit Source(QStringList args) : args_(std::move(args)) {}

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* mime = new QMimeData;
        const QString kind = args_.value(0);
        if (kind == QStringLiteral("files")) {
            QList<QUrl> urls;
            for (const QString& path : args_.mid(1))
                urls << QUrl::fromLocalFile(path);
            mime->setUrls(urls);
        } else if (kind == QStringLiteral("image")) {
            QFile file(args_.value(1));
            if (file.open(QIODevice::ReadOnly))
                mime->setData(QStringLiteral("image/png"), file.readAll());
            mime->setUrls({QUrl(args_.value(2))});
        } else {
            mime->setText(args_.value(1));
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // What the target last answered: a test lets go only once the source
        // knows the drop is wanted, or the drag ends as refused.
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction action) {
            std::printf("ACTION %d\n", static_cast<int>(action));
            std::fflush(stdout);
        });
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("RESULT %d\n", static_cast<int>(result));
        std::fflush(stdout);
        // The target fetches the data after the drop: stay to serve it. The test
        // ends the program once the drop has arrived.
        QTimer::singleShot(30000, qApp, &QApplication::quit);
    }

private:
    QStringList args_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Source source(app.arguments().mid(1));
    source.setWindowTitle(QStringLiteral("Drag Source"));
    source.move(900, 560);
    source.resize(160, 120);
    source.show();
    return app.exec();
}
