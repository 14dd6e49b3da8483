#pragma once

#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace lv {

// Asks with OK (Return) and Cancel (Escape) and calls `action` exactly once: true
// for OK. On a window the alert is window-modal and returns at once; the action
// then runs later, with false when the window closes or goes away under it.
// Without a window it runs modally and calls the action before returning. Callers
// pass texts already localised and formatted.
void showConfirmAlert(const QString& message, const std::optional<QString>& informativeText, QWidget* window,
                      std::function<void(bool)> action);

// The alert showing now for `window`, if any (for tests and the drop rule).
QMessageBox* confirmAlertOf(QWidget* window);

} // namespace lv
