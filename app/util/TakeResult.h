#pragma once

#include "lib/util/Error.h"
#include "lib/util/PublisherSinks.h"

#include <functional>
#include <memory>

namespace lv {

// Takes the one result of an open or a creation: the handler gets the value and
// no error, or no value and the error; it runs at most once.
template <class P, class Handler> void takeResult(const P& publisher, Handler handler) {
    using O = detail::OutputOf<P>;
    auto done = std::make_shared<bool>(false);
    managedSink(
        publisher,
        [handler, done](const reactive::Completion<Error>& completion) {
            if (*done || !completion.isFailure())
                return;
            *done = true;
            const Error error = completion.error();
            handler(nullptr, &error);
        },
        [handler, done](const O& value) {
            if (*done)
                return;
            *done = true;
            handler(&value, nullptr);
        });
}

} // namespace lv
