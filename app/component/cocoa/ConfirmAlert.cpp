/*
 * Asks an OK/Cancel question and passes the answer to a callback as a bool. Without a window it
 * blocks in exec() and calls back before returning; with one it opens a window-modal box and
 * returns at once, and the answer arrives through the box's signals. A watcher on the top-level
 * window cancels the box when that window hides or closes.
 */
#include "app/component/cocoa/ConfirmAlert.h"

#include "app/util/LocalizedString.h"

#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace lv {

namespace {

const char* const alertProperty = "lvConfirmAlert";

// Ends the alert with Cancel when its window hides or closes.
class WindowWatch final : public QObject {
public:
    // The box owns its watcher, so the filter goes away with the box.
    WindowWatch(QWidget* window, QMessageBox* box) : QObject(box), box_(box) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Closing a window can bring both a Close and a Hide; the visibility check lets only the
        // first end the alert.
        if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && box_ && box_->isVisible())
            box_->done(QMessageBox::Cancel);
        return false;
    }

private:
    QPointer<QMessageBox> box_;
};

QMessageBox* makeAlert(const QString& message, const std::optional<QString>& informativeText, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(message);
    if (informativeText)
        box->setInformativeText(*informativeText);
    QPushButton* ok = box->addButton(localizedString(QStringLiteral("action.ok")), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(localizedString(QStringLiteral("action.cancel")), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(cancel);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    return box;
}

bool choseOk(QMessageBox* box) {
    // OK is recognised as the default button, so makeAlert must keep the two the same. No clicked
    // button counts as a refusal.
    return box->clickedButton() && box->clickedButton() == static_cast<QAbstractButton*>(box->defaultButton());
}

} // namespace

void showConfirmAlert(const QString& message, const std::optional<QString>& informativeText, QWidget* window,
                      std::function<void(bool)> action) {
    if (!window) {
        QMessageBox* box = makeAlert(message, informativeText, nullptr);
        box->exec();
        // The answer is read before the box is deleted, and the callback runs after it is gone.
        const bool ok = choseOk(box);
        delete box;
        if (action)
            action(ok);
        return;
    }
    QWidget* top = window->window();
    QMessageBox* box = makeAlert(message, informativeText, top);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    top->setProperty(alertProperty, QVariant::fromValue(static_cast<QObject*>(box)));
    new WindowWatch(top, box);
    // One call, whichever way the alert ends: a button, the window going, or the
    // box being destroyed with its window.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(action));
    // Both connections share one function, emptied before it runs, so a later or nested call finds
    // nothing to do.
    auto finish = [pending](bool ok) {
        auto run = std::exchange(*pending, nullptr);
        if (run)
            run(ok);
    };
    QObject::connect(box, &QMessageBox::finished, box, [box, finish] {
        finish(choseOk(box));
        // The box is still emitting finished here, so its deletion waits for the event loop.
        box->deleteLater();
    });
    // By now the message box part is already destroyed, so this handler reports false without
    // touching the box.
    QObject::connect(box, &QObject::destroyed, [finish] { finish(false); });
    box->open();
}

// The lookup goes through window(), so any widget inside the same window leads to the same
// property.
QMessageBox* confirmAlertOf(QWidget* window) {
    if (!window)
        return nullptr;
    auto* box = qobject_cast<QMessageBox*>(window->window()->property(alertProperty).value<QObject*>());
    return box && box->isVisible() ? box : nullptr;
}

} // namespace lv
