#pragma once

#include "lib/util/Error.h"

#include <optional>

namespace lv {

enum class FailableError { cancelledByUser, unexpected };

QString errorDescription(FailableError error);

// A value that may hold an error to show once.
class Failable {
public:
    virtual ~Failable() = default;
    virtual std::optional<Error> error() const = 0;
    // Clears a failure after it has been shown.
    virtual void consumeError() = 0;
};

} // namespace lv
