/*
 * Shows a PDF beside a tabbed sidebar, with a password prompt, a search box and a page badge laid
 * over it. viewFile() and unlock() each start a worker and open the document, then meet in
 * showDocument(), which replaces the document held before, lays out the pages and begins restoring
 * the saved state. Worker answers arrive later and are compared with worker_, so those for an
 * earlier document are dropped. Sidebar state lives in a widget flag, a base property and a device
 * setting that are kept equal. unload() ends editing, starts a last save and then lets the
 * document go.
 */
#include "app/previewer/pdf/PDFPreviewer.h"

#include "app/component/cocoa/OpenWithMenu.h"
#include "app/component/cocoa/SplitViews.h"
#include "app/previewer/FilePreviewers.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationView.h"
#include "app/previewer/pdf/PDFBookmarkView.h"
#include "app/previewer/pdf/PDFOutlineView.h"
#include "app/previewer/pdf/PDFPageIndexView.h"
#include "app/previewer/pdf/PDFPreviewState.h"
#include "app/previewer/pdf/PDFSearchBox.h"
#include "app/previewer/pdf/PDFThumbnailView.h"
#include "app/themes/SystemColors.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/Workspace.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/pdf/PDFWorker.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <chrono>

namespace lv {

using namespace std::chrono_literals;

namespace {

// A restore waits this long at most for the page view's first layout.
constexpr int restoreAttempts = 40;
// Forty tries 50 ms apart make about two seconds before the state is applied without a layout.
constexpr auto restoreRetry = 50ms;
// The read of every page's box waits this long at most for the first page's paint.
constexpr auto geometryReadWait = 300ms;

// The names become the tab buttons' object names in makeView(); the pictures themselves come from
// tabGlyph().
const char* tabIcon(PDFPreviewerTab tab) {
    switch (tab) {
    case PDFPreviewerTab::outline:
        return "pdf_outline";
    case PDFPreviewerTab::annotation:
        return "pdf_anno";
    case PDFPreviewerTab::thumbnail:
        return "pdf_thumbnail";
    default:
        return "pdf_bookmark";
    }
}

const char* tabTitleKey(PDFPreviewerTab tab) {
    switch (tab) {
    case PDFPreviewerTab::bookmark:
        return "pdfpreview.tit.bookmark";
    case PDFPreviewerTab::outline:
        return "pdfpreview.tit.outline";
    case PDFPreviewerTab::annotation:
        return "pdfpreview.tit.annotation";
    case PDFPreviewerTab::thumbnail:
        return "pdfpreview.tit.thumbnail";
    default:
        return "";
    }
}

// A tab's glyph, drawn so the sidebar needs no image files.
QIcon tabGlyph(PDFPreviewerTab tab, const QColor& colour) {
    // The size equals the buttons' icon size set in makeView(), so the strokes are not scaled.
    QPixmap pixmap(32, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Strokes centred on the pixels: on whole coordinates they smear into two
    // half-tinted rows and the glyph fades.
    painter.translate(0.5, 0.5);
    QPen pen(colour, 1.5);
    painter.setPen(pen);
    switch (tab) {
    case PDFPreviewerTab::bookmark: {
        QPainterPath ribbon;
        ribbon.moveTo(11, 7);
        ribbon.lineTo(21, 7);
        ribbon.lineTo(21, 22);
        ribbon.lineTo(16, 18);
        ribbon.lineTo(11, 22);
        ribbon.closeSubpath();
        painter.drawPath(ribbon);
        break;
    }
    case PDFPreviewerTab::outline:
        for (int i = 0; i < 4; ++i) {
            // Lines at y = 8, 12, 16 and 20 start in turn at x = 9 and 13, which gives the look of
            // nested entries.
            const int indent = i % 2 ? 13 : 9;
            painter.drawLine(indent, 8 + 4 * i, 23, 8 + 4 * i);
        }
        break;
    case PDFPreviewerTab::annotation:
        painter.drawRoundedRect(QRectF(9, 7, 14, 12), 2, 2);
        painter.drawLine(12, 19, 12, 23);
        break;
    default:
        painter.drawRect(QRectF(9, 6, 6, 7));
        painter.drawRect(QRectF(17, 6, 6, 7));
        painter.drawRect(QRectF(9, 15, 6, 7));
        painter.drawRect(QRectF(17, 15, 6, 7));
        break;
    }
    return QIcon(pixmap);
}

const Selector performFindAction = "performFind:";

} // namespace

// The reader's own view: while the focus is inside it, it answers the window's
// Find commands.
class PDFReaderContentView : public QWidget, public ActionHandler {
public:
    explicit PDFReaderContentView(PDFPreviewer* reader) : reader_(reader) {}
    bool respondsToAction(const Selector& action) const override { return action == performFindAction; }
    bool validateAction(const Selector& action) const override {
        // Find is answered but disabled while no document is open.
        return action == performFindAction && reader_ && reader_->document();
    }
    void performAction(const Selector& action, const ActionSender& sender) override {
        if (action != performFindAction || !reader_)
            return;
        // Only a menu item counts; its tag says which command.
        if (QObject* item = sender.control())
            reader_->performFind(item->property("lvTag").toInt());
    }

private:
    // Goes null when the reader is destroyed, so a view that outlives it ignores Find instead of
    // calling into a dead object.
    QPointer<PDFPreviewer> reader_;
};

// One showing whose state is still to be applied. The id tells a retry whether it belongs to this
// showing or to an earlier one, and done is handed its answer by finishRestore().
struct PDFPreviewer::PendingRestore {
    quint64 id = 0;
    std::optional<PDFPreviewState> state;
    Completion done;
};

// Returns the alert by reference, so it can be replaced for every reader at once, for instance by
// one that answers without a window. The answer comes through the callback, possibly long after
// the call has returned, so callers must not count on the reader still being there.
PDFPreviewer::SaveFailureAlert& PDFPreviewer::saveFailureAlert() {
    static SaveFailureAlert alert = [](QWidget* parent, const QString& file, const QString& reason,
                                       std::function<void(SaveFailureChoice)> answer) {
        auto* box = new QMessageBox(
            QMessageBox::Warning, localizedString(QStringLiteral("pdfpreview.save.failed")),
            localizedFormat(localizedString(QStringLiteral("pdfpreview.save.failed.detail")), {file, reason}),
            QMessageBox::NoButton, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* retry =
            box->addButton(localizedString(QStringLiteral("pdfpreview.save.retry")), QMessageBox::AcceptRole);
        QPushButton* copy =
            box->addButton(localizedString(QStringLiteral("pdfpreview.save.copy")), QMessageBox::ActionRole);
        box->addButton(localizedString(QStringLiteral("pdfpreview.save.discard")),
                       QMessageBox::DestructiveRole);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [box, retry, copy, answer](QAbstractButton* button) {
                             Q_UNUSED(box)
                             answer(button == retry  ? SaveFailureChoice::retry
                                    : button == copy ? SaveFailureChoice::saveCopy
                                                     : SaveFailureChoice::discard);
                         });
        // Does not wait for the user: the box stays open on its own and is deleted when it closes.
        box->open();
    };
    return alert;
}

// Replaceable like saveFailureAlert(), but this one blocks until the user has answered, because
// openLink() needs the result before it goes on.
PDFPreviewer::LinkConfirmation& PDFPreviewer::linkConfirmation() {
    static LinkConfirmation confirm = [](QWidget* parent, const QUrl& url) {
        return QMessageBox::question(
                   parent, localizedString(QStringLiteral("pdfpreview.link.confirm")),
                   localizedFormat(localizedString(QStringLiteral("pdfpreview.link.confirm.detail")),
                                   {url.toDisplayString()})) == QMessageBox::Yes;
    };
    return confirm;
}

void PDFPreviewer::install() {
    // Every reader made here shares one preferences object, so a tab or sidebar setting stored by
    // one reader can reach the others through the subscriptions in firstAppearance().
    FilePreviewers::factory(PreviewerKind::pdf) = [] {
        return std::make_unique<PDFPreviewer>(&DevicePreference::shared());
    };
}

PDFPreviewer::PDFPreviewer(DevicePreference* preferences) : preferences_(preferences) {
    // makeView() reads preferences_, so the member has to be set before the view is built.
    view();
}

PDFPreviewer::~PDFPreviewer() {
    if (searchBox_)
        searchBox_->cancelFind();
    // A restore still waiting is dropped here without calling its completion; unload() is the way
    // to have it answered with false.
    pendingRestore_.reset();
}

QWidget* PDFPreviewer::makeView() {
    contentView_ = new PDFReaderContentView(this);
    // Overlay placement, glyph colours and the first appearance all hang on the events of this
    // widget, see eventFilter().
    contentView_->installEventFilter(this);
    splitView_ = new LvSplitView(Qt::Horizontal, contentView_);
    splitView_->setDividerThickness(1);
    splitView_->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(contentView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitView_);

    sidebarView_ = new QWidget;
    sidebarView_->setMinimumWidth(100);
    sidebarView_->setMaximumWidth(300);
    sidebarView_->setAutoFillBackground(true);
    auto* sidebarLayout = new QVBoxLayout(sidebarView_);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebarTabView_ = new QWidget(sidebarView_);
    sidebarTabView_->setFixedSize(128, 30);
    auto* tabs = new QHBoxLayout(sidebarTabView_);
    tabs->setContentsMargins(0, 1, 0, 1);
    tabs->setSpacing(0);
    for (PDFPreviewerTab tab : {PDFPreviewerTab::bookmark, PDFPreviewerTab::outline,
                                PDFPreviewerTab::annotation, PDFPreviewerTab::thumbnail}) {
        auto* button = new QToolButton(sidebarTabView_);
        button->setObjectName(QString::fromLatin1(tabIcon(tab)));
        // updateTabButtons() reads the tag back to find out which tab a button stands for.
        button->setProperty("tag", int(tab));
        button->setFixedSize(32, 28);
        button->setIconSize(QSize(32, 28));
        button->setAutoRaise(true);
        button->setToolTip(localizedString(QString::fromLatin1(tabTitleKey(tab))));
        connect(button, &QToolButton::clicked, this, [this, tab] { switchTab(int(tab)); });
        tabs->addWidget(button);
        tabButtons_.push_back(button);
    }
    sidebarLayout->addWidget(sidebarTabView_, 0, Qt::AlignHCenter);
    auto* separator = new QFrame(sidebarView_);
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);
    sidebarLayout->addWidget(separator);
    sidebarLayout->addSpacing(2);

