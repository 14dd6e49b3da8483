/*
 * Fills one widget with a file's icon, name and details, then swaps the icon for a PDF's first
 * page or the start of a text file when that arrives from a worker. makeView builds the widgets,
 * and viewFile resets them before it shows the next file. The load_ count ties a late reply to the
 * file that asked for it: viewFile and unload raise it, and showPage and showText drop a reply
 * that carries an older number. The methods that read back what is shown also work before the view
 * exists.
 */
#include "app/previewer/QuickLookPreviewer.h"

#include "app/component/cocoa/PdfFirstPage.h"
#include "app/component/cocoa/PreviewPanel.h"
#include "app/util/LocalizedString.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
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
        // Without an image the widget hides itself, which gives its room in the layout back.
        setVisible(!image.isNull());
        update();
    }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        // The room is first cut to the image's own size, so a small picture is not enlarged. In a
        // 500x800 widget a 1000x2000 image becomes 400x800, while a 100x50 one stays 100x50.
        const QSize size = image_.size().scaled(rect().size().boundedTo(image_.size()), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image_);
        p.setPen(palette().color(QPalette::Mid));
        // An outline reaches one pixel past the right and bottom of the rectangle it is given,
        // hence the -1 to keep it on the picture's edge.
        p.drawRect(target.adjusted(0, 0, -1, -1));
    }

private:
    QImage image_;
};

QWidget* QuickLookPreviewer::makeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("QuickLookPreviewer"));
    auto* layout = new QVBoxLayout(view);
    // The outer stretches of 1 centre the icon and labels while page and text are hidden. Once one
    // of those shows, its stretch of 100 takes nearly all the spare room.
    layout->addStretch(1);
    icon_ = new QLabel(view);
    icon_->setAlignment(Qt::AlignCenter);
    page_ = new PagePicture(view);
    name_ = new QLabel(view);
    name_->setAlignment(Qt::AlignCenter);
    name_->setWordWrap(true);
    layout->addWidget(icon_);
    layout->addWidget(page_, 100);
    text_ = new QPlainTextEdit(view);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->hide();
    layout->addWidget(text_, 100);
    layout->addWidget(name_);
    details_ = new QLabel(view);
    details_->setAlignment(Qt::AlignCenter);
    details_->setWordWrap(true);
    details_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(details_);
    problem_ = new QLabel(view);
    problem_->setAlignment(Qt::AlignCenter);
    problem_->setWordWrap(true);
    problem_->hide();
    layout->addWidget(problem_);
    layout->addStretch(1);
    return view;
}

void QuickLookPreviewer::viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>&,
                                  Completion done) {
    // The widgets used below are made by makeView, so the view has to exist first.
    view();
    const quint64 load = ++load_;
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    static const QMimeDatabase db;
    // Matching by extension does not open the file, so it also works for one that is missing.
    QMimeType mime =
        type.isEmpty() ? db.mimeTypeForFile(path, QMimeDatabase::MatchExtension) : db.mimeTypeForName(type);
    // A type name that is no MIME type (a platform type identifier) goes by the name.
    if (!mime.isValid() || mime.isDefault())
        mime = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = view()->style()->standardIcon(QStyle::SP_FileIcon);
    // What the file before left is cleared now, since a page or text for this one comes later or
    // not at all.
    page_->setImage({});
    text_->clear();
    text_->hide();
    problem_->clear();
    problem_->hide();
    icon_->show();
    icon_->setPixmap(icon.pixmap(128, 128));
    const QFileInfo info(path);
    name_->setText(info.fileName());
    if (url.isLocalFile() && !info.exists()) {
        details_->setText(localizedString(QStringLiteral("quicklook.notFound")));
    } else {
        const QLocale locale;
        QStringList details{mime.comment()};
        if (info.isFile())
            details << locale.formattedDataSize(info.size());
        details << locale.toString(info.lastModified(), QLocale::ShortFormat);
        // An invalid date, as for a URL that is not a local file, formats as an empty string.
        // Dropping such pieces keeps a separator from standing at the end with nothing after it.
        details.removeAll(QString());
        details_->setText(details.join(QStringLiteral(" \u00b7 ")));
    }
    if (url.isLocalFile() && mime.inherits(QStringLiteral("application/pdf"))) {
        // Drawing a page can take long: never on the interface thread.
        drawPdfFirstPage(this, path, 96, [this, load](const QImage& page) { showPage(load, page); });
    } else if (url.isLocalFile() && info.isFile() && mime.inherits(QStringLiteral("text/plain"))) {
        // The worker merely carries this guarded pointer. It is tested back on the main queue, as
        // the previewer may have been deleted meanwhile.
        QPointer<QuickLookPreviewer> self(this);
        dispatch::DispatchQueue::global().async([self, load, path] {
            // At most 262,144 bytes (256 * 1024) are read, however large the file. One that cannot
            // be opened gives an empty string, which showText ignores, so the icon stays.
            QFile file(path);
            const QString text =
                file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(textLimit)) : QString();
            dispatch::DispatchQueue::main().async([self, load, text] {
                if (self)
                    self->showText(load, text);
            });
        });
    }
    // Reports success before the page or text arrives, and for a missing file too: its name and
    // the notice count as shown.
    if (done)
        done(true);
}

