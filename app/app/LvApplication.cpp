/*
 * Wraps Qt's event delivery: a key press is noted as user activity before it is delivered, and an
 * exception escaping a handler is reported. Normal delivery returns inside the try, so abort is
 * reached only after a report.
 */
#include "app/app/LvApplication.h"

#include "app/app/ReportingStandIns.h"
#include "lib/util/UserActivity.h"

#include <QEvent>

#include <cstdlib>
#include <exception>

namespace lv {

bool LvApplication::notify(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        UserActivity::noteKeyPress();
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        CrashReporter::reportException(QString::fromUtf8(e.what()));
    } catch (...) {
        CrashReporter::reportException(QStringLiteral("unknown exception"));
    }
    std::abort();
}

} // namespace lv