    pdfView_ = new CustomPDFView;
    pdfView_->layout().setAutoScales(true);
    splitView_->addWidget(sidebarView_);
    splitView_->addWidget(pdfView_);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({180, 600});
    // A program without a name (a test's) has no settings of its own to keep it in.
    if (!QCoreApplication::organizationName().isEmpty())
        splitView_->setAutosaveName(QStringLiteral("PDFPreviewer"));

    // Child of the content view but in no layout: placeOverlays() stretches it over the whole
    // reader, sidebar included.
    passwordView_ = new QWidget(contentView_);
    passwordView_->setAutoFillBackground(true);
    auto* passwordLayout = new QVBoxLayout(passwordView_);
    passwordLayout->addStretch(1);
    passwordLabel_ = new QLabel(passwordView_);
    passwordLabel_->setAlignment(Qt::AlignCenter);
    passwordField_ = new QLineEdit(passwordView_);
    passwordField_->setEchoMode(QLineEdit::Password);
    passwordField_->setFixedWidth(220);
    passwordLayout->addWidget(passwordLabel_, 0, Qt::AlignHCenter);
    passwordLayout->addWidget(passwordField_, 0, Qt::AlignHCenter);
    passwordLayout->addStretch(1);
    connect(passwordField_, &QLineEdit::returnPressed, this, [this] { unlock(passwordField_->text()); });
    passwordView_->hide();

