#include "app/component/cocoa/PreviewPanel.h"

#include <QCloseEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace lv {

PreviewPanel* PreviewPanel::shared() {
    static QPointer<PreviewPanel> panel;
    if (!panel)
        panel = new PreviewPanel;
    return panel;
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("PreviewPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(520, 600);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    content_ = new QLabel(this);
    content_->setAlignment(Qt::AlignCenter);
    content_->setMinimumSize(200, 200);
    layout->addWidget(title_);
    layout->addWidget(content_, 1);
}

void PreviewPanel::makeKeyAndOrderFront(QObject* owner, PreviewPanelController* controller) {
    if (controller_ != controller || owner_ != owner) {
        endControl();
        owner_ = owner;
        controller_ = controller;
        if (controller_)
            controller_->beginPreviewPanelControl(this);
    }
    reloadData();
    show();
    raise();
    activateWindow();
}

void PreviewPanel::reloadData() {
    PreviewPanelController* c = currentController();
    url_ = c ? c->previewItemURL() : QUrl();
    const QString title = c ? c->previewItemTitle() : QString();
    setWindowTitle(title);
    title_->setText(title);
    const QString path = url_.toLocalFile();
    QImageReader reader(path);
    const QImage image = url_.isLocalFile() && reader.canRead() ? reader.read() : QImage();
    if (!image.isNull()) {
        content_->setPixmap(QPixmap::fromImage(image).scaled(content_->size(), Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation));
    } else if (!path.isEmpty()) {
        static QFileIconProvider icons;
        const QPixmap icon = icons.icon(QFileInfo(path)).pixmap(128, 128);
        content_->setPixmap(icon);
        content_->setToolTip(QFileInfo(path).fileName());
    } else {
        content_->clear();
    }
}

QString PreviewPanel::shownTitle() const {
    return title_->text();
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
    if (PreviewPanelController* c = currentController(); c && c->previewPanelHandleEvent(this, event))
        return;
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
        closePanel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewPanel::closePanel() {
    hide();
    endControl();
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    endControl();
    QWidget::closeEvent(event);
}

void PreviewPanel::endControl() {
    if (PreviewPanelController* c = currentController())
        c->endPreviewPanelControl(this);
    owner_ = nullptr;
    controller_ = nullptr;
}

} // namespace lv
