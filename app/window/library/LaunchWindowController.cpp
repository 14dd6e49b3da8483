/*
 * Builds the launch window and redraws it from the store. Clicks and shortcuts go to the store,
 * whose changes come back through the subscription to render(), which brings the list, the empty
 * text, the loading cover and the enabled state in line with the data. A theme change takes the
 * same path after emptying the list. The window's frame is saved to the settings as it moves,
 * resizes or closes, and read back in the constructor.
 */
#include "app/window/library/LaunchWindowController.h"

#include "app/component/declarative/UtilWindowButton.h"
#include "app/component/declarative/UtilWindowLoading.h"
#include "app/themes/LvTheme.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/window/library/LaunchStore.h"
#include "lib/prefs/UIThemeUser.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace lv {

namespace {

// One recent library: its name, and its folder shortened in the middle.
class RecentItem final : public QWidget {
public:
    // For /home/a/My.Books.lib the name is "My.Books", since only the last suffix is dropped, and
    // the folder is /home/a. The folder label stays empty until the first resize gives it a width.
    RecentItem(const QString& url, bool isDark) {
        const QFileInfo info(url);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 8, 6, 8);
        layout->setSpacing(4);
        name_ = new QLabel(info.completeBaseName(), this);
        folder_ = new QLabel(this);
        folderText_ = info.path();
        // Style sheets: the list would otherwise give the rows its own text colour.
        name_->setStyleSheet(isDark ? QStringLiteral("color: rgb(235, 240, 246);")
                                    : QStringLiteral("color: rgb(75, 75, 75);"));
        folder_->setStyleSheet(QStringLiteral("color: rgb(119, 119, 119);"));
        layout->addWidget(name_);
        layout->addWidget(folder_);
        // A label's minimum width otherwise follows its text, so a long folder would keep the row
        // from narrowing again and the text from being shortened further.
        folder_->setMinimumWidth(1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Shortened from the full text each time, so widening the row brings back what was cut.
        folder_->setText(folder_->fontMetrics().elidedText(folderText_, Qt::ElideMiddle, folder_->width()));
    }

private:
    QLabel* name_;
    QLabel* folder_;
    QString folderText_;
};

} // namespace

LaunchWindowController::LaunchWindowController() : store_(LaunchStore::make()) {
    setWindowTitle(QStringLiteral("Lorvane"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Closing this window does not count towards Qt's quitting after the last window; closeEvent()
    // tells the application through AppHooks instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(300, 400);
    setMaximumSize(380, 640);
    resize(300, 400);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(localized(QStringLiteral("launch.recents")), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setContentsMargins(20, 10, 20, 10);
    layout->addWidget(title);

    empty_ = new QLabel(localized(QStringLiteral("launch.empty")), this);
    empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    empty_->setContentsMargins(20, 0, 20, 0);
    QPalette grey = empty_->palette();
    grey.setColor(QPalette::WindowText, QColor(119, 119, 119));
    empty_->setPalette(grey);
    layout->addWidget(empty_, 1);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    // The rows lie on the window's background; the row under the mouse alone
    // gets the hover look.
    list_->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; margin-left: 14px; margin-right: 14px; }"
        "QListWidget::item { border: 1px solid transparent; }"
        "QListWidget::item:hover { background: palette(midlight); border: 1px solid palette(mid); }"));
    layout->addWidget(list_, 1);
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { clickRecent(list_->row(item)); });

    auto* buttons = new QVBoxLayout();
    buttons_ = buttons;
    // The light buttons keep side margins of their own; the dark ones have none.
    buttons->setContentsMargins(0, 16, 0, 16);
    buttons->setSpacing(16);
    openButton_ = new UtilWindowButton(
        localized(QStringLiteral("launch.openLib")), [this] { clickOpenLibrary(); }, this);
    newButton_ = new UtilWindowButton(
        localized(QStringLiteral("launch.newLib")), [this] { clickNewLibrary(); }, this);
    openButton_->setObjectName(QStringLiteral("openLibrary"));
    newButton_->setObjectName(QStringLiteral("newLibrary"));
    buttons->addWidget(openButton_);
    buttons->addWidget(newButton_);
    layout->addLayout(buttons);
    // Over the whole window while a library opens.
    loading_ = new UtilWindowLoading(this);

    // The centred position is the default for a first run. It has to come before the restore
    // below, which replaces it when a frame was saved.
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    const QByteArray saved = QSettings().value(frameAutosaveName).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);

    // The menu's keys, for the window that has no menu bar.
    auto addKey = [this](const QKeySequence& keys, std::function<void()> run) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, run);
        addAction(action);
    };
    addKey(QKeySequence::Open, [this] { clickOpenLibrary(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Q), [] { AppHooks::requestQuit(); });

    // The callback touches the list, the button layout and, through render(), the other widgets,
    // so it is registered after all of them exist. Within it, isDark_ is set before render()
    // because new rows take their colours from it; clearing the list makes render() see a
    // difference and build them again.
    useUITheme<LvTheme>(this, [](LaunchWindowController* window, const LvTheme& theme) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, theme.util().bg);
        palette.setColor(QPalette::WindowText, theme.util().fg);
        window->setPalette(palette);
        window->isDark_ = theme.isDarkTheme();
        window->buttons_->setContentsMargins(window->isDark_ ? 16 : 0, 16, window->isDark_ ? 16 : 0, 16);
        window->list_->clear(); // rows take the new name colour
        window->render();
    });

    // The subscription covers later changes; the call after it draws the state the store already
    // has.
    storeSub_ = store_->defaultModule().didChange().sink([this](const Void&) { render(); });
    render();
}

