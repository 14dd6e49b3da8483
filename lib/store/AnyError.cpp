/*
 * Turns the stored exception into text by rethrowing it and catching it by type.
 */
#include "lib/store/AnyError.h"

namespace lv {

QString AnyError::description() const {
    try {
        std::rethrow_exception(error_);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace lv
