/*
 * Hosts the item table and takes files dropped on it. Drag events are turned into a DropInfo and
 * put to ItemTableDropTarget, whose operation answers the event; on a drop it passes the file URLs
 * to the import function held in FileImportHook. While an accepted drag is over the table, the
 * table is blurred under a coloured overlay, and leaving or dropping removes both. The same widget
 * answers the table's menu actions through two callbacks given to setCommands.
 */
#include "app/window/library/itemview/table/ItemTableController.h"

#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/DropBlurEffect.h"
#include "app/window/library/itemview/table/FileImportHook.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace lv {

namespace {
// One value shared by all controllers; while it is empty the event's own modifiers count.
std::optional<Qt::KeyboardModifiers>& testModifiers() {
    static std::optional<Qt::KeyboardModifiers> modifiers;
    return modifiers;
}
} // namespace

// One hook for the whole program, empty until an import is installed; until then both dragging and
// dropping are refused.
FileImportHook::ImportFiles& FileImportHook::importFiles() {
    static ImportFiles hook;
    return hook;
}

// ---- DropIndicator

DropIndicator::DropIndicator(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("DropIndicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(localizedString(QStringLiteral("import.items.hint")), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(label_, 0, Qt::AlignCenter);
    // showDropIndicator uses the hidden state to tell whether the overlay is already up, so it has
    // to start hidden.
    hide();
}

void DropIndicator::paintEvent(QPaintEvent*) {
    // A theme of another type has no library colours, so a fixed highlight stands in.
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    const QColor highlight = theme ? theme->library().highlight : QColor(0x2f, 0x7c, 0xf6);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The image is kept in device pixels: 300 × 100 at a ratio of 1.5 makes 450 × 150. It is drawn
    // again only when size, ratio or highlight differs.
    if (box_.size() != pixels || box_.devicePixelRatio() != ratio || boxColour_ != highlight) {
        box_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Set before painting, so that the painter works in the widget's own coordinates and
        // rect() fits the image.
        box_.setDevicePixelRatio(ratio);
        box_.fill(Qt::transparent);
        boxColour_ = highlight;
        QPainter b(&box_);
        b.setRenderHint(QPainter::Antialiasing);
        QColor fill = highlight;
        fill.setAlphaF(0.6);
        QColor border = highlight;
        border.setAlphaF(0.9);
        b.setPen(QPen(border, 1));
        b.setBrush(fill);
        // A pen of width 1 is centred on its path; the half-point inset keeps the border within
        // the image instead of cutting off its outer half.
        b.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    }
    QPainter(this).drawImage(QPointF(0, 0), box_);
}

// ---- ItemTableDropTarget

QStringList ItemTableDropTarget::acceptedTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QList<QUrl> ItemTableDropTarget::draggedFileURLs(const QMimeData* mimeData) const {
    if (const auto store = store_.lock()) {
        using Kind = DocumentView::Select::Kind;
        const Kind kind = store->documentView().snapshot()->select.kind;
        // An empty list is the refusal: dragging and dropping both ask here, so they follow the
        // same rule.
        if (kind == Kind::advanceSearch || kind == Kind::blank || kind == Kind::archive)
            return {};
    }
    return localFileURLs(mimeData);
}

QList<QUrl> ItemTableDropTarget::localFileURLs(const QMimeData* mimeData) {
    QList<QUrl> urls;
    if (!mimeData)
        return urls;
    // Records without a URL or with a remote one are skipped, so a file, a web link and another
    // file give two URLs.
    for (const DropData& record : records(mimeData))
        if (record.url() && record.url()->isLocalFile())
            urls.append(*record.url());
    return urls;
}

LibraryWindowController* ItemTableDropTarget::windowControllerOf(const QWidget* window) {
    const auto* libraryWindow = qobject_cast<const LibraryWindow*>(window);
    return libraryWindow ? libraryWindow->controller() : nullptr;
}

DragOperation ItemTableDropTarget::draggingEntered(const DropInfo& info) {
    // Entering follows the rule for moving, so the first answer and the later ones agree.
    return draggingUpdated(info);
}

DragOperation ItemTableDropTarget::draggingUpdated(const DropInfo& info) {
    // Files the import cannot take now are refused while they are dragged,
    // not dropped into nothing.
    if (!FileImportHook::importFiles() || !windowControllerOf(info.destinationWindow))
        return DragOperation::none;
    if (draggedFileURLs(info.mimeData).isEmpty())
        return DragOperation::none;
    return dragOperation(info);
}

bool ItemTableDropTarget::performDrop(const DropInfo& info) {
    // Everything is checked again at the drop, since the view or the import may have changed since
    // the last move.
    const QList<QUrl> urls = draggedFileURLs(info.mimeData);
    if (urls.isEmpty())
        return false;
    const DragOperation operation = dragOperation(info);
    LibraryWindowController* controller = windowControllerOf(info.destinationWindow);
    const auto& import = FileImportHook::importFiles();
    if (operation == DragOperation::none || !controller || !import)
        return false;
    import(controller, urls, operation);
    return true;
}

// ---- ItemTableController

const QList<Selector>& ItemTableController::tableActions() {
    static const QList<Selector> actions{"copy:", "copyCiteKey:", "delete:"};
    return actions;
}

bool ItemTableController::validateAction(const Selector& action) const {
    if (action == selectAllAction)
        return tableView_->model() && tableView_->model()->rowCount() > 0;
    // The callback is asked only about the listed actions, and without one they are all invalid.
    return tableActions().contains(action) && validate_ && validate_(action);
}

void ItemTableController::performAction(const Selector& action, const ActionSender&) {
    // Validated here too, so a direct call cannot run an action that is not available now.
    if (!validateAction(action))
        return;
    if (action == selectAllAction)
        tableView_->selectAll();
    else if (perform_)
        perform_(action);
}

ItemTableController::ItemTableController(const std::shared_ptr<LvDbStore>& store, QWidget* parent)
    : QWidget(parent), store_(store), target_(std::make_unique<ItemTableDropTarget>(store)) {
    setObjectName(QStringLiteral("ItemTableWrapper"));
    tableView_ = new ItemTableView(this);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->horizontalHeader()->setSectionsMovable(true);
    tableView_->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
    // Left out of the layout, as it lies over the table; resizeEvent and showDropIndicator place
    // it by hand.
    dropIndicator_ = new DropIndicator(this);
    setAcceptDrops(true);
    setMinimumHeight(100);
}

ItemTableController::~ItemTableController() = default;

void ItemTableController::setModifiersForTesting(std::optional<Qt::KeyboardModifiers> modifiers) {
    testModifiers() = modifiers;
}

void ItemTableController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps 10 points free on each side: in a 400 × 300 area the overlay is 380 × 280.
    dropIndicator_->setGeometry(rect().adjusted(10, 10, -10, -10));
}