void QuickLookPreviewer::showText(quint64 load, const QString& text) {
    if (load != load_ || !text_ || text.isEmpty())
        return;
    icon_->hide();
    text_->setPlainText(text);
    text_->show();
}

void QuickLookPreviewer::showPage(quint64 load, const QImage& page) {
    if (load != load_ || !page_)
        return;
    icon_->hide();
    page_->setImage(page);
}

void QuickLookPreviewer::unload() {
    // Replies still on their way now carry an old number. The widgets are tested for null because
    // unload can come before the view is made.
    ++load_;
    if (icon_)
        icon_->clear();
    if (page_)
        page_->setImage({});
    if (name_)
        name_->clear();
    if (details_)
        details_->clear();
    if (text_) {
        text_->clear();
        text_->hide();
    }
    if (problem_) {
        problem_->clear();
        problem_->hide();
    }
}

// Adds the reason below what viewFile put up instead of replacing it. Call it after viewFile,
// which clears this line.
void QuickLookPreviewer::showProblem(const QString& reason) {
    view();
    problem_->setText(localizedFormat(localizedString(QStringLiteral("quicklook.cannotShow")), {reason}));
    problem_->show();
}

QString QuickLookPreviewer::shownProblem() const {
    // isHidden tells whether the label itself was hidden, so a problem is reported even while the
    // window is not on screen.
    return problem_ && !problem_->isHidden() ? problem_->text() : QString();
}

QString QuickLookPreviewer::shownDetails() const {
    return details_ ? details_->text() : QString();
}

QString QuickLookPreviewer::shownText() const {
    // isVisible, unlike isHidden above, also needs the view's ancestors to be showing.
    return text_ && text_->isVisible() ? text_->toPlainText() : QString();
}

void QuickLookPreviewer::installPreviewPanelHook() {
    PreviewPanel::previewer() = [](const QUrl& url) -> QWidget* {
        static const QMimeDatabase db;
        // With no match mode given, the database may look into the file's contents as well as its
        // name, unlike in viewFile.
        const QMimeType mime = db.mimeTypeForFile(url.toLocalFile());
        if (mime.name().startsWith(QLatin1String("image/")) ||
            mime.inherits(QStringLiteral("application/pdf")))
            return nullptr;
        auto* previewer = new QuickLookPreviewer;
        QWidget* view = previewer->view();
        // The panel owns the view; the previewer follows it out.
        QObject::connect(view, &QObject::destroyed, previewer, &QObject::deleteLater);
        // The empty type makes viewFile go by the file name, and the empty completion is skipped
        // there.
        previewer->viewFile(url, QString(), std::nullopt, {});
        return view;
    };
}

QString QuickLookPreviewer::shownName() const {
    return name_ ? name_->text() : QString();
}

QImage QuickLookPreviewer::shownPage() const {
    return page_ ? page_->image() : QImage();
}

} // namespace lv