    // The search box and the page badge float over the split view in the same way, so a resize
    // moves them only through placeOverlays().
    searchBox_ = new PDFSearchBox(contentView_);
    searchBox_->setPdfView(pdfView_);
    pageIndexView_ = new PDFPageIndexView(contentView_);

    connect(pdfView_, &CustomPDFView::currentPageChanged, this, &PDFPreviewer::pageChanged);
    connect(pdfView_, &CustomPDFView::linkActivated, this, &PDFPreviewer::openLink);
    connect(this, &FilePreviewController::inEditModeChanged, this, &PDFPreviewer::applyEditMode);
    pdfView_->extendContextMenu = [this](QMenu& menu, std::optional<int> page) {
        extendContextMenu(menu, page);
    };

    // The sidebar's hidden flag leads; the base property and the device setting follow it.
    connect(this, &FilePreviewController::sidebarVisibleChanged, this, [this](bool on) {
        // Equal values mean disagreement, as one says shown and the other hidden.
        // setSidebarHidden() changes the widget before the property, so the signal it causes finds
        // both in agreement and the loop ends here.
        if (on == sidebarView_->isHidden())
            setSidebarHidden(!on);
    });
    const bool shown = preferences_ ? preferences_->payload().pdfPreviewSidebarOn : true;
    // The widget is set before the property, so the handler connected above finds nothing to
    // change and the setting just read is not written back.
    sidebarView_->setHidden(!shown);
    setSidebarVisible(shown);
    updateTabButtons();
    updateSidebarContent();
    return contentView_;
}

bool PDFPreviewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == contentView_) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            placeOverlays();
        // The glyphs are drawn in the theme's colours: drawn again when it changes.
        if (event->type() == QEvent::PaletteChange)
            updateTabButtons();
        // Happens on the first show only. Until then the reader follows no changes of the stored
        // tab or sidebar setting.
        if (event->type() == QEvent::Show && !initOnAppear_) {
            initOnAppear_ = true;
            firstAppearance();
        }
    }
    return FilePreviewController::eventFilter(watched, event);
}

void PDFPreviewer::placeOverlays() {
    if (!contentView_)
        return;
    // The password view covers everything, while the two bars keep 15 pixels to the edges: a
    // search box 300 wide in a reader 1000 wide starts at x = 685. Raising them keeps them above
    // the split view, their sibling.
    passwordView_->setGeometry(contentView_->rect());
    searchBox_->adjustSize();
    searchBox_->move(contentView_->width() - searchBox_->width() - 15, 15);
    searchBox_->raise();
    pageIndexView_->resize(pageIndexView_->sizeHint());
    pageIndexView_->move(contentView_->width() - pageIndexView_->width() - 15,
                         contentView_->height() - pageIndexView_->height() - 15);
    pageIndexView_->raise();
}

// Subscribes to the two sidebar settings, so that changes made elsewhere reach this reader.
// Without preferences the reader keeps its own tab and sidebar state.
void PDFPreviewer::firstAppearance() {
    if (!preferences_)
        return;
    QPointer<PDFPreviewer> self(this);
    preferences_->publisher(&DevicePreference::Payload::pdfPreviewSidebarTab)
        .sink([self](const int& stored) {
            if (!self)
                return;
            const PDFPreviewerTab tab = PDFReaderRules::tabFromStored(stored);
            // switchTab() sets currentTab_ before it stores the number, so the reader's own write
            // comes back equal and stops here.
            if (tab == self->currentTab_)
                return;
            // Set before the write below, which may run this handler again; the second run then
            // ends at the comparison above.
            self->currentTab_ = tab;
            // An out-of-range number is written back as the outline tab's.
            self->preferences_->setInt(int(tab), &DevicePreference::Payload::pdfPreviewSidebarTab);
            self->updateTabButtons();
            self->updateSidebarContent();
        })
        .store(cancelBag_);
    preferences_->publisher(&DevicePreference::Payload::pdfPreviewSidebarOn)
        .sink([self](const bool& on) {
            if (self && on == self->sidebarView_->isHidden())
                self->setSidebarHidden(!on);
        })
        .store(cancelBag_);
}

// Brings widget, device setting and base property into line, whichever of them changed first. The
// widget's flag goes first because the handlers for the other two compare against it and would
// otherwise call back in here.
void PDFPreviewer::setSidebarHidden(bool hidden) {
    sidebarView_->setHidden(hidden);
    if (preferences_)
        preferences_->setBool(!hidden, &DevicePreference::Payload::pdfPreviewSidebarOn);
    // Equal values mean that the property still holds the old state; a property already right is
    // left alone.
    if (sidebarVisible() == hidden)
        setSidebarVisible(!hidden);
    // Showing the sidebar makes the current tab's view, hiding it deletes that view.
    updateSidebarContent();
}

void PDFPreviewer::switchTab(int tag) {
    // Tags outside 0 to 4 are ignored. So is the current tab, which spares a second click a
    // rebuild and a write of the setting.
    if (tag < 0 || tag > 4 || tag == int(currentTab_))
        return;
    currentTab_ = PDFPreviewerTab(tag);
    if (preferences_)
        preferences_->setInt(tag, &DevicePreference::Payload::pdfPreviewSidebarTab);
    updateTabButtons();
    updateSidebarContent();
}

