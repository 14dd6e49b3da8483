#pragma once

#include "lib/util/EnhancedFuture.h"
#include "platform/dispatch/OperationQueue.h"

#include <functional>

namespace lv {

// Runs `body` as one operation of `queue` and completes the returned future with
// its result. An operation cancelled before it starts completes the future with
// `cancellationError()` instead, so every caller gets an answer.
template <class Output, class Failure>
EnhancedFuture<Output, Failure> futureOperation(const dispatch::OperationQueue& queue,
                                                std::function<Result<Output, Failure>()> body,
                                                std::function<Failure()> cancellationError) {
    using Future = EnhancedFuture<Output, Failure>;
    return Future([&](typename Future::Promise promise) {
        queue.addOperation([promise, body = std::move(body)] { promise(body()); },
                           [promise, cancellationError = std::move(cancellationError)] {
                               promise(Future::Outcome::failure(cancellationError()));
                           });
    });
}

} // namespace lv
