#pragma once

// A drop target as a file manager's window would be: it asks to move what is
// dragged in, and tells for each dropped file whether the source offered a
// move and whether the file is still where it was ("DROP copy-only chart.png
// stays"), once the source has had the answer (a move would take the file then).

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>

#include <functional>

namespace lv::test {

class DropTargetLabel final : public QLabel {
public:
    explicit DropTargetLabel(std::function<void(const QString&)> say)
        : QLabel(QStringLiteral("Drop a file here")), say_(std::move(say)) {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        setMinimumSize(140, 80);
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!e->mimeData()->hasUrls())
            return;
        e->setDropAction(e->possibleActions() & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->accept(); }
    void dropEvent(QDropEvent* e) override {
        const bool canMove = e->possibleActions() & Qt::MoveAction;
        e->setDropAction(Qt::CopyAction);
        e->accept();
        const QList<QUrl> urls = e->mimeData()->urls();
        QTimer::singleShot(1000, this, [this, canMove, urls] {
            for (const QUrl& url : urls)
                say_(QStringLiteral("DROP %1 %2 %3")
                         .arg(QLatin1String(canMove ? "move-offered" : "copy-only"), url.fileName(),
                              QLatin1String(QFileInfo::exists(url.toLocalFile()) ? "stays" : "gone")));
        });
    }

private:
    std::function<void(const QString&)> say_;
};

} // namespace lv::test
