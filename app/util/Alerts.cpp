/*
 * Shows warnings to the user and passes application events on to callbacks installed at run time.
 * Both kinds of message go first to one shared presenter and build a message box only when none is
 * set. The callbacks live in function-local statics, built on first use, and calling a hook that
 * was not set does nothing.
 */
#include "app/util/Alerts.h"

#include "lib/util/Error.h"

#include <QMessageBox>

namespace lv {

namespace {

AlertPresenter& presenter() {
    static AlertPresenter p;
    return p;
}
std::function<void()>& quitRequest() {
    static std::function<void()> f;
    return f;
}
std::function<void()>& mainWindowClosedHandler() {
    static std::function<void()> f;
    return f;
}
std::function<void()>& firstRowsPaintedHandler() {
    static std::function<void()> f;
    return f;
}

} // namespace

// An empty function brings the message boxes back.
void setAlertPresenter(AlertPresenter p) {
    presenter() = std::move(p);
}

void showAlert(QWidget* parent, const QString& title, const QString& text) {
    if (presenter()) {
        presenter()(parent, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box.setInformativeText(text);
    // Blocks in a nested event loop until the box is closed, so the box can live on the stack.
    box.exec();
}

void showNotice(QWidget* parent, const QString& title, const QString& text) {
    if (presenter()) {
        presenter()(parent, title, text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box->setInformativeText(text);
    // This function returns while the box is still open, so the box is on the heap and deletes
    // itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void showErrorAlert(QWidget* parent, const QString& title, const Error& error) {
    showAlert(parent, title, error.localizedDescription());
}

namespace AppHooks {
void setQuitRequest(std::function<void()> request) {
    quitRequest() = std::move(request);
}
void requestQuit() {
    if (quitRequest())
        quitRequest()();
}
void setMainWindowClosed(std::function<void()> handler) {
    mainWindowClosedHandler() = std::move(handler);
}
void mainWindowClosed() {
    if (mainWindowClosedHandler())
        mainWindowClosedHandler()();
}
void setFirstRowsPainted(std::function<void()> handler) {
    firstRowsPaintedHandler() = std::move(handler);
}
void firstRowsPainted() {
    if (firstRowsPaintedHandler())
        firstRowsPaintedHandler()();
}
} // namespace AppHooks

} // namespace lv
