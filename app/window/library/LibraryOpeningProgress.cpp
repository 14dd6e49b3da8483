/*
 * A delayed window that names the library being opened. start() arms a single-shot timer, whose
 * timeout sizes, centres and shows the window. finish() stops the timer and lets the object go
 * whether or not it was shown, so it must not be used afterwards.
 */
#include "app/window/library/LibraryOpeningProgress.h"

#include "app/component/declarative/Spinner.h"
#include "app/util/LocalizedString.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace lv {

// CustomizeWindowHint turns off the default title bar buttons, leaving a title without a close
// button.
LibraryOpeningProgress::LibraryOpeningProgress(const QString& libraryName, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      label_(new QLabel(localizedFormat(localizedString(QStringLiteral("library.opening")), {libraryName}),
                        this)),
      spinner_(new Spinner(std::nullopt, 2, this)), delay_(new QTimer(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Its closing is no last window closing: the library's window or an alert follows.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(label_->text());
    spinner_->setFixedSize(24, 24);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(spinner_);
    layout->addWidget(label_);
    delay_->setSingleShot(true);
    delay_->setInterval(delayMS);
    // The size is settled first because the centring uses it: for a 300 by 80 window and a screen
    // centre of (960, 540), rect().center() is (149, 39) and the window moves to (811, 501).
    connect(delay_, &QTimer::timeout, this, [this] {
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        show();
    });
}

void LibraryOpeningProgress::start() {
    delay_->start();
}

void LibraryOpeningProgress::finish() {
    // Stopped first, so the timeout cannot show the window while its deletion is pending.
    delay_->stop();
    // Closing deletes it; a window never shown is let go the same way.
    if (isVisible())
        close();
    else
        deleteLater();
}

QString LibraryOpeningProgress::text() const {
    return label_->text();
}

} // namespace lv
