#pragma once

#include "lib/util/Result.h"
#include "platform/reactive/Publisher.h"

namespace lv {

// A module payload object that changes in place and says so: the module holding
// it marks itself dirty on every emission. Change such a payload on the main thread.
class ObservablePayload {
public:
    virtual ~ObservablePayload() = default;
    virtual reactive::AnyPublisher<Void> payloadDidChange() const = 0;
};

} // namespace lv