LaunchWindowController::~LaunchWindowController() = default;

bool LaunchWindowController::isShowingLoading() const {
    return loading_->loading();
}

void LaunchWindowController::render() {
    const LaunchData data = store_->value();
    // A failure is shown once and consumed; a cancelled panel shows nothing.
    if (auto error = data.opening.error()) {
        // Consuming the error changes the module, which can call render() again from here; that
        // pass finds no error, so the alert is not repeated. The error stays readable below
        // because data is a copy taken earlier.
        store_->defaultModule().update([](LaunchData& d) { d.opening.consumeError(); });
        const auto* code = error->as<FailableError>();
        if (!code || *code != FailableError::cancelledByUser) {
            QPointer<LaunchWindowController> weak(this);
            const Error shown = *error;
            // Posted to the main queue so that the alert does not open in the middle of a render.
            // The window may be deleted before the block runs, and the QPointer is then null.
            dispatch::DispatchQueue::main().async([weak, shown] {
                showErrorAlert(weak, localized(QStringLiteral("open.error.title")), shown);
            });
        }
    }
    // Rows are rebuilt only when the paths or their order differ, so other changes, such as the
    // loading state, leave the list as it is. The count is compared first, which keeps the index
    // into the recents within range: 3 rows against 2 recents never reaches the loop.
    if (list_->count() != static_cast<int>(data.recents.size()) || [&] {
            for (int i = 0; i < list_->count(); ++i)
                if (list_->item(i)->data(Qt::UserRole).toString() != data.recents[i].url)
                    return true;
            return false;
        }()) {
        list_->clear();
        for (const auto& recent : data.recents) {
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, recent.url);
            auto* row = new RecentItem(recent.url, isDark_);
            // A list item does not take its height from the widget set on it, so the row's own
            // hint is passed on.
            item->setSizeHint(row->sizeHint());
            list_->setItemWidget(item, row);
        }
    }
    const bool emptyList = data.recents.empty();
    empty_->setVisible(emptyList);
    list_->setVisible(!emptyList);
    const bool busy = data.opening.isLoading();
    loading_->setLoading(busy);
    list_->setEnabled(!busy);
    openButton_->setEnabled(!busy);
    newButton_->setEnabled(!busy);
}

// The row is checked against the store's present list, which the timer may have shortened since
// the rows were drawn; row() also answers -1 for an item not in the list.
void LaunchWindowController::clickRecent(int row) {
    const LaunchData data = store_->value();
    if (data.opening.isLoading() || row < 0 || row >= static_cast<int>(data.recents.size()))
        return;
    store_->open(data.recents[row].url);
}

// The Open shortcut comes here without passing through the disabled button, so the loading state
// is checked again.
void LaunchWindowController::clickOpenLibrary() {
    if (store_->value().opening.isLoading())
        return;
    store_->open(std::nullopt);
}

void LaunchWindowController::clickNewLibrary() {
    if (store_->value().opening.isLoading())
        return;
    store_->newLibrary();
}

void LaunchWindowController::closeEvent(QCloseEvent* event) {
    saveFrame();
    SingletonWindow::closeEvent(event);
    // Reported only for a close that was accepted, and posted so that it runs after this event has
    // been handled.
    if (event->isAccepted())
        dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
}

void LaunchWindowController::moveEvent(QMoveEvent* event) {
    SingletonWindow::moveEvent(event);
    // Moves made before the window is shown, such as the centring in the constructor, must not
    // overwrite the saved frame.
    if (isVisible())
        saveFrame();
}

void LaunchWindowController::resizeEvent(QResizeEvent* event) {
    SingletonWindow::resizeEvent(event);
    if (isVisible())
        saveFrame();
}

void LaunchWindowController::saveFrame() {
    QSettings().setValue(frameAutosaveName, saveGeometry());
}

} // namespace lv