void PDFPreviewer::updateTabButtons() {
    // The tertiary tint (placeholder text) is too faint for a glyph, the dark theme's above all.
    const QColor plain = systemColor(SystemColor::secondaryLabel, contentView_->palette());
    const QColor selected = contentView_->palette().color(QPalette::Highlight);
    for (QToolButton* button : tabButtons_) {
        const auto tab = PDFPreviewerTab(button->property("tag").toInt());
        const bool on = tab == currentTab_;
        button->setIcon(tabGlyph(tab, on ? selected : plain));
        button->setChecked(on);
    }
}

QWidget* PDFPreviewer::sidebarContent() const {
    return sidebarWidget_;
}

// Makes the sidebar fit currentTab_, outline_ and document_, and may be called again whenever one
// of them changes. A view of the right kind is kept and handed its data anew; otherwise a new one
// takes its place.
void PDFPreviewer::updateSidebarContent() {
    auto* outlineView = dynamic_cast<PDFOutlineView*>(sidebarContent_);
    // Asks for the sidebar's own flag. isVisible() would also be false while the window is not on
    // screen, and the content would be deleted for nothing.
    if (sidebarView_->isHidden()) {
        // Hiding drops the outline view without collecting its expansion.
        delete sidebarWidget_;
        sidebarWidget_ = nullptr;
        sidebarContent_ = nullptr;
        return;
    }
    // Leaving the outline tab deletes its view further down, so the expansion is collected first.
    // It is handed back when the tab is chosen again, and previewState() uses it in the meantime.
    if (outlineView && currentTab_ != PDFPreviewerTab::outline)
        expandedOutlineLabels_ = outlineView->collectExpandedLabels();
    QWidget* made = nullptr;
    switch (currentTab_) {
    case PDFPreviewerTab::none:
        break;
    case PDFPreviewerTab::outline:
        if (!outlineView)
            made = outlineView = new PDFOutlineView;
        // Labels and outline go in before the document, because setPdfDocument() at the end is
        // what rebuilds the tree from them.
        outlineView->setExpandedOutlineLabels(expandedOutlineLabels_);
        outlineView->setOutline(outline_);
        break;
    case PDFPreviewerTab::bookmark:
        if (!dynamic_cast<PDFBookmarkView*>(sidebarContent_))
            made = new PDFBookmarkView;
        break;
    case PDFPreviewerTab::annotation:
        if (!dynamic_cast<PDFAnnotationView*>(sidebarContent_))
            made = new PDFAnnotationView;
        break;
    case PDFPreviewerTab::thumbnail:
        if (!dynamic_cast<PDFThumbnailView*>(sidebarContent_))
            made = new PDFThumbnailView;
        break;
    }
    if (made) {
        delete sidebarWidget_;
        sidebarWidget_ = made;
        // The same object as sidebarWidget_, seen through its other base class. The two pointers
        // have to be set and cleared together, or one would point to a deleted view.
        sidebarContent_ = dynamic_cast<PDFPreviewerSidebarView*>(made);
        // Under the separator, taking the rest of the sidebar.
        static_cast<QVBoxLayout*>(sidebarView_->layout())->addWidget(made, 1);
    }
    if (!sidebarContent_)
        return;
    sidebarContent_->setPdfView(pdfView_);
    // Only a view just made gets the worker here; one that is kept receives a new document's
    // worker from showDocument().
    if (auto* thumbnails = dynamic_cast<PDFThumbnailView*>(sidebarContent_); thumbnails && made)
        thumbnails->setWorker(worker_);
    sidebarContent_->setPdfDocument(document_.get());
}

void PDFPreviewer::configureSidebarMenuItem(QAction* item) {
    auto* menu = item->menu();
    if (!menu) {
        menu = new QMenu(contentView_);
        item->setMenu(menu);
    }
    // Filled anew on each call, so the check mark follows the current tab. Clearing deletes the
    // old actions, which the menu owns, and their connections with them.
    menu->clear();
    for (PDFPreviewerTab tab : {PDFPreviewerTab::bookmark, PDFPreviewerTab::outline,
                                PDFPreviewerTab::annotation, PDFPreviewerTab::thumbnail}) {
        QAction* action = menu->addAction(localizedString(QString::fromLatin1(tabTitleKey(tab))));
        action->setCheckable(true);
        action->setChecked(tab == currentTab_);
        connect(action, &QAction::triggered, this, [this, tab] { switchTab(int(tab)); });
    }
    item->setCheckable(true);
    item->setChecked(sidebarVisible());
}

// Opens the file and answers done in one of three ways: true at once when a password is needed,
// false when the file cannot be opened, and otherwise whatever the restore reports. After a
// failure the document shown before stays in place.
void PDFPreviewer::viewFile(const QUrl& url, const QString&, const std::optional<QByteArray>& savedState,
                            Completion done) {
    view();
    const QString path = url.toLocalFile();
    std::shared_ptr<pdf::PDFWorker> worker = startWorker(path, {});
    std::unique_ptr<LvPDFDocument> opened = LvPDFDocument::fromFile(path);
    if (!opened && pdf::PDFDocument::needsPassword(path)) {
        // Shown: the view asks for the password in the pages' place.
        if (pendingRestore_)
            finishRestore(false);
        // Keeps what unlock() needs to finish the showing once the user has typed the password.
        waitingForPassword_ = WaitingForPassword{path, savedState};
        passwordField_->clear();
        passwordLabel_->setText(localizedString(QStringLiteral("pdfpreview.password")));
        passwordView_->show();
        passwordView_->raise();
        passwordField_->setFocus();
        // Answered now, since the user may take any time or never type a password. unlock()
        // therefore passes an empty completion on to showDocument().
        done(true);
        return;
    }
    if (!opened) {
        done(false);
        return;
    }
    showDocument(std::move(opened), std::move(worker), path, {}, savedState, std::move(done));
}

