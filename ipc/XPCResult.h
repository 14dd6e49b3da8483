#pragma once

#include "platform/xpc/NSError.h"

#include <utility>
#include <variant>

namespace lv {

// The one result of a request: a value or an error.
template <typename T> class XPCResult {
public:
    XPCResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    XPCResult(xpc::NSError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    const T& value() const { return std::get<0>(v_); }
    const xpc::NSError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, xpc::NSError> v_;
};

} // namespace lv
