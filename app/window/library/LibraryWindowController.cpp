/*
 * Runs a library window: it builds the menus, routes named commands to whoever answers them, opens
 * panels and locates documents. A menu item carries a selector, which is validated and then
 * dispatched to the focused editor command, text field or handler, and failing those to
 * tryToPerform(), which tries the controller's own actions, LibraryActions and the application's
 * target in turn. setDocument() brings the store, which is locked afresh for each use, and a
 * locate request that came earlier waits for it. Closing takes two passes: the first is refused
 * while editing ends, the second, queued on the main queue, goes through.
 */
#include "app/window/library/LibraryWindowController.h"

#include "app/themes/LvTheme.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/NoteEditorCommands.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/TakeResult.h"
#include "app/util/Workspace.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/HiddenMenuItems.h"
#include "app/window/library/LaunchWindowController.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryContentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/TextEditCommands.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/CiteKeyOperations.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
using Tab = DevicePreference::TablePanelTab;

// No value marks an action that is not a panel tab. Validation tests for that, while
// tryToPerform() dereferences the result directly and so may call this only for the four
// open-panel actions.
std::optional<Tab> tabOf(LibraryWindowController::Action action) {
    switch (action) {
    case LibraryWindowController::Action::openOverviewPanel:
        return Tab::overview;
    case LibraryWindowController::Action::openDetailPanel:
        return Tab::detail;
    case LibraryWindowController::Action::openNotePanel:
        return Tab::note;
    case LibraryWindowController::Action::openPdfPanel:
        return Tab::pdf;
    default:
        return std::nullopt;
    }
}

// The dynamic property that holds a menu item's selector. Actions without it, such as separators
// and submenu titles, are passed over by applyValidation() and by the code that enables items
// again.
const char* selectorProperty = "lvSelector";

// The actions the controller performs itself, by name.
const QHash<Selector, LibraryWindowController::Action>& ownActions() {
    using A = LibraryWindowController::Action;
    // validateUserInterfaceItem() and tryToPerform() look a selector up here, and selectorOf()
    // searches the other way, so a selector and its action must each stand in the table once. The
    // trailing colon is part of the key.
    static const QHash<Selector, A> actions{{"toggleSidebarCustom:", A::toggleSidebarCustom},
                                            {"togglePanel:", A::togglePanel},
                                            {"openOverviewPanel:", A::openOverviewPanel},
                                            {"openDetailPanel:", A::openDetailPanel},
                                            {"openNotePanel:", A::openNotePanel},
                                            {"openPdfPanel:", A::openPdfPanel},
                                            {"newWindowForTab:", A::newWindowForTab},
                                            {"performClose:", A::performClose}};
    return actions;
}

// Unlike the selectors in the table above, which respondsTo() accepts at once, these five are
// accepted only while what they need is there, such as a factory, the store or the search field.
const Selector showPreferenceAction = "showPreference:";
const Selector startFullTextSearchAction = "startFullTextSearch:";
const Selector openQuickAccessAction = "openQuickAccess:";
const Selector showImportPanelAction = "showImportPanel:";
const Selector performAddNoteAction = "performAddNote:";

// Walks from the window's focus widget up through its parents, stopping before the window itself,
// and returns the nearest handler that responds to the action. One that does not respond is passed
// over, so a handler further out can still answer.
ActionHandler* focusedHandler(QWidget* window, const Selector& action) {
    QWidget* focus = window ? window->focusWidget() : nullptr;
    for (QWidget* w = focus; w && w != window; w = w->parentWidget())
        if (auto* handler = dynamic_cast<ActionHandler*>(w); handler && handler->respondsToAction(action))
            return handler;
    return nullptr;
}

// The focused widget's own command named after the action ("editorInsertBold"
// for "editorInsertBold:"), on it or a widget around it: the note editor's
// commands reach the Format menu this way while the editor has the focus.
QAction* focusedCommand(QWidget* window, const Selector& action) {
    // The selector must end in a colon and name a known note editor command without it. Other
    // selectors stop here, so an unrelated widget action that happens to share a name is not
    // picked up.
    if (!action.endsWith(':') ||
        !isNoteEditorCommand(std::string_view(action.constData(), action.size() - 1)))
        return nullptr;
    const QString name = QString::fromLatin1(action.chopped(1));
    QWidget* focus = window ? window->focusWidget() : nullptr;
    for (QWidget* w = focus; w && w != window; w = w->parentWidget())
        for (QAction* command : w->actions())
            if (command->objectName() == name)
                return command;
    return nullptr;
}

} // namespace

// Closing this window, even as the last one, does not by itself make Qt quit; the close paths
// report to AppHooks::mainWindowClosed() instead.
LibraryWindow::LibraryWindow(LibraryWindowController* controller) : controller_(controller) {
    setAttribute(Qt::WA_QuitOnClose, false);
}

// A first close is handed to windowShouldClose(), which refuses it and queues the real one. That
// second close arrives with closingNow_ set, skips the question, saves the frame and is accepted.
// A window without a controller closes at once.
void LibraryWindow::closeEvent(QCloseEvent* event) {
    if (controller_ && !controller_->closingNow_ && !controller_->windowShouldClose()) {
        event->ignore();
        return;
    }
    if (controller_)
        controller_->saveFrame();
    event->accept();
}

bool LibraryWindow::event(QEvent* event) {
    const bool result = QMainWindow::event(event);
    // The base class has handled the request by now. Checking here lets the window's minimum
    // follow the content whenever its layout changes, for example when a pane appears or goes.
    if (event->type() == QEvent::LayoutRequest)
        fitMinimumToContent();
    return result;
}

void LibraryWindow::fitMinimumToContent() {
    // The height is fixed at the constant; only the width follows the content, and it does not
    // fall below minimumWidth.
    QSize minimum(LibraryWindowController::minimumWidth, LibraryWindowController::minimumHeight);
    if (QWidget* content = centralWidget())
        minimum.setWidth(std::max(minimum.width(), content->minimumSizeHint().width()));
    if (minimum != minimumSize())
        setMinimumSize(minimum); // a narrower window grows to it
}

void LibraryWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Placing the window while it is still hidden, as the constructor does, must not overwrite the
    // saved frame. Resizing keeps to the same rule.
    if (controller_ && isVisible())
        controller_->saveFrame();
}

void LibraryWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (controller_ && isVisible())
        controller_->saveFrame();
}

// The order matters: the window must exist before its content, its placement and buildMenus(),
// which fills the window's own menu bar. The content has no split view yet; configureDocument()
// sets that up once a store is known.
LibraryWindowController::LibraryWindowController() {
    actions_ = new LibraryActions(this);
    window_ = new LibraryWindow(this);
    window_->setMinimumSize(minimumWidth, minimumHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen an invalid QSize is passed, which firstWindowSize() takes as no limit.
    window_->resize(firstWindowSize(screen ? screen->availableGeometry().size() : QSize()));
    toolbar_ = new LibraryToolbar(this);
    // Until the content comes, the window shows the theme's background.
    auto* content = new LibraryContentController(window_);
    content_ = content;
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    window_->setCentralWidget(content);
    useUITheme<LvTheme>(content, [](QWidget* view, const LvTheme& theme) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, theme.library().backgroundBigSur);
        view->setPalette(palette);
    });
    // Placement goes from weak to strong: centred on the primary screen first, then replaced by
    // the saved geometry if there is one, and last shifted off any library window already at that
    // spot.
    if (screen) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    const QByteArray saved = QSettings().value(frameAutosaveName).toByteArray();
    if (!saved.isEmpty())
        window_->restoreGeometry(saved);
    // Cascade: a new window does not hide one at the same place.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        // A window at (100, 100) pushes a new one to (122, 122). The position is read again for
        // each window, so if the loop next meets one at (122, 122), the new window moves on to
        // (144, 144).
        if (other != window_ && qobject_cast<LibraryWindow*>(other) && other->isVisible() &&
            other->pos() == window_->pos())
            window_->move(window_->pos() + QPoint(22, 22));
    }
    buildMenus();
}

void LibraryWindowController::closeLaunchWindow() {
    if (auto* launch = SingletonWinControllerStorage::shared().find(typeid(LaunchWindowController)))
        launch->close();
}

// The controller owns the window. The content and the menus belong to the window and are destroyed
// with it.
LibraryWindowController::~LibraryWindowController() {
    delete window_.data();
}

LibraryDocument* LibraryWindowController::document() const {
    return document_;
}

// Null clears document_ and nothing else: configureDocument() returns at once, so the title, the
// store and the content stay as they were.
void LibraryWindowController::setDocument(LibraryDocument* document) {
    document_ = document;
    configureDocument(document);
}

// May run again for the same window: the title, the store and the toolbar are set each time, but
// the content is set up only while it has no split view. The title and file path come before the
// database check, so a document without a database still names its window.
void LibraryWindowController::configureDocument(LibraryDocument* document) {
    if (!document || !window_)
        return;
    window_->setWindowTitle(windowTitleForDocumentDisplayName(document->displayName()));
    window_->setWindowFilePath(document->fileURL());
    const auto db = document->database();
    if (!db) {
        AppLog::warn(QStringLiteral("The database is nil when configuring document!"));
        return;
    }
    auto store = db->store();
    if (!store)
        return;
    store_ = store;
    // The split view exists only after setUp(), so the toolbar can be connected to it only here.
    // The test also keeps a second call from connecting the signal twice.
    if (content_ && !content_->splitViewController()) {
        content_->setUp(store, actions_);
        if (toolbar_)
            connect(content_->splitViewController(), &ContentSplitViewController::sidebarWidthChanged,
                    toolbar_, &LibraryToolbar::setSidebarWidth);
    }
    if (toolbar_)
        toolbar_->configure(store);
    // Comes last because a waiting locate request needs store_, and its command should find the
    // content already set up.
    runPendingLocate();
}

void LibraryWindowController::showWindow() {
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// "Papers.lvlib" and "Papers.LVLIB" both become "Papers". A name that is nothing but the suffix is
// kept, so the title does not end up empty.
QString LibraryWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
    static const QString suffix = QStringLiteral(".lvlib");
    if (displayName.size() > suffix.size() && displayName.endsWith(suffix, Qt::CaseInsensitive))
        return displayName.left(displayName.size() - suffix.size());
    return displayName;
}

LibraryActions* LibraryWindowController::actionRegistry() const {
    return actions_;
}
// Takes 1200 x 760, cut to 80% of the available area and then raised to the minimum, which
// therefore wins on a small screen. For 1920 x 1080 the limit is 1536 x 864 and the size stays
// 1200 x 760; for 1280 x 800 it is cut to 1024 x 640 before the minimum is applied.
QSize LibraryWindowController::firstWindowSize(const QSize& available) {
    QSize size(1200, 760);
    if (available.isValid())
        size = size.boundedTo(available * 0.8);
    return size.expandedTo(QSize(minimumWidth, minimumHeight));
}

LibraryToolbar* LibraryWindowController::toolbar() const {
    return toolbar_;
}
LibraryContentController* LibraryWindowController::contentController() const {
    return content_;
}

// Searches the table by value. An action that is not in it gives an empty selector, for which
// validateUserInterfaceItem() returns its result as constructed, unless something is added before
// that test.
Selector LibraryWindowController::selectorOf(Action action) {
    for (auto it = ownActions().cbegin(); it != ownActions().cend(); ++it)
        if (it.value() == action)
            return it.key();
    return {};
}

// A hook shared by all library windows, installed by assigning to the returned reference.
// tryToPerform() calls it last, and while it is empty a command that nobody else took is reported
// as not done.
LibraryWindowController::ApplicationTarget& LibraryWindowController::applicationTarget() {
    static ApplicationTarget target;
    return target;
}

// Asked only when applicationTarget() is set as well, since without a target there would be
// nothing to carry out the command it enables.
LibraryWindowController::ApplicationValidator& LibraryWindowController::applicationValidator() {
    static ApplicationValidator validator;
    return validator;
}