// Returns false when no file is waiting or the password does not open it. In the second case the
// prompt stays, with the text selected for another try.
bool PDFPreviewer::unlock(const QString& password) {
    if (!waitingForPassword_)
        return false;
    const QByteArray bytes = password.toUtf8();
    std::shared_ptr<pdf::PDFWorker> worker = startWorker(waitingForPassword_->path, bytes);
    std::unique_ptr<LvPDFDocument> opened = LvPDFDocument::fromFile(waitingForPassword_->path, bytes);
    if (!opened) {
        passwordLabel_->setText(localizedString(QStringLiteral("pdfpreview.password.wrong")));
        passwordField_->selectAll();
        return false;
    }
    // Copied first, as the reset destroys the path and state that showDocument() still needs.
    const WaitingForPassword waiting = *waitingForPassword_;
    waitingForPassword_.reset();
    passwordView_->hide();
    showDocument(std::move(opened), std::move(worker), waiting.path, bytes, waiting.savedState, {});
    return true;
}

// Creates a worker without pages and has it open the file; showDocument() supplies the pages once
// the layout knows them. The caller owns the worker, and one that never reaches showDocument()
// goes away with the caller's pointer.
std::shared_ptr<pdf::PDFWorker> PDFPreviewer::startWorker(const QString& path, const QByteArray& password) {
    auto worker = std::make_shared<pdf::PDFWorker>(path, std::vector<pdf::PDFView::PageGeometry>{});
    QPointer<PDFPreviewer> self(this);
    // Weak, so that the callback the worker holds does not keep the worker itself alive.
    const std::weak_ptr<pdf::PDFWorker> weakWorker = worker;
    // Delivered on the main queue, after showDocument() made it the reader's
    // worker; a worker dropped because qpdf refused the file answers no one.
    worker->open(
        [self, weakWorker](pdf::PDFWorker::Opened opened) {
            if (!self || weakWorker.lock() != self->worker_)
                return;
            // showDocument() assumes an unlocked file until this answer comes, so the edit mode is
            // worked out again here and may be switched off.
            self->locked_ = opened.locked;
            self->applyEditMode();
        },
        password);
    return worker;
}

void PDFPreviewer::showDocument(std::unique_ptr<LvPDFDocument> opened, std::shared_ptr<pdf::PDFWorker> worker,
                                const QString& path, const QByteArray& password,
                                const std::optional<QByteArray>& savedState, Completion done) {
    // A document opened with a password counts as encrypted, which rules out edit mode and new
    // bookmarks for as long as it is shown.
    encrypted_ = !password.isEmpty();
    // The earlier showing is told that it failed before its record is replaced; its completion
    // would otherwise never be called.
    if (pendingRestore_)
        finishRestore(false);
    searchBox_->cancelFind();
    // Shared, because a save that is still writing holds the document after the reader has moved
    // on to another.
    document_ = std::shared_ptr<LvPDFDocument>(opened.release());
    path_ = path;
    locked_ = false;
    outline_.reset();
    const auto state = PDFPreviewState::decoded(savedState);
    // Reading every page's box takes qpdf a while on long files: the first
    // page is laid out and drawn first and the rest read off the main thread.
    // A state that goes further than the first page waits for the exact layout.
    const bool firstPageFirst = !state || state->visiblePage <= 0;
    const auto first = firstPageFirst ? document_->firstPage() : std::nullopt;
    // Two steps, since the worker needs the pages and the pages come from the layout. The first
    // call lays the document out without a worker, setPages() passes the result on, and the second
    // call gives the view the finished worker.
    pdfView_->setDocument(document_, nullptr, path, first);
    worker->setPages(pdfView_->layout().pages());
    worker_ = std::move(worker);
    pdfView_->setDocument(document_, worker_, path, first);
    searchBox_->setWorker(worker_);
    // updateSidebarContent() gives a worker only to a thumbnail view it has just made, so one that
    // is already there is switched over here.
    if (auto* thumbnails = dynamic_cast<PDFThumbnailView*>(sidebarContent_)) {
        thumbnails->setPdfView(pdfView_);
        thumbnails->setWorker(worker_);
    }
    if (pdfView_->layout().isProvisional())
        readPageGeometriesOnceDrawn(path, password);
    // Replaces the previous document's labels before updateSidebarContent() hands them to the
    // outline view. Without a saved state everything starts collapsed.
    expandedOutlineLabels_ =
        state ? QSet<QString>(state->expandedOutlines.begin(), state->expandedOutlines.end())
              : QSet<QString>{};
    updateSidebarContent();
    applyEditMode();
    static quint64 restoreIds = 0;
    // The ids are counted across all readers and never reused, so a late retry cannot mistake this
    // showing for its own.
    pendingRestore_ = std::make_unique<PendingRestore>(PendingRestore{++restoreIds, state, std::move(done)});
    // Finishes at once when the view has a layout, and then calls done. That completion may unload
    // the reader, so worker_ is tested again before it is used below.
    restoreState(0);
    // At the restored scale, while Poppler may still be reading the file.
    pdfView_->requestImages();
    QPointer<PDFPreviewer> self(this);
    std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    // Read after the first page is drawn; a completion that let the document go asks for none.
    if (worker_)
        worker_->outline([self, weakWorker](std::optional<pdf::PDFOutline> outline) {
            if (!self || weakWorker.lock() != self->worker_)
                return;
            self->outline_ = std::move(outline);
            // A document without an outline has no labels to remember, so those from the saved
            // state are not written out again.
            if (!self->outline_)
                self->expandedOutlineLabels_.clear();
            // Another tab needs no update now: the outline view takes outline_ when it is made.
            if (dynamic_cast<PDFOutlineView*>(self->sidebarContent_))
                self->updateSidebarContent();
        });
}

