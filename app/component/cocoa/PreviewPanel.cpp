/*
 * Runs the one preview window of the process, which works for one controller and shows one file at
 * a time. Opening it settles who controls it, puts it over that controller's window and brings it
 * forward; closing it gives control back. An item goes through setPreviewItem() to showContent(),
 * which tries an installed previewer, then an image, then the file's icon, with a PDF's page
 * replacing the icon later. picture_ and kind_ hold the outcome, and resizeEvent() turns them into
 * pixels, also when it is called with no event.
 */
#include "app/component/cocoa/PreviewPanel.h"

#include "app/component/cocoa/PdfFirstPage.h"

#include <QCloseEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace lv {

namespace {
// A guarded pointer, because floatOver() makes the panel a child of the window it floats over:
// when that window is destroyed the panel goes with it, this turns null, and shared() makes a new
// one.
QPointer<PreviewPanel>& instance() {
    static QPointer<PreviewPanel> panel;
    return panel;
}
} // namespace

PreviewPanel* PreviewPanel::shared() {
    if (!instance())
        instance() = new PreviewPanel;
    return instance();
}

bool PreviewPanel::sharedPreviewPanelExists() {
    return !instance().isNull();
}

// The slot itself, empty until a previewer is assigned to it. showContent() reads it for each
// item, so a new previewer counts from the next item on.
PreviewPanel::Previewer& PreviewPanel::previewer() {
    static Previewer factory;
    return factory;
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("PreviewPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(560, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    image_ = new QLabel(this);
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(64, 64);
    // Ignored keeps the pixmap's size out of the layout; otherwise a large picture would stop the
    // window from shrinking below it.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(title_);
    layout->addWidget(image_, 1);
    setFocusPolicy(Qt::StrongFocus);
}

bool PreviewPanel::makeKeyAndOrderFront(QWidget* from) {
    PreviewPanelController* found = nullptr;
    // Climbs from the widget through its parents and stops at the first one that is a controller
    // and accepts; a null `from` finds none.
    for (QWidget* w = from; w && !found; w = w->parentWidget())
        if (auto* c = dynamic_cast<PreviewPanelController*>(w); c && c->acceptsPreviewPanelControl(this))
            found = c;
    if (!found)
        return false;
    if (found != controller_) {
        endControl();
        controller_ = found;
        controllerObject_ = dynamic_cast<QObject*>(found);
        controller_->beginPreviewPanelControl(this);
    }
    floatOver(found->previewPanelWindow() ? found->previewPanelWindow() : from->window());
    orderFront();
    return true;
}

void PreviewPanel::makeKeyAndOrderFront(QObject* owner, PreviewPanelController* controller) {
    if (!controller)
        return;
    if (controller != controller_) {
        endControl();
        controller_ = controller;
        controllerObject_ = owner;
        controller_->beginPreviewPanelControl(this);
    }
    reloadData();
    floatOver(controller->previewPanelWindow());
    orderFront();
}

void PreviewPanel::floatOver(QWidget* window) {
    // A tool window with a parent leaves the parent's shortcuts working while
    // it is active, as a panel leaves the main window's menu commands.
    if (window == parentWidget() || window == this)
        return;
    // Reparenting hides a widget and resets its position, so the spot is read first and put back,
    // but only if the panel had been moved before.
    const QPoint at = pos();
    const bool placed = testAttribute(Qt::WA_Moved);
    hide();
    setParent(window, Qt::Tool);
    if (placed)
        move(at);
}

void PreviewPanel::orderFront() {
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

void PreviewPanel::reloadData() {
    if (controller_ && controllerObject_)
        setPreviewItem({controller_->previewItemURL(), controller_->previewItemTitle()});
}

void PreviewPanel::endControl() {
    // A controller that went away gives nothing back.
    if (controller_ && controllerObject_)
        controller_->endPreviewPanelControl(this);
    controller_ = nullptr;
    controllerObject_ = nullptr;
}

void PreviewPanel::orderOut() {
    // The keys go back to the window the panel floated over, as when any
    // tool window closes; without a window manager nobody else gives them.
    QWidget* owner = parentWidget();
    // Read before hide(), after which the panel is no longer the active window.
    const bool hadKeys = isActiveWindow();
    hide();
    endControl();
    if (hadKeys && owner && owner->isVisible())
        owner->activateWindow();
}

void PreviewPanel::closeEvent(QCloseEvent* event) {
    endControl();
    QWidget::closeEvent(event);
}

void PreviewPanel::setPreviewItem(const PreviewItem& item) {
    item_ = item;
    showContent();
}

void PreviewPanel::showContent() {
    const QString path = item_.previewItemURL.toLocalFile();
    const QString name =
        item_.previewItemTitle.isEmpty() ? QFileInfo(path).fileName() : item_.previewItemTitle;
    title_->setText(name);
    setWindowTitle(name);
    delete custom_.data();
    ++load_; // a page still being drawn is for another item
    image_->show();
    // While a previewer's view is up the picture stays null, so a resize just clears the hidden
    // label.
    picture_ = {};
    if (previewer()) {
        if (QWidget* view = previewer()(item_.previewItemURL)) {
            custom_ = view;
            static_cast<QVBoxLayout*>(layout())->addWidget(view, 1);
            image_->hide();
            kind_ = QStringLiteral("previewer");
            return;
        }
    }
    // If load_ is 5 for this PDF, the next item makes it 6, and a page that comes back with 5 is
    // dropped by showPage().
    const quint64 load = load_;
    QImageReader reader(path);
    if (reader.canRead() && reader.read(&picture_)) {
        kind_ = QStringLiteral("image");
        resizeEvent(nullptr);
        return;
    }
    picture_ = QFileIconProvider().icon(QFileInfo(path)).pixmap(128, 128).toImage();
    kind_ = QStringLiteral("icon");
    resizeEvent(nullptr);
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        return;
    // Drawing a page can take long: the icon shows until the page comes from
    // the pool; a page for an item walked past is dropped.
    drawPdfFirstPage(this, path, 110, [this, load](const QImage& page) { showPage(load, page); });
}

void PreviewPanel::showPage(quint64 load, const QImage& page) {
    if (load != load_ || custom_)
        return;
    picture_ = page;
    kind_ = QStringLiteral("pdf");
    resizeEvent(nullptr);
}

void PreviewPanel::resizeEvent(QResizeEvent* event) {
    if (event)
        QWidget::resizeEvent(event);
    if (picture_.isNull()) {
        image_->clear();
        return;
    }
    // Before the label has a size, 520 by 560 is assumed: a 2000 by 1000 picture then shows at 520
    // by 260. Scaling starts from picture_ each time, so repeated resizes do not blur it, and
    // smaller pictures are not enlarged.
    const QSize room = image_->size().isEmpty() ? QSize(520, 560) : image_->size();
    QImage shown = picture_;
    if (kind_ != QLatin1String("icon") && (shown.width() > room.width() || shown.height() > room.height()))
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image_->setPixmap(QPixmap::fromImage(shown));
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
    if (controller_ && controllerObject_ && controller_->previewPanelHandleEvent(this, event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
        orderOut();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace lv