bool ItemTableController::isBlurred() const {
    // blur_ only watches the effect, so it also becomes null when the table deletes it.
    return blur_ != nullptr;
}

void ItemTableController::showDropIndicator() {
    // A second call while the overlay is up must not replace the effect already set.
    if (!dropIndicator_->isHidden())
        return;
    dropIndicator_->setGeometry(rect().adjusted(10, 10, -10, -10));
    dropIndicator_->show();
    dropIndicator_->raise();
    auto* blur = new DropBlurEffect(3);
    // The table takes ownership of the effect and deletes it when another, or null, is set.
    tableView_->setGraphicsEffect(blur);
    blur_ = blur;
}

void ItemTableController::hideDropIndicator() {
    // Removing the effect deletes it. With no overlay up this changes nothing, so callers need not
    // check first.
    tableView_->setGraphicsEffect(nullptr);
    blur_ = nullptr;
    dropIndicator_->hide();
}

EnhancedDropTarget::DropInfo ItemTableController::infoOf(const QDropEvent* event) const {
    // window() is the top-level window, from which the drop target finds the library's controller.
    return {event->mimeData(), window(), testModifiers().value_or(event->modifiers())};
}

void ItemTableController::answer(QDropEvent* event, DragOperation operation) {
    if (operation == DragOperation::none) {
        event->ignore();
        return;
    }
    // The action is set before accept, which keeps it; acceptProposedAction would put the proposed
    // one in its place.
    event->setDropAction(EnhancedDropTarget::qtDropAction(operation));
    event->accept();
}

void ItemTableController::dragEnterEvent(QDragEnterEvent* event) {
    const DragOperation operation = target_->draggingEntered(infoOf(event));
    // The overlay is decided here alone: a later move changes the operation answered, but neither
    // shows nor hides it.
    if (operation != DragOperation::none)
        showDropIndicator();
    else
        hideDropIndicator();
    // Entered is accepted whenever files come, so that the keys pressed later
    // are asked about again; the move answers the operation.
    answer(event, operation);
}

void ItemTableController::dragMoveEvent(QDragMoveEvent* event) {
    answer(event, target_->draggingUpdated(infoOf(event)));
}

void ItemTableController::dragLeaveEvent(QDragLeaveEvent* event) {
    hideDropIndicator();
    QWidget::dragLeaveEvent(event);
}

void ItemTableController::dropEvent(QDropEvent* event) {
    const EnhancedDropTarget::DropInfo info = infoOf(event);
    // Worked out from the same info that performDrop uses, so the action reported to the source is
    // the one the import was given.
    const DragOperation operation = EnhancedDropTarget::dragOperation(info);
    const bool taken = target_->performDrop(info);
    // Removed whether or not the files were taken, as no leave event follows a drop.
    hideDropIndicator();
    if (taken)
        answer(event, operation);
    else
        event->ignore();
}

} // namespace lv
