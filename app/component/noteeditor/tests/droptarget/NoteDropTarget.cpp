// A drop target in a program of its own, standing in for another program a
// note's selection is dragged into. It writes to the file given what it heard:
// "OVER <formats>" while a drag is over it, then for the drop "FORMATS", one
// "DATA <format> <bytes>" line per format, "TEXT" and "ACTION" (the drop
// action's code). Line breaks and backslashes are written as \n and \\.
//   note_drop_target <file> [x y]
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSaveFile>
#include <QStringList>

namespace {

QString escaped(QString text) {
    return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"));
}

class DropTarget final : public QLabel {
public:
    explicit DropTarget(QString path)
        : QLabel(QStringLiteral("Drop a note's text here")), path_(std::move(path)) {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setFrameShape(QFrame::Box);
        setMargin(8);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        event->acceptProposedAction();
        over(event->mimeData());
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        event->acceptProposedAction();
        over(event->mimeData());
    }
    void dropEvent(QDropEvent* event) override {
        event->acceptProposedAction();
        const QMimeData* data = event->mimeData();
        QStringList lines{QStringLiteral("FORMATS ") + data->formats().join(u',')};
        for (const QString& format : data->formats())
            lines << QStringLiteral("DATA %1 %2").arg(format, escaped(QString::fromUtf8(data->data(format))));
        lines << QStringLiteral("TEXT ") + escaped(data->text())
              << QStringLiteral("ACTION %1").arg(int(event->dropAction()));
        write(lines);
        setText(
            QStringLiteral("Dropped %1:\n%2").arg(data->formats().join(QStringLiteral(", ")), data->text()));
    }

private:
    void over(const QMimeData* data) {
        const QString formats = data->formats().join(u',');
        if (formats == lastOver_)
            return;
        lastOver_ = formats;
        write({QStringLiteral("OVER ") + formats});
        setText(QStringLiteral("A drag of %1 is over me").arg(data->formats().join(QStringLiteral(", "))));
    }
    void write(const QStringList& lines) {
        QSaveFile file(path_);
        if (file.open(QIODevice::WriteOnly)) {
            file.write((lines.join(u'\n') + u'\n').toUtf8());
            file.commit();
        }
    }

    QString path_;
    QString lastOver_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    DropTarget target(QString::fromLocal8Bit(argv[1]));
    target.setWindowTitle(QStringLiteral("Note Drop Target"));
    target.move(argc > 3 ? QString::fromLocal8Bit(argv[2]).toInt() : 940,
                argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 100);
    target.resize(300, 200);
    target.show();
    return app.exec();
}