void PDFPreviewer::readPageGeometriesOnceDrawn(const QString& path, const QByteArray& password) {
    // The read is as busy as the worker drawing the first page: it waits for
    // that page to be painted, or a while at most (a view out of sight paints nothing).
    auto started = std::make_shared<bool>(false);
    QPointer<PDFPreviewer> self(this);
    const std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    // Reached from both the paint and the timer. Both run it on the main queue, so a plain flag is
    // enough to let only the first one through. If another document was shown meanwhile, the
    // worker no longer matches and nothing is read.
    const auto start = [self, weakWorker, started, path, password] {
        if (*started || !self || !self->worker_ || weakWorker.lock() != self->worker_)
            return;
        *started = true;
        self->readPageGeometries(path, password);
    };
    // After the paint has returned.
    connect(
        pdfView_, &CustomPDFView::imagePainted, this,
        [start] { dispatch::DispatchQueue::main().async(start); }, Qt::SingleShotConnection);
    dispatch::DispatchQueue::main().asyncAfter(geometryReadWait, start);
}

// Replaces the provisional layout with the real page boxes. The global queue reads from path and
// password, not from document_, so the document in use on the main thread is left alone; the
// result is applied back on the main queue.
void PDFPreviewer::readPageGeometries(const QString& path, const QByteArray& password) {
    QPointer<PDFPreviewer> self(this);
    const std::weak_ptr<pdf::PDFWorker> weakWorker = worker_;
    dispatch::DispatchQueue::global().async(pdf::PDFWorker::tracked([self, weakWorker, path, password] {
        auto pages = pdf::PDFView::readPageGeometries(path, password);
        dispatch::DispatchQueue::main().async([self, weakWorker, pages = std::move(pages)]() mutable {
            // The worker stands for the document: another one shown since drops this answer.
            const auto worker = weakWorker.lock();
            if (!self || !worker || worker != self->worker_ || !self->document_)
                return;
            // The file changed or no longer opens: read the document held instead.
            if (pages.empty())
                pages = pdf::PDFView::pageGeometries(*self->document_);
            self->pdfView_->setPageGeometries(pages);
            if (auto* thumbnails = dynamic_cast<PDFThumbnailView*>(self->sidebarContent_))
                thumbnails->setWorker(worker);
        });
    }));
}

// Applies the saved state, or the default view when there is none that fits, and then answers the
// completion. While no page is laid out it puts itself off and counts the tries.
void PDFPreviewer::restoreState(int attempt) {
    if (!pendingRestore_)
        return;
    if (!document_) {
        finishRestore(false);
        return;
    }
    pdf::PDFView& layout = pdfView_->layout();
    // Not laid out yet: try again shortly. A view that stays without layout
    // gets the state as far as it goes instead of a wait without end.
    if (layout.visiblePages().empty() && layout.pageCount() > 0 && attempt < restoreAttempts) {
        QPointer<PDFPreviewer> self(this);
        // Another document shown within the delay has a new id. This retry then does nothing,
        // instead of running beside the newer restore's own retries.
        const quint64 id = pendingRestore_->id;
        dispatch::DispatchQueue::main().asyncAfter(restoreRetry, [self, id, attempt] {
            if (self && self->pendingRestore_ && self->pendingRestore_->id == id)
                self->restoreState(attempt + 1);
        });
        return;
    }
    const auto& state = pendingRestore_->state;
    // A saved page has to exist in the document as it is now: page index 12 in a file cut down to
    // 10 pages falls through to the default view.
    if (state && state->visiblePage >= 0 && state->visiblePage < layout.pageCount()) {
        // A positive factor is a fixed zoom. The -1 that previewState() writes for automatic
        // scaling, like any other value not above zero, turns automatic scaling on.
        if (state->zoomFactor > 0) {
            layout.setScaleFactor(state->zoomFactor);
            layout.setAutoScales(false);
        } else {
            layout.setAutoScales(true);
        }
        // Comes after the scale is set, so the point is sought in the layout the user will see.
        layout.go(state->visiblePage, state->visiblePoint);
    } else if (layout.pageCount() > 0) {
        // Without a usable state the first page shows at actual size if it fits and is scaled
        // otherwise: a page 612 wide gets scale 1.0 in a reader 900 wide, but automatic scaling in
        // one 500 wide. The width compared is the whole reader's, sidebar included.
        const pdf::PDFView::PageGeometry& first = layout.pages()[0];
        // The page as it shows: a turned first page is as wide as it is high unturned.
        if (contentView_->width() > first.displaySize().width()) {
            layout.setAutoScales(false);
            layout.setScaleFactor(1.0);
        } else {
            layout.setAutoScales(true);
        }
        layout.goToPage(0);
    }
    // A document without pages also gets here and counts as shown.
    finishRestore(true);
}

void PDFPreviewer::finishRestore(bool shown) {
    if (!pendingRestore_)
        return;
    // Moved out and the record cleared before the call, because the completion may show or unload
    // a document and come back here. It then finds nothing pending, so no completion is called
    // twice.
    const Completion done = std::move(pendingRestore_->done);
    pendingRestore_.reset();
    if (done)
        done(shown);
}

