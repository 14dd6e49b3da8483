/*
 * Ends a listener through its shared control block; the atomic exchange lets onRemove run once,
 * even across copied tokens.
 */
#include "platform/docdb/ListenerToken.h"

#include "platform/docdb/DatabaseImpl.h"

namespace lv::docdb {

void ListenerToken::remove() const {
    if (control_ && control_->active.exchange(false) && control_->onRemove)
        control_->onRemove();
}

bool ListenerToken::isActive() const {
    return control_ && control_->active.load();
}

} // namespace lv::docdb
