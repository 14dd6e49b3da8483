#pragma once

#include <utility>
#include <variant>

namespace lv {

// The output of functions without a value (Swift's Void).
using Void = std::monostate;

// A success value or a failure, as the promise of a future receives it.
template <class Value, class Error> class Result {
public:
    static Result success(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Error error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return data_.index() == 0; }
    bool isFailure() const { return data_.index() == 1; }
    const Value& value() const { return std::get<0>(data_); }
    Value& value() { return std::get<0>(data_); }
    const Error& error() const { return std::get<1>(data_); }

private:
    template <std::size_t I, class T>
    Result(std::in_place_index_t<I> index, T&& v) : data_(index, std::forward<T>(v)) {}
    std::variant<Value, Error> data_;
};

} // namespace lv
