/*
 * Holds one process-wide LvDbSpotlight behind a mutex; installed returns its own shared_ptr, so a
 * caller's object stays alive even when install replaces it meanwhile.
 */
#include "lib/library/LvDbSpotlight.h"

#include <mutex>

namespace lv {

namespace {
std::mutex& spotlightMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<LvDbSpotlight>& spotlightValue() {
    static std::shared_ptr<LvDbSpotlight> value;
    return value;
}
} // namespace

void LvDbSpotlight::install(std::shared_ptr<LvDbSpotlight> spotlight) {
    std::lock_guard lock(spotlightMutex());
    spotlightValue() = std::move(spotlight);
}

std::shared_ptr<LvDbSpotlight> LvDbSpotlight::installed() {
    std::lock_guard lock(spotlightMutex());
    return spotlightValue();
}

} // namespace lv
