/*
 * Builds the preferences window around a widget made by a replaceable factory. The factory sits in
 * one static slot: installing it also sets the library window controller's hook, and the
 * constructor reads the slot when a window is made. Closing, by button or key, ends in a hide,
 * which hideEvent turns into the closed signal. The position goes through QSettings, read in the
 * constructor and written on later moves.
 */
#include "app/app/PreferenceWindow.h"

#include "app/themes/LvTheme.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeUser.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace lv {

PreferenceWindow::ContentFactory& PreferenceWindow::contentFactory() {
    static ContentFactory factory;
    return factory;
}

void PreferenceWindow::installContentFactory(ContentFactory factory) {
    contentFactory() = std::move(factory);
    // An empty factory clears the controller's hook too, so that it cannot go on making windows
    // that would have no panes.
    if (!contentFactory()) {
        LibraryWindowController::preferenceWindowFactory() = {};
        return;
    }
    LibraryWindowController::preferenceWindowFactory() = [](const std::shared_ptr<LvDbStore>& store,
                                                            QWidget* parent) -> QWidget* {
        return new PreferenceWindow(store, parent);
    };
}

PreferenceWindow::PreferenceWindow(std::shared_ptr<LvDbStore> store, QWidget* libraryWindow)
    : QWidget(libraryWindow,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      store_(std::move(store)) {
    setObjectName(QStringLiteral("PreferenceWindow"));
    setWindowTitle(QString());
    setFixedSize(contentWidth, contentHeight);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (const auto& factory = contentFactory())
        content_ = factory(store_);
    if (content_)
        layout->addWidget(content_);
    // Centred over the library window, unless a saved position wins.
    QRect frame(QPoint(0, 0), size());
    if (libraryWindow)
        frame.moveCenter(libraryWindow->frameGeometry().center());
    else if (auto* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
    const QVariant saved = QSettings().value(frameAutosaveName);
    if (saved.canConvert<QPoint>() && saved.isValid())
        move(saved.toPoint());
    useUITheme<LvTheme>(this, [](PreferenceWindow* self, const LvTheme& theme) {
        QPalette palette = self->palette();
        palette.setColor(QPalette::Window, theme.library().background);
        self->setPalette(palette);
    });
}

PreferenceWindow::~PreferenceWindow() = default;

void PreferenceWindow::closeEvent(QCloseEvent* event) {
    // Closing hides it; the library window decides its lifetime.
    hide();
    // An ignored close event leaves the widget and its panes intact, ready to be shown again.
    event->ignore();
}

void PreferenceWindow::keyPressEvent(QKeyEvent* event) {
    // The keys that close a window of its own here, as a dialog takes Esc: a
    // popup or field that wants the key has it first.
    if (event->matches(QKeySequence::Close) ||
        (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreferenceWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised; only a
    // hide made by the program counts as closing.
    if (!event->spontaneous())
        emit closed();
}

void PreferenceWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The constructor's own moves happen before the window is shown, so the centred default is not
    // stored as if the user had chosen it.
    if (isVisible())
        QSettings().setValue(frameAutosaveName, pos());
}

} // namespace lv