// While this hook is empty, respondsTo() turns showPreference: down and validation disables it.
LibraryWindowController::PreferenceWindowFactory& LibraryWindowController::preferenceWindowFactory() {
    static PreferenceWindowFactory factory;
    return factory;
}

// Quick access also needs the window and a live store, which respondsTo() checks along with this
// hook.
LibraryWindowController::QuickAccessOpener& LibraryWindowController::quickAccessOpener() {
    static QuickAccessOpener opener;
    return opener;
}

// Finds the window by the object name that showPreference() gives it, among direct children only.
// The factory must therefore make it a direct child of window_; otherwise it is not found and the
// next request makes a second one.
QWidget* LibraryWindowController::preferenceWindow() const {
    return window_
               ? window_->findChild<QWidget*>(QStringLiteral("PreferenceWindow"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

// Asks as a menu item would, so that the answer also carries the title of the toggles and the
// check mark of the panel tabs.
LibraryWindowController::Validation LibraryWindowController::validateAction(Action action) const {
    UserInterfaceItem item;
    item.action = selectorOf(action);
    item.isMenuItem = true;
    return validateUserInterfaceItem(item);
}

// Goes straight to tryToPerform(): unlike dispatch(), it passes over the focused widgets and does
// not have the toolbar validate again.
void LibraryWindowController::perform(Action action) {
    tryToPerform(selectorOf(action));
}

// Tells whether the controller itself would take the action now. The answer for the five
// conditional selectors can change from call to call, so callers ask each time and do not keep it.
bool LibraryWindowController::respondsTo(const Selector& action) const {
    if (ownActions().contains(action))
        return true;
    if (action == showPreferenceAction)
        return bool(preferenceWindowFactory());
    if (action == openQuickAccessAction)
        return bool(quickAccessOpener()) && window_ && store_.lock() != nullptr;
    if (action == startFullTextSearchAction)
        return toolbar_ && toolbar_->searchField();
    // importAvailable() returns the hook by reference: its first use tests that one is installed,
    // and the second pair of parentheses in importAvailable()() calls it. A missing hook counts as
    // import not available.
    if (action == showImportPanelAction)
        return bool(importPanelFactory()) && importAvailable() && importAvailable()() &&
               store_.lock() != nullptr;
    if (action == performAddNoteAction)
        return bool(LibraryPanes::notesView()) && store_.lock() != nullptr;
    return false;
}

// Finds who would answer the item and asks them for its state. The focused parts are asked in the
// same order as in dispatch(): editor command, text field, then handler. Keep the two in step, or
// an item could be enabled by one responder and performed by another.
LibraryWindowController::Validation
LibraryWindowController::validateUserInterfaceItem(const UserInterfaceItem& item) const {
    const Payload& prefs = DevicePreference::shared().payload();
    // A control that is a QAction counts as a menu item even if the caller did not set the flag.
    const bool isMenuItem = item.isMenuItem || qobject_cast<QAction*>(item.control.data()) != nullptr;
    const auto found = ownActions().find(item.action);
    const std::optional<Action> own =
        found != ownActions().end() ? std::optional(found.value()) : std::nullopt;
    Validation v;
    // Only a menu item gets the changing title: with the sidebar showing it reads "Hide Sidebar",
    // otherwise "Show Sidebar". Any other control goes on to the tests below.
    if (own == Action::toggleSidebarCustom && isMenuItem) {
        v.title =
            localized(prefs.showSidebar ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
        return v;
    }
    if (own == Action::togglePanel && isMenuItem) {
        v.title = localized(prefs.showPanel ? QStringLiteral("Hide Panel") : QStringLiteral("Show Panel"));
        return v;
    }
    if (item.action.isEmpty())
        return v;
    if (item.action == showPreferenceAction) {
        // The store is required here as well, because showPreference() hands it to the factory and
        // does nothing without it.
        v.enabled = respondsTo(item.action) && store_.lock() != nullptr;
        return v;
    }
    // The four panel tabs. The mark goes to the one equal to the preference, but a control that is
    // not a menu item gets no mark from here. The tabs are disabled while the archive is selected;
    // without a store this test is skipped.
    if (own && tabOf(*own)) {
        if (isMenuItem || !item.control)
            v.checked = prefs.tablePanelTab == *tabOf(*own);
        if (auto store = store_.lock())
            v.enabled = store->documentView().value().select.kind != DocumentView::Select::Kind::archive;
        return v;
    }
    if (const QAction* command = focusedCommand(window_, item.action)) {
        v.enabled = command->isEnabled();
        if (command->isCheckable())
            v.checked = command->isChecked();
        return v;
    }
    QWidget* focus = window_ ? window_->focusWidget() : nullptr;
    ActionHandler* handler = focusedHandler(window_, item.action);
    // A focused text field answers the text commands before the handlers
    // around it, unless it handles the command itself.
    if (!handler || handler != dynamic_cast<ActionHandler*>(focus)) {
        // No value means that the text commands have no answer for this focus and action, so the
        // search goes on to the handler. A value of false ends it with the item disabled.
        if (const auto text = TextEditCommands::validate(focus, item.action)) {
            v.enabled = *text;
            return v;
        }
    }
    if (handler) {
        v.enabled = handler->validateAction(item.action);
        return v;
    }
    if (actions_ && actions_->canHandleAction(item.action)) {
        // Both checks must agree: the first sees only the selector, the second the whole item with
        // its tag and control.
        v.enabled = actions_->validateAction(item.action) && actions_->validateUserInterfaceItem(item);
        return v;
    }
    if (respondsTo(item.action))
        return v;
    // The application's own commands answer last.
    if (const auto& app = applicationValidator(); app && applicationTarget()) {
        // The validator may decline by returning no value, and the item then ends up disabled like
        // any command that nobody answers.
        if (const auto answer = app(item))
            return *answer;
    }
    v.enabled = false;
    return v;
}

// Sends the action to exactly one responder, the first that fits, and returns whether one took it.
// It does not validate: the menu items do that before calling, and other callers have to do it
// themselves if they need it.
bool LibraryWindowController::dispatch(const Selector& action, const ActionSender& sender) {
    bool done = false;
    QWidget* focus = window_ ? window_->focusWidget() : nullptr;
    ActionHandler* handler = focusedHandler(window_, action);
    if (QAction* command = focusedCommand(window_, action)) {
        command->trigger();
        done = true;
    } else if ((!handler || handler != dynamic_cast<ActionHandler*>(focus)) &&
               TextEditCommands::validate(focus, action)) {
        // The condition above asks whether validate() gave an answer, not whether the answer was
        // true. A text command that is known but disabled at the moment thus stays with the text
        // field and does not slip through to a handler around it.
        done = TextEditCommands::perform(focus, action);
    } else if (handler) {
        handler->performAction(action, sender);
        done = true;
    } else {
        done = tryToPerform(action, sender);
    }
    // The command may have changed what the toolbar shows, so it is validated again whichever
    // route was taken, and also when none was.
    if (toolbar_)
        toolbar_->setNeedsValidation();
    return done;
}

// Performs without regard to the focus. True means that the action was taken, not that it worked:
// showPreference:, for one, is accepted without a store and then does nothing. A conditional
// action whose needs are not met falls through to LibraryActions and the application's target.
bool LibraryWindowController::tryToPerform(const Selector& action, const ActionSender& sender) {
    if (respondsTo(action)) {
        auto& prefs = DevicePreference::shared();
        if (action == showPreferenceAction) {
            showPreference();
            return true;
        }
        if (action == startFullTextSearchAction) {
            startFullTextSearch();
            return true;
        }
        if (action == openQuickAccessAction) {
            quickAccessOpener()(this);
            return true;
        }
        if (action == showImportPanelAction) {
            showImportPanel();
            return true;
        }
        if (action == performAddNoteAction) {
            performAddNote();
            return true;
        }
        // Only selectors from the table may get this far. For any other, value() would return a
        // default-constructed Action and the wrong case could run, so a new conditional selector
        // needs its own branch above.
        switch (ownActions().value(action)) {
        case Action::toggleSidebarCustom:
            prefs.setBool(!prefs.payload().showSidebar, &Payload::showSidebar);
            return true;
        case Action::togglePanel:
            prefs.setBool(!prefs.payload().showPanel, &Payload::showPanel);
            return true;
        case Action::openOverviewPanel:
        case Action::openDetailPanel:
        case Action::openNotePanel:
        case Action::openPdfPanel:
            // Choosing a tab also opens a hidden panel. Both fields are set before
            // sendDidChange(), so whoever it notifies sees the new tab and the open panel
            // together.
            prefs.mutablePayload().tablePanelTab = *tabOf(ownActions().value(action));
            prefs.mutablePayload().showPanel = true;
            prefs.sendDidChange();
            return true;
        case Action::newWindowForTab:
            newWindowForTab();
            return true;
        // Goes through closeEvent() like a click on the close button, so editing in progress is
        // ended first.
        case Action::performClose:
            if (window_)
                window_->close();
            return true;
        }
    }
    if (actions_ && actions_->canHandleAction(action)) {
        actions_->handleAction(action, sender);
        return true;
    }
    if (const auto& target = applicationTarget())
        return target(action, sender);
    return false;
}

// Keeps one preference window for each library window: an existing one is brought to the front,
// even if it had been hidden. The factory may return null, and then nothing is shown.
void LibraryWindowController::showPreference() {
    if (QWidget* existing = preferenceWindow()) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return;
    }
    auto store = store_.lock();
    const auto& factory = preferenceWindowFactory();
    if (!store || !factory || !window_)
        return;
    QWidget* made = factory(store, window_);
    if (!made)
        return;
    made->setObjectName(QStringLiteral("PreferenceWindow"));
    made->show();
    made->raise();
    made->activateWindow();
}

// Works in two steps: the document view is switched to the notes, and only when that has been
// delivered on the main queue is addNote: performed. If the switch fails, the error is logged and
// no note is added.
void LibraryWindowController::performAddNote() {
    const auto store = store_.lock();
    if (!store || !LibraryPanes::notesView())
        return;
    // The result arrives later, when the controller may be gone; the guarded pointer is then null
    // and the callback does nothing more.
    QPointer<LibraryWindowController> weak(this);
    oneshotSink(store->setDocumentViewSelect(DocumentView::Select::notes(QString()))
                    .receiveOn(dispatch::DispatchQueue::main()),
                [weak](const std::optional<Void>&, const std::optional<AnyError>& error) {
                    if (error) {
                        AppLog::error(QStringLiteral("[LibraryWindow] Add note failed: ") +
                                      error->description());
                        return;
                    }
                    // The list answers once it is on screen: addNote: waits for it.
                    if (weak && weak->window_)
                        weak->tryToPerform("addNote:");
                });
}

void LibraryWindowController::startFullTextSearch() {
    if (toolbar_)
        toolbar_->focusSearchField();
}

void LibraryWindowController::newWindowForTab() {
    QStringList openURLs;
    for (auto* doc : DocumentController::shared().documents())
        openURLs << doc->fileURL();
    QPointer<LibraryWindowController> weak(this);
    takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
        openLibrary(std::nullopt, window_, true),
        [weak, openURLs](LibraryDocument* const* doc, const Error* error) {
            // The error is tested first, since doc is read only after a success. A null document,
            // one without a window controller, or a window closed in the meantime ends the request
            // quietly.
            if (error) {
                AppLog::error(QStringLiteral("newWindowForTab error: ") + error->localizedDescription());
                return;
            }
            if (!weak || !weak->window_ || !*doc || !(*doc)->windowController())
                return;
            // Qt has no window tabs: the library has a window of its own,
            // brought to the front whether it was open before or not.
            (*doc)->windowController()->showWindow();
        });
}

// Makes a menu item that stands for a selector. The selector and the tag are stored on the item,
// because applyValidation() builds its question from the item alone. The tag tells apart items
// that share a selector, such as the three performFind: items with tags 1, 2 and 3.
QAction* LibraryWindowController::addMenuAction(QMenu* menu, const QString& title, const Selector& action,
                                                const QKeySequence& keys, bool checkable, int tag) {
    auto* item = menu->addAction(title);
    item->setProperty(selectorProperty, action);
    item->setProperty("lvTag", tag);
    item->setShortcut(keys);
    // Qt flips the mark of a checkable item when it is triggered. Where validation supplies a
    // mark, applyValidation() restores the true one the next time the menu opens.
    item->setCheckable(checkable);
    connect(item, &QAction::triggered, this, [this, item, action] {
        // A shortcut performs without the menu opening: validate first.
        UserInterfaceItem ui{action, item->property("lvTag").toInt(), item->data(), item, true};
        if (!validateUserInterfaceItem(ui).enabled)
            return;
        dispatch(action, ActionSender(item));
    });
    return item;
}

void LibraryWindowController::buildMenus() {
    auto* bar = window_->menuBar();
    QMenu* file = bar->addMenu(localized(QStringLiteral("menu.file")));
    // Open, Quit and Customize Toolbar are connected directly and carry no selector, so validation
    // passes them over and does not disable them.
    auto* open = file->addAction(localized(QStringLiteral("menu.open")));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [] {
        takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
            openLibrary(std::nullopt, nullptr, true), [](LibraryDocument* const*, const Error*) {});
    });
    addMenuAction(file, localized(QStringLiteral("menu.newLibrary")), "newLibrary:");
    addMenuAction(file, localized(QStringLiteral("menu.newWindowForTab")), "newWindowForTab:");
    file->addSeparator();
    addMenuAction(file, localized(QStringLiteral("menu.showImportPanel")), "showImportPanel:");
    addMenuAction(file, localized(QStringLiteral("menu.addItem")), "addItem:");
    addMenuAction(file, localized(QStringLiteral("menu.performAddNote")), "performAddNote:");
    addMenuAction(file, localized(QStringLiteral("noteEditor.menu.saveNote")),
                  "saveNote:", QKeySequence::Save);
    file->addSeparator();
    // Export As (tag 1004) and Copy As (tag 1003) get their format submenus
    // from the item commands when their menu opens.
    addMenuAction(file, localized(QStringLiteral("menu.exportAs")), "exportSelectedItems:", {}, false, 1004);
    addMenuAction(file, localized(QStringLiteral("menu.share")), "shareSelectedItems:");
    addMenuAction(file, localized(QStringLiteral("menu.exportLogs")), "exportLogs:");
    file->addSeparator();
    addMenuAction(file, localized(QStringLiteral("menu.closeWindow")),
                  "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W));
    addMenuAction(file, localized(QStringLiteral("menu.preferences")), showPreferenceAction,
                  QKeySequence(Qt::CTRL | Qt::Key_Comma));
    auto* quit = file->addAction(localized(QStringLiteral("menu.quit")));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [] { AppHooks::requestQuit(); });

    QMenu* view = bar->addMenu(localized(QStringLiteral("menu.view")));
    // This title and the next are only starting values; validation replaces them according to the
    // preferences each time the menu opens.
    addMenuAction(view, localized(QStringLiteral("Hide Sidebar")), "toggleSidebarCustom:");
    addMenuAction(view, localized(QStringLiteral("Hide Panel")), "togglePanel:");
    view->addSeparator();
    // The panel items are checkable so that validation can mark the current tab; there is no
    // QActionGroup to keep the marks exclusive.
    addMenuAction(view, localized(QStringLiteral("menu.openOverviewPanel")), "openOverviewPanel:", {}, true);
    addMenuAction(view, localized(QStringLiteral("menu.openDetailPanel")), "openDetailPanel:", {}, true);
    addMenuAction(view, localized(QStringLiteral("menu.openNotePanel")), "openNotePanel:", {}, true);
    addMenuAction(view, localized(QStringLiteral("menu.openPdfPanel")), "openPdfPanel:", {}, true);
    view->addSeparator();
    // Ctrl+Shift+O: the "open quickly" key of the platform's own programs, with Ctrl for Command.
    addMenuAction(view, localized(QStringLiteral("menu.openQuickAccess")),
                  "openQuickAccess:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    addMenuAction(view, localized(QStringLiteral("menu.startFullTextSearch")), startFullTextSearchAction,
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    view->addSeparator();
    addMenuAction(view, localized(QStringLiteral("Show Keyword List")), "toggleKeywordList:");
    addMenuAction(view, localized(QStringLiteral("Show Table Filter")), "toggleFilterBar:");
    addMenuAction(view, localized(QStringLiteral("Show Asset Preview")), "toggleFilePreview:");
    view->addSeparator();
    // The file preview's commands, answered by the previewer shown.
    addMenuAction(view, localized(QStringLiteral("menu.zoomIn")), "zoomIn:", QKeySequence::ZoomIn);
    addMenuAction(view, localized(QStringLiteral("menu.zoomOut")), "zoomOut:", QKeySequence::ZoomOut);
    addMenuAction(view, localized(QStringLiteral("menu.zoomToActualSize")), "zoomToActualSize:");
    addMenuAction(view, localized(QStringLiteral("menu.zoomToFit")), "zoomToFit:");
    addMenuAction(view, localized(QStringLiteral("menu.togglePreviewSidebar")), "togglePreviewSidebar:", {},
                  true, 1005);
    addMenuAction(view, localized(QStringLiteral("menu.editPreview")), "editPreview:", {}, true);
    view->addSeparator();
    auto* customize = view->addAction(localized(QStringLiteral("Customize Toolbar…")));
    customize->setObjectName(QStringLiteral("customizeToolbar"));
    connect(customize, &QAction::triggered, this, [this] {
        if (toolbar_)
            toolbar_->runCustomizationPalette();
    });
    QMenu* appearance = view->addMenu(localized(QStringLiteral("menu.appearance")));
    addMenuAction(appearance, localized(QStringLiteral("menu.setThemeLight")), "setThemeLight:", {}, true);
    addMenuAction(appearance, localized(QStringLiteral("menu.setThemeDark")), "setThemeDark:", {}, true);
    addMenuAction(appearance, localized(QStringLiteral("menu.setThemeAuto")), "setThemeAuto:", {}, true);

    QMenu* edit = bar->addMenu(localized(QStringLiteral("menu.edit")));
    // The focused view's own commands (the item table's selected rows).
    // The text fields take these keys themselves: the menu shows them
    // without taking them, so that the table and the reader keep theirs.
    const auto shown = [&](const QString& key, QKeySequence::StandardKey keys) {
        // Qt menus draw the text after a tab in the shortcut column, so "Undo", a tab and "Ctrl+Z"
        // looks like a shortcut without registering one.
        return localized(key) + u'\t' + QKeySequence(keys).toString(QKeySequence::NativeText);
    };
    addMenuAction(edit, shown(QStringLiteral("menu.undo"), QKeySequence::Undo), "undo:");
    addMenuAction(edit, shown(QStringLiteral("menu.redo"), QKeySequence::Redo), "redo:");
    edit->addSeparator();
    addMenuAction(edit, shown(QStringLiteral("menu.cut"), QKeySequence::Cut), "cut:");
    // Unlike cut and paste, copy registers its key. The trigger passes through dispatch(), which
    // offers it to a focused text field before a handler around that field.
    addMenuAction(edit, localized(QStringLiteral("menu.copy")), "copy:", QKeySequence::Copy);
    addMenuAction(edit, shown(QStringLiteral("menu.paste"), QKeySequence::Paste), "paste:");
    addMenuAction(edit, shown(QStringLiteral("menu.selectAll"), QKeySequence::SelectAll), "selectAll:");
    addMenuAction(edit, localized(QStringLiteral("menu.copyCiteKey")), "copyCiteKey:");
    addMenuAction(edit, localized(QStringLiteral("menu.delete")), "delete:", QKeySequence::Delete);
    edit->addSeparator();
    // Find in the focused view (the PDF reader), by tag: show, next, previous.
    addMenuAction(edit, localized(QStringLiteral("menu.find")),
                  "performFind:", QKeySequence(Qt::CTRL | Qt::Key_F), false, 1);
    addMenuAction(edit, localized(QStringLiteral("menu.findNext")),
                  "performFind:", QKeySequence(Qt::CTRL | Qt::Key_G), false, 2);
    addMenuAction(edit, localized(QStringLiteral("menu.findPrevious")),
                  "performFind:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), false, 3);
    edit->addSeparator();
    addMenuAction(edit, localized(QStringLiteral("menu.copyAs")), "copySelectedItems:", {}, false, 1003);
    addMenuAction(edit, localized(QStringLiteral("menu.copyMenu")),
                  "showCopySelectedItemsMenu:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addMenuAction(edit, localized(QStringLiteral("menu.exportMenu")),
                  "showExportSelectedItemsMenu:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    edit->addSeparator();
    // The query editor's panel answers these while it is shown.
    addMenuAction(edit, localized(QStringLiteral("menu.performAdvSearch")),
                  "performAdvSearch:", QKeySequence(Qt::CTRL | Qt::Key_Return));
    addMenuAction(edit, localized(QStringLiteral("menu.saveAdvSearch")), "saveAdvSearch:");

    // The note editor's commands, enabled while an editor has the focus; the
    // editor takes their keys itself, the menu shows them.
    QMenu* format = bar->addMenu(localized(QStringLiteral("menu.format")));
    format->setObjectName(QStringLiteral("formatMenu"));
    // One entry for each command in the table. A command named editorInsertBold gets the title key
    // noteEditor.command.editorInsertBold and the selector editorInsertBold:, which
    // focusedCommand() turns back into the name to find the editor's own action.
    for (const NoteEditorCommand& command : noteEditorCommands) {
        if (command.separatorBefore)
            format->addSeparator();
        const QString name = QString::fromLatin1(command.name);
        QString title = localized(QStringLiteral("noteEditor.command.") + name);
        // Tests the first character, so an empty string means no shortcut and adds no tab. The
        // pointer itself must not be null.
        if (*command.shortcut)
            title += u'\t' +
                     QKeySequence(QString::fromLatin1(command.shortcut)).toString(QKeySequence::NativeText);
        QAction* entry = addMenuAction(format, title, name.toLatin1() + ':', {},
                                       name == QStringLiteral("toggleEditorToolbar"));
        // The prefix keeps this entry's object name different from that of the editor's own
        // action, which focusedCommand() looks up by the plain name.
        entry->setObjectName(QStringLiteral("format.") + name);
    }

    QMenu* itemMenu = bar->addMenu(localized(QStringLiteral("menu.item")));
    addMenuAction(itemMenu, localized(QStringLiteral("menu.toggleRead")),
                  "toggleReadForSelectedItems:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), true);
    addMenuAction(itemMenu, localized(QStringLiteral("menu.toggleFlag")),
                  "toggleFlagForSelectedItems:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), true);
    QMenu* rate = itemMenu->addMenu(localized(QStringLiteral("menu.rate")));
    // Six items, 0 to 5. For n = 3 the title key is menu.rate3, the selector rateSelectedItems3:
    // and the key Ctrl+3; the digit keys have consecutive codes, so adding n to Key_0 gives the
    // right one.
    for (int n = 0; n <= 5; ++n)
        addMenuAction(rate, localized(QStringLiteral("menu.rate%1").arg(n)),
                      Selector("rateSelectedItems") + QByteArray::number(n) + ':',
                      QKeySequence(Qt::CTRL | (Qt::Key_0 + n)));
    itemMenu->addSeparator();
    addMenuAction(itemMenu, localized(QStringLiteral("menu.reveal")), "revealSelectedItems:");
    addMenuAction(itemMenu, localized(QStringLiteral("menu.archive")), "archiveSelectedItems:");

    QMenu* help = bar->addMenu(localized(QStringLiteral("menu.help")));
    // Each word serves twice: visitWebsite gives the title key menu.visitWebsite and the selector
    // visitWebsite:.
    for (const char* key :
         {"visitWebsite", "viewChangeLogs", "viewUserManual", "customerService", "contactViaEmail"})
        addMenuAction(help, localized(QStringLiteral("menu.") + QString::fromLatin1(key)),
                      QByteArray(key) + ':');
    addMenuAction(help, localized(QStringLiteral("menu.checkForUpdates")), "checkForUpdates:", {}, false,
                  hiddenMenuItemTag);

    // Runs after the last item is added, since it works on the menus as they stand at this moment.
    hideTaggedMenuItems(bar);

    // A disabled item's shortcut never fires, so items are disabled only while
    // their menu shows; a shortcut is validated when it fires.
    for (QMenu* menu : {file, view, appearance, edit, format, itemMenu, rate, help}) {
        // The submenus appearance and rate are in the list too, because applyValidation() looks
        // only at a menu's own actions and does not descend. A new menu has to be added here, or
        // its items are not validated when it opens.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { applyValidation(menu); });
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            for (QAction* item : menu->actions())
                if (item->property(selectorProperty).isValid())
                    item->setEnabled(true);
        });
    }
}

// Brings the items of one menu up to date just before it shows. It asks the same question as the
// trigger does, so what the menu shows and what a click does agree.
void LibraryWindowController::applyValidation(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        const QVariant raw = item->property(selectorProperty);
        if (!raw.isValid())
            continue;
        const Validation v = validateUserInterfaceItem(
            {raw.toByteArray(), item->property("lvTag").toInt(), item->data(), item, true});
        item->setEnabled(v.enabled);
        // The title and the mark are optional: when validation gives none, the item keeps what it
        // has.
        if (v.title)
            item->setText(*v.title);
        if (v.checked)
            item->setChecked(*v.checked);
    }
}

// Always answers no. It ends editing and queues closeWithChildWindows(), so that the present close
// event can return and what the editors do on losing the focus comes first. Several close requests
// in a row may queue several calls; closingNow_ stops the later ones.
bool LibraryWindowController::windowShouldClose() {
    AppLog::info(QStringLiteral("[LibraryWindow] shouldClose, isClosing: ") +
                 (isClosing_ ? QStringLiteral("true") : QStringLiteral("false")));
    isClosing_ = true;
    // Ends editing in progress; editors commit as they lose focus, finally.
    if (window_) {
        // Set before clearFocus(), so that an editor that reads it while losing the focus already
        // finds the window closing.
        window_->setProperty(windowClosingProperty, true);
        if (QWidget* focus = window_->focusWidget())
            focus->clearFocus();
    }
    QPointer<LibraryWindowController> weak(this);
    dispatch::DispatchQueue::main().async([weak] {
        if (weak)
            weak->closeWithChildWindows();
    });
    return false;
}

// The second pass of closing. The child windows go first, then the library window, then the
// document, and the application hears of it last.
void LibraryWindowController::closeWithChildWindows() {
    if (!window_ || closingNow_)
        return;
    // The store did not come in time for this locate request. It is dropped with a warning, so
    // that it cannot run in a window that is going away.
    if (pendingLocate_) {
        AppLog::warn(QStringLiteral("[LibraryWindowController] Window closed before locating document: ") +
                     pendingLocate_->first);
        pendingLocate_.reset();
    }
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible())
            child->close();
    // Must be set before close(): closeEvent() would otherwise refuse again and queue another
    // round without end.
    closingNow_ = true;
    window_->close();
    if (document_)
        document_->close();
    // Queued, so that the hook runs after this close has unwound. It captures nothing and so does
    // not depend on the controller still being alive.
    dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
}

// Closes without the first pass: with closingNow_ set, closeEvent() accepts at once, and the
// document is not closed from here. The hook is queued only for a visible window, so a call made
// after closeWithChildWindows() has closed it does not report the closing twice.
void LibraryWindowController::closeWindowForDocument() {
    closingNow_ = true;
    if (window_ && window_->isVisible()) {
        window_->close();
        dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
    }
}

LibraryWindowController::SharePackageWriter& LibraryWindowController::sharePackageWriter() {
    static SharePackageWriter writer;
    return writer;
}

// Asks for a target file and then writes the items there. Nothing happens without a store, a
// window, a writer or at least one item.
void LibraryWindowController::exportSharePackage(const QStringList& items) {
    auto store = store_.lock();
    const auto& writer = sharePackageWriter();
    if (!store || !window_ || !writer || items.isEmpty())
        return;
    QPointer<LibraryWindowController> weak(this);
    // Held weakly, so that a save dialog left open does not keep the store alive.
    std::weak_ptr<LvDbStore> weakStore = store;
    Workspace::shared().chooseSaveFile(
        window_, QStringLiteral("SharePackage"), QStringLiteral("lvsp"),
        [weak, weakStore, items](const std::optional<QString>& path) {
            // Store and writer are looked up again, because either may have gone while the dialog
            // was open. Without a chosen path nothing is written.
            auto store = weakStore.lock();
            const auto& writer = sharePackageWriter();
            if (!path || !store || !writer)
                return;
            const QString target = *path;
            // Only a written package is shown; a failure says so on the window.
            oneshotSink(
                writer(store, items, target).receiveOn(dispatch::DispatchQueue::main()),
                [weak, target](const std::optional<Void>& done, const std::optional<AnyError>& error) {
                    if (done) {
                        if (Workspace::shared().revealFiles)
                            Workspace::shared().revealFiles({target});
                        return;
                    }
                    // Also reached when the writer finishes with neither a value nor an error; the
                    // text is then empty, but the failure is still logged and shown. The log entry
                    // does not need the window, the alert does.
                    const QString text = error ? error->description() : QString();
                    AppLog::error(QStringLiteral("[LibraryWindow] Failed to share items: ") + text);
                    if (weak && weak->window_)
                        showAlert(weak->window_, localizedString(QStringLiteral("share.error.title")), text);
                });
        });
}

LibraryWindowController::ImportPanelFactory& LibraryWindowController::importPanelFactory() {
    static ImportPanelFactory factory;
    return factory;
}

std::function<bool()>& LibraryWindowController::importAvailable() {
    static std::function<bool()> available;
    return available;
}

QDialog* LibraryWindowController::importPanel() const {
    return importPanel_;
}

// Opens the panel with no files given. A request made while a panel is already open is ignored, so
// there is at most one for each library window.
void LibraryWindowController::showImportPanel() {
    auto store = store_.lock();
    const auto& factory = importPanelFactory();
    if (!store || !factory || importPanel_ || !window_ || !respondsTo("showImportPanel:"))
        return;
    importPanel_ = factory(store, {}, 0, true, window_);
    presentImportPanel();
}

bool LibraryWindowController::importFiles(const QStringList& files, int operation) {
    auto store = store_.lock();
    const auto& factory = importPanelFactory();
    // A batch arriving while a sheet is open would meet no drop zone: refuse
    // it, so that its source knows the files were not taken.
    if (!store || !factory || importPanel_ || !window_ || !respondsTo("showImportPanel:"))
        return false;
    importPanel_ = factory(store, files, operation, false, window_);
    presentImportPanel();
    // The factory may return null, in which case presentImportPanel() does nothing and the answer
    // here is false: true is returned only while a panel holds the files.
    return importPanel_ != nullptr;
}

// Shared by both ways of opening the panel. open() returns at once, so the outcome is handled in
// the finished signal and not after the call.
void LibraryWindowController::presentImportPanel() {
    if (!importPanel_)
        return;
    QDialog* panel = importPanel_;
    // The panel deletes itself when closed, so the controller must not delete it as well.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QDialog::finished, this, [this, panel] {
        // Clears the member only if it still refers to this panel. Once it is null, the next
        // import is accepted again.
        if (importPanel_ == panel)
            importPanel_ = nullptr;
        if (toolbar_)
            toolbar_->setNeedsValidation();
    });
    panel->setWindowModality(Qt::WindowModal);
    panel->open();
    if (toolbar_)
        toolbar_->setNeedsValidation();
}

