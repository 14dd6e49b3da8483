/*
 * Builds a warning box on the top-level window that holds the given widget; open() returns at once
 * instead of blocking, so the box deletes itself when it is closed.
 */
#include "app/component/cocoa/AlertOnFailure.h"

#include "app/util/LocalizedString.h"

#include <QMessageBox>

namespace lv {

void showFailureAlert(QWidget* window, const QString& text) {
    if (!window)
        return;
    auto* box = new QMessageBox(window->window());
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->addButton(localizedString(QStringLiteral("action.ok")), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("failureAlert"));
    box->open();
}

} // namespace lv
