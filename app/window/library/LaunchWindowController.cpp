#include "app/window/library/LaunchWindowController.h"

#include "app/component/declarative/UtilWindowButton.h"
#include "app/component/declarative/UtilWindowLoading.h"
#include "app/component/declarative/ViewContentList.h"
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
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace lv {

namespace {

// One recent library: its name, and its folder shortened in the middle; the
// row under the pointer is drawn raised.
class RecentRowDelegate final : public QStyledItemDelegate {
public:
    explicit RecentRowDelegate(const bool* isDark) : isDark_(isDark) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics fm(option.font);
        return {option.rect.width(), 8 + fm.height() + 4 + fm.height() + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString url = index.data(ViewContentListView::ElementRole).toString();
        const QFileInfo info(url);
        const QRect row = option.rect.adjusted(14, 0, -14, 0);
        painter->save();
        if (option.state & QStyle::State_MouseOver) {
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->setBrush(option.palette.color(QPalette::Midlight));
            painter->drawRect(row.adjusted(0, 0, -1, -1));
        }
        const QFontMetrics fm(option.font);
        const QRect text = row.adjusted(6, 8, -6, -8);
        painter->setFont(option.font);
        painter->setPen(*isDark_ ? QColor(235, 240, 246) : QColor(75, 75, 75));
        painter->drawText(QRect(text.left(), text.top(), text.width(), fm.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(info.completeBaseName(), Qt::ElideRight, text.width()));
        painter->setPen(QColor(119, 119, 119));
        painter->drawText(QRect(text.left(), text.top() + fm.height() + 4, text.width(), fm.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(info.path(), Qt::ElideMiddle, text.width()));
        painter->restore();
    }

private:
    const bool* isDark_;
};

} // namespace

LaunchWindowController::LaunchWindowController() : store_(LaunchStore::make()) {
    setWindowTitle(QStringLiteral("Lorvane"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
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

    // Neighbouring rows share their one-point edge; the row under the pointer
    // alone gets the hover look.
    list_ = new ViewContentList(
        {}, -1, true, true, new RecentRowDelegate(&isDark_),
        [this] {
            auto* empty = new QLabel(localized(QStringLiteral("launch.empty")), this);
            empty->setObjectName(QStringLiteral("launchEmpty"));
            empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            empty->setContentsMargins(20, 0, 20, 0);
            QPalette grey = empty->palette();
            grey.setColor(QPalette::WindowText, QColor(119, 119, 119));
            empty->setPalette(grey);
            return empty;
        },
        this);
    list_->setObjectName(QStringLiteral("recentList"));
    layout->addWidget(list_, 1);
    connect(list_, &ViewContentList::clicked, this,
            [this](IndexPath path, const QVariant&) { clickRecent(path.item); });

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

    useUITheme<LvTheme>(this, [](LaunchWindowController* window, const LvTheme& theme) {
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, theme.util().bg);
        palette.setColor(QPalette::WindowText, theme.util().fg);
        window->setPalette(palette);
        window->isDark_ = theme.isDarkTheme();
        window->buttons_->setContentsMargins(window->isDark_ ? 16 : 0, 16, window->isDark_ ? 16 : 0, 16);
        window->list_->view()->viewport()->update(); // rows take the new name colour
        window->render();
    });

    storeSub_ = store_->defaultModule().didChange().sink([this](const Void&) { render(); });
    render();
}

LaunchWindowController::~LaunchWindowController() = default;

QLabel* LaunchWindowController::emptyLabel() const {
    return qobject_cast<QLabel*>(list_->emptyContent());
}

bool LaunchWindowController::isShowingLoading() const {
    return loading_->loading();
}

void LaunchWindowController::render() {
    const LaunchData data = store_->value();
    // A failure is shown once and consumed; a cancelled panel shows nothing.
    if (auto error = data.opening.error()) {
        store_->defaultModule().update([](LaunchData& d) { d.opening.consumeError(); });
        const auto* code = error->as<FailableError>();
        if (!code || *code != FailableError::cancelledByUser) {
            QPointer<LaunchWindowController> weak(this);
            const Error shown = *error;
            dispatch::DispatchQueue::main().async([weak, shown] {
                showErrorAlert(weak, localized(QStringLiteral("open.error.title")), shown);
            });
        }
    }
    QStringList urls;
    for (const auto& recent : data.recents)
        urls << recent.url;
    if (urls != shown_) {
        shown_ = urls;
        QVariantList rows;
        for (const QString& url : urls)
            rows << url;
        list_->update({rows});
    }
    const bool busy = data.opening.isLoading();
    loading_->setLoading(busy);
    list_->setEnabled(!busy);
    openButton_->setEnabled(!busy);
    newButton_->setEnabled(!busy);
}

void LaunchWindowController::clickRecent(int row) {
    const LaunchData data = store_->value();
    if (data.opening.isLoading() || row < 0 || row >= static_cast<int>(data.recents.size()))
        return;
    store_->open(data.recents[row].url);
}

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
    if (event->isAccepted())
        dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
}

void LaunchWindowController::moveEvent(QMoveEvent* event) {
    SingletonWindow::moveEvent(event);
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
