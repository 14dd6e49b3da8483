#pragma once

#include <optional>

namespace lv {

// How far the close of a library has come; anything but none means closing.
enum class LvDbShutDownState { none = 0, waitingUserDb = 1, syncing = 2, saving = 3, backingup = 4 };

inline std::optional<LvDbShutDownState> lvDbShutDownStateFromRawValue(int raw) {
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<LvDbShutDownState>(raw);
}

} // namespace lv
