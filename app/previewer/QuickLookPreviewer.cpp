#include "app/previewer/QuickLookPreviewer.h"

#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QStyle>
#include <QVBoxLayout>

namespace lv {

QWidget* QuickLookPreviewer::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("QuickLookPreviewer"));
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    icon_ = new QLabel(view);
    icon_->setAlignment(Qt::AlignCenter);
    name_ = new QLabel(view);
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    layout->addWidget(icon_);
    layout->addWidget(name_);
    layout->addStretch(1);
    return view;
}

void QuickLookPreviewer::viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>&,
                                  Completion done) {
    view();
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    static const QMimeDatabase db;
    QMimeType mime =
        type.isEmpty() ? db.mimeTypeForFile(path, QMimeDatabase::MatchExtension) : db.mimeTypeForName(type);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = view()->style()->standardIcon(QStyle::SP_FileIcon);
    icon_->setPixmap(icon.pixmap(128, 128));
    name_->setText(QFileInfo(path).fileName());
    if (done)
        done(true);
}

void QuickLookPreviewer::unload() {
    if (icon_)
        icon_->clear();
    if (name_)
        name_->clear();
}

QString QuickLookPreviewer::shownName() const {
    return name_ ? name_->text() : QString();
}

} // namespace lv