// Gives the state to store for this document. There is none without a document, without a current
// position, or when a number in it is not finite.
std::optional<QByteArray> PDFPreviewer::previewState() const {
    if (!document_)
        return std::nullopt;
    const pdf::PDFView& layout = pdfView_->layout();
    const auto destination = layout.currentDestination();
    if (!destination)
        return std::nullopt;
    PDFPreviewState state;
    state.zoomFactor = layout.autoScales() ? -1 : layout.scaleFactor();
    state.visiblePoint = destination->rect.topLeft();
    state.visiblePage = destination->pageIndex;
    // An open outline view knows the present expansion; otherwise the labels last collected or
    // loaded stand in for it.
    const QSet<QString> labels = dynamic_cast<PDFOutlineView*>(sidebarContent_)
                                     ? static_cast<PDFOutlineView*>(sidebarWidget_)->collectExpandedLabels()
                                     : expandedOutlineLabels_;
    state.expandedOutlines = QStringList(labels.begin(), labels.end());
    // A QSet has no fixed order. Sorting makes the same expansion give the same bytes each time.
    state.expandedOutlines.sort();
    return state.encoded();
}

// Writes pending changes through the page view. The handlers hold the document and its path
// themselves, so a save started by unload() can still report a failure and offer a retry for the
// right document after document_ is gone. Without a document done gets false.
void PDFPreviewer::saveDocument(std::function<void(bool)> done) {
    if (!document_) {
        if (done)
            done(false);
        return;
    }
    std::shared_ptr<LvPDFDocument> document = document_;
    const QString path = path_;
    QPointer<PDFPreviewer> self(this);
    managedSink(
        pdfView_->saveChanges(),
        [self, document, path, done](const reactive::Completion<QString>& completion) {
            // Success is answered by the value handler below, so done is not called from here as
            // well.
            if (!completion.isFailure())
                return;
            qWarning() << "[PDFPreviewer] could not write" << path << ":" << completion.error();
            if (self)
                self->saveFailed(document, path, completion.error());
            if (done)
                done(false);
        },
        [self, done](const bool& written) {
            // A false value that comes without a failure is passed on to done but emits no signal.
            if (self && written)
                emit self->saveFinished(true);
            if (done)
                done(written);
        });
}

// Reports the failure and asks what to do. A retry or copy that fails comes back here with the
// target it failed on, so the user is asked until a write succeeds or they give up. The document
// is passed along, as the reader may be showing another by then.
void PDFPreviewer::saveFailed(std::shared_ptr<LvPDFDocument> document, const QString& path,
                              const QString& reason) {
    QPointer<PDFPreviewer> self(this);
    emit saveFinished(false);
    saveFailureAlert()(contentView_, QFileInfo(path).fileName(), reason,
                       [self, document, path](SaveFailureChoice choice) {
                           if (choice == SaveFailureChoice::discard)
                               return;
                           const auto writeTo = [self, document](const QString& target) {
                               QString error;
                               // Writes the held document directly, not through the page view,
                               // which may have let it go. The write also goes ahead when the
                               // reader is gone; only the report is then left out.
                               const bool written = document->write(target, &error);
                               if (!self)
                                   return;
                               if (written)
                                   emit self->saveFinished(true);
                               else
                                   self->saveFailed(document, target, error);
                           };
                           if (choice == SaveFailureChoice::retry) {
                               writeTo(path);
                               return;
                           }
                           const auto& choose = Workspace::shared().chooseSaveFile;
                           // Without a file chooser installed, the choice of a copy ends here with
                           // nothing written.
                           if (!choose)
                               return;
                           choose(self ? self->contentView_->window() : nullptr, QFileInfo(path).fileName(),
                                  QStringLiteral("pdf"), [writeTo](const std::optional<QString>& target) {
                                      if (target)
                                          writeTo(*target);
                                  });
                       });
}

// Works out whether editing is possible from the requested mode and the document's state. It has
// to run again whenever one of these changes: on a request, after a document is shown and when the
// worker reports a lock.
void PDFPreviewer::applyEditMode() {
    const bool on = inEditMode() && document_ && !locked_ && !encrypted_;
    const bool was = pdfView_->inEditMode();
    pdfView_->setInEditMode(on);
    // Saves only on the step from on to off, so repeated calls with the same result write nothing.
    // A lock reported while editing is on also counts as such a step.
    if (was && !on)
        saveDocument();
}

void PDFPreviewer::unload() {
    // The popovers' edits reach the document before it is written and let go.
    pdfView_->closeEditing();
    searchBox_->cancelFind();
    // A showing that was still waiting for its layout learns here that it did not succeed.
    finishRestore(false);
    waitingForPassword_.reset();
    passwordView_->hide();
    // The save holds the document until its write ends.
    saveDocument();
    // The sidebar views are given a bare pointer, so they must drop it before the reader releases
    // the document below.
    if (sidebarContent_)
        sidebarContent_->setPdfDocument(nullptr);
    if (auto* thumbnails = dynamic_cast<PDFThumbnailView*>(sidebarContent_))
        thumbnails->setWorker(nullptr);
    pdfView_->setDocument(nullptr, nullptr, {});
    searchBox_->setWorker(nullptr);
    document_.reset();
    worker_.reset();
    outline_.reset();
    locked_ = false;
    encrypted_ = false;
}

void PDFPreviewer::hide() {
    FilePreviewController::hide();
    // Only the pages fade; the sidebar and the floating bars stay.
    contentView_->setVisible(true);
    // Made once and kept until show(), so hiding twice does not stack effects.
    if (!pdfOpacity_) {
        pdfOpacity_ = new QGraphicsOpacityEffect(pdfView_);
        pdfView_->setGraphicsEffect(pdfOpacity_);
    }
    pdfOpacity_->setOpacity(0);
}