bool LibraryWindowController::showDocument(const QString& id) {
    return locateDocument(id, false);
}

bool LibraryWindowController::showDocumentFromSpotlight(const QString& id) {
    return locateDocument(id, true);
}

// Called when a store has been set. The request is copied out and cleared before it runs, because
// locateDocument() stores it anew if the store is gone again, and a later reset would wipe that.
void LibraryWindowController::runPendingLocate() {
    if (!pendingLocate_ || !store_.lock())
        return;
    const auto [id, fromSpotlight] = *pendingLocate_;
    pendingLocate_.reset();
    locateDocument(id, fromSpotlight);
}

// Looks up what kind of document the id names and performs locateNote: or locateItem: for it.
// False means that the id is unknown, is of another kind, or names an asset that cannot be found.
bool LibraryWindowController::locateDocument(const QString& id, bool fromSpotlight) {
    auto store = store_.lock();
    // There is room for one waiting request, so a later one replaces an earlier one.
    if (!store) {
        AppLog::warn(
            fromSpotlight
                ? QStringLiteral("[LibraryWindowController] Store is not ready accessing from spotlight")
                : QStringLiteral("[LibraryWindowController] Store is not ready when locating document: ") +
                      id);
        // Answered true (a false answer makes a search result remove a valid
        // entry); the request runs once the store is there.
        pendingLocate_ = std::make_pair(id, fromSpotlight);
        return true;
    }
    const auto kind = store->documentType(id);
    if (!kind)
        return false;
    const auto prefs = store->userPreference().value();
    // A note is complete here: the Spotlight preferences below apply to items and assets only.
    if (*kind == DbDocTypeConst::tpNote) {
        auto request = std::make_shared<LibraryActions::NoteActionRequest>();
        request->noteID = id;
        tryToPerform("locateNote:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
        return true;
    }
    auto request = std::make_shared<LibraryActions::LocateItemRequest>();
    // An asset is located through the item it belongs to, with its own id passed along so that the
    // asset is shown too.
    if (*kind == DbDocTypeConst::tpAsset) {
        const auto asset = ops::asset(*store, id);
        if (!asset)
            return false;
        request->itemID = asset->itemID;
        request->showAssetByID = id;
        // Opens the file in another application only if the request came from Spotlight, the
        // preference asks for it, the file is local and the hook is installed. The item is located
        // in the library either way.
        if (fromSpotlight && prefs && prefs->spotlightOpenDefaultApp() && asset->fileURL.isLocalFile() &&
            Workspace::shared().openFile)
            Workspace::shared().openFile(asset->fileURL.toLocalFile());
    } else if (*kind == DbDocTypeConst::tpItem) {
        request->itemID = id;
    } else {
        return false;
    }
    if (fromSpotlight) {
        // The preferences may be null, which counts as the option being off.
        request->forceShowAsset = prefs && prefs->spotlightShowAssetPreview();
        // The item id is filled in by now for both kinds, so an asset copies the cite key of its
        // item.
        if (prefs && prefs->spotlightCopyCiteKey()) {
            // Made by a job on the library's write lane, after the writes
            // asked for before it; only the clipboard is set here.
            oneshotSink(
                ops::citeKeys(store, {request->itemID}).receiveOn(dispatch::DispatchQueue::main()),
                [](const std::optional<QList<ops::ItemCiteKey>>& keys, const std::optional<AnyError>& error) {
                    if (error) {
                        AppLog::error(QStringLiteral("[LibraryWindowController] Failed to copy citekey: ") +
                                      error->description());
                        return;
                    }
                    // With no key the clipboard keeps what it had, since it is cleared only after
                    // this test.
                    if (!keys || keys->isEmpty())
                        return;
                    QGuiApplication::clipboard()->clear();
                    QGuiApplication::clipboard()->setText(keys->front().key.description());
                });
        }
    }
    if (window_)
        tryToPerform("locateItem:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    return true;
}

// Library windows share one settings key, so the last one moved, resized or closed decides where
// the next one opens. saveGeometry() also records a maximized or full-screen state, which
// restoreGeometry() in the constructor brings back.
void LibraryWindowController::saveFrame() {
    if (window_)
        QSettings().setValue(frameAutosaveName, window_->saveGeometry());
}

} // namespace lv
