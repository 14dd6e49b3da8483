#include "app/previewer/QuickLookPreviewer.h"

#include "app/component/cocoa/PdfFirstPage.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>

namespace lv {

// A picture scaled to fit the room it has, keeping its proportions.
class PagePicture : public QWidget {
public:
    explicit PagePicture(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        hide();
    }
    void setImage(const QImage& image) {
        image_ = image;
        setVisible(!image.isNull());
        update();
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        const QSize size = image_.size().scaled(rect().size().boundedTo(image_.size()), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(target.adjusted(0, 0, -1, -1));
    }

private:
    QImage image_;
};

QWidget* QuickLookPreviewer::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("QuickLookPreviewer"));
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    icon_ = new QLabel(view);
    icon_->setAlignment(Qt::AlignCenter);
    page_ = new PagePicture(view);
    name_ = new QLabel(view);
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    layout->addWidget(icon_);
    layout->addWidget(page_, 100);
    layout->addWidget(name_);
    layout->addStretch(1);
    return view;
}

void QuickLookPreviewer::viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>&,
                                  Completion done) {
    view();
    const quint64 load = ++load_;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    static const QMimeDatabase db;
    QMimeType mime =
        type.isEmpty() ? db.mimeTypeForFile(path, QMimeDatabase::MatchExtension) : db.mimeTypeForName(type);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = view()->style()->standardIcon(QStyle::SP_FileIcon);
    page_->setImage({});
    icon_->show();
    icon_->setPixmap(icon.pixmap(128, 128));
    name_->setText(QFileInfo(path).fileName());
    if (url.isLocalFile() && mime.inherits(QStringLiteral("application/pdf"))) {
        // Drawing a page can take long: never on the interface thread.
        drawPdfFirstPage(this, path, 96, [this, load](const QImage& page) { showPage(load, page); });
    }
    if (done)
        done(true);
}

void QuickLookPreviewer::showPage(quint64 load, const QImage& page) {
    if (load != load_ || !page_)
        return;
    icon_->hide();
    page_->setImage(page);
}

void QuickLookPreviewer::unload() {
    ++load_;
    if (icon_)
        icon_->clear();
    if (page_)
        page_->setImage({});
    if (name_)
        name_->clear();
}

QString QuickLookPreviewer::shownName() const {
    return name_ ? name_->text() : QString();
}

QImage QuickLookPreviewer::shownPage() const {
    return page_ ? page_->image() : QImage();
}

} // namespace lv