void PDFPreviewer::show() {
    FilePreviewController::show();
    if (pdfOpacity_) {
        // Removing the effect also deletes it, so the pointer has to be cleared along with it.
        pdfView_->setGraphicsEffect(nullptr);
        pdfOpacity_ = nullptr;
    }
}

void PDFPreviewer::zoomIn() {
    pdfView_->layout().zoomIn();
}

void PDFPreviewer::zoomOut() {
    pdfView_->layout().zoomOut();
}

void PDFPreviewer::zoomToActualSize() {
    // Left on, automatic scaling would go on choosing the scale in place of the 1.0 set next.
    pdfView_->layout().setAutoScales(false);
    pdfView_->layout().setScaleFactor(1.0);
}

void PDFPreviewer::zoomToFit() {
    pdfView_->layout().setAutoScales(true);
}

void PDFPreviewer::performFind(int tag) {
    searchBox_->performFind(tag);
    // The command may change the search box's size, so the box is measured and placed again.
    placeOverlays();
}

void PDFPreviewer::pageChanged() {
    const pdf::PDFView& layout = pdfView_->layout();
    // A negative page means that none is current, and the badge is then left alone. The sidebar is
    // told in either case; PDFOutlineView, for one, makes the same test itself.
    if (document_ && layout.currentPage() >= 0) {
        pageIndexView_->update(layout.currentPage(), layout.pageCount());
        placeOverlays();
    }
    if (sidebarContent_)
        sidebarContent_->currentPageChanged();
}

void PDFPreviewer::addBookmark(int pageIndex) {
    // The tab is switched first, even if the bookmark is then refused, so the user sees the list.
    if (currentTab_ != PDFPreviewerTab::bookmark)
        switchTab(int(PDFPreviewerTab::bookmark));
    // Adding comes last in the chain, because it changes the document and must not happen when one
    // of the other tests refuses.
    if (!document_ || locked_ || encrypted_ || pdfView_->isSaving() || !document_->addBookmark(pageIndex))
        return;
    QPointer<PDFPreviewer> self(this);
    dispatch::DispatchQueue::main().asyncAfter(250ms, [self] {
        if (!self)
            return;
        // Opens the name of the last entry for editing, row 4 of 5 bookmarks. View and document
        // are looked up again after the delay: if the user has changed the tab by then, nothing is
        // edited.
        if (auto* bookmarks = dynamic_cast<PDFBookmarkView*>(self->sidebarContent_))
            bookmarks->beginEditing(int(self->document_ ? self->document_->bookmarks().size() : 0) - 1);
    });
}

void PDFPreviewer::openLink(const pdf::PDFLink& link) {
    // A jump without a destination falls through to the kind test below and does nothing.
    if (link.kind == pdf::PDFLink::Kind::goTo && link.destination) {
        pdf::PDFView& layout = pdfView_->layout();
        if (link.destination->point)
            layout.go(link.destination->pageIndex, *link.destination->point);
        else
            layout.goToPage(link.destination->pageIndex);
        return;
    }
    // Launching programs and running scripts are never done for a document.
    if (link.kind != pdf::PDFLink::Kind::url)
        return;
    // The rules sort an address into refused, opened after a question, or opened directly. Only
    // the last two can reach the call at the end.
    switch (PDFReaderRules::linkOpening(link.url)) {
    case PDFReaderRules::LinkOpening::refuse:
        return;
    case PDFReaderRules::LinkOpening::confirm:
        if (!linkConfirmation()(contentView_, link.url))
            return;
        break;
    case PDFReaderRules::LinkOpening::open:
        break;
    }
    if (Workspace::shared().openURL)
        Workspace::shared().openURL(link.url);
}

void PDFPreviewer::extendContextMenu(QMenu& menu, std::optional<int> page) {
    if (!path_.isEmpty()) {
        menu.addSeparator();
        menu.addAction(OpenWithMenu::revealMenuItem({path_}, &menu));
        menu.addAction(OpenWithMenu::openWithMenuItem(path_, &menu));
    }
    menu.addSeparator();
    QAction* bookmark = menu.addAction(localizedString(QStringLiteral("filedisplay.bookmark")));
    bookmark->setObjectName(QStringLiteral("filedisplay.bookmark"));
    // The page under the menu travels in the action's data. Without one the item stays disabled,
    // and the handler tests the data once more before it adds anything.
    if (page)
        bookmark->setData(*page);
    // An encrypted file is never rewritten; nor is one being written now.
    bookmark->setEnabled(page.has_value() && !locked_ && !encrypted_ && !pdfView_->isSaving());
    connect(bookmark, &QAction::triggered, this, [this, bookmark] {
        if (bookmark->data().isValid())
            addBookmark(bookmark->data().toInt());
    });
    QAction* annotate = menu.addAction(localizedString(QStringLiteral("filedisplay.annotateMode")));
    annotate->setObjectName(QStringLiteral("filedisplay.annotateMode"));
    annotate->setCheckable(true);
    annotate->setChecked(inEditMode());
    // The conditions of applyEditMode(), plus no save under way, so the mode cannot be switched
    // from here while the file is being written.
    annotate->setEnabled(document_ && !locked_ && !encrypted_ && !pdfView_->isSaving());
    // Only asks for the mode; the change signal then leads to applyEditMode(), which also saves
    // when editing ends.
    connect(annotate, &QAction::triggered, this, [this] { setInEditMode(!inEditMode()); });
    QAction* print = menu.addAction(localizedString(QStringLiteral("filedisplay.print")));
    print->setObjectName(QStringLiteral("filedisplay.print"));
    connect(print, &QAction::triggered, pdfView_, &CustomPDFView::startPrinting);
}

} // namespace lv
