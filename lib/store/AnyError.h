#pragma once

#include <QString>

#include <concepts>
#include <exception>
#include <memory>
#include <type_traits>

namespace lv {

// Any error a job body can throw, carried unchanged by a future: an LvDbError,
// a document database error, or another exception.
class AnyError {
public:
    template <class E>
    requires(!std::same_as<std::decay_t<E>, AnyError>) explicit AnyError(E error)
        : error_(std::make_exception_ptr(std::move(error))) {}
    // The exception being handled; call inside a catch block.
    static AnyError current() {
        AnyError error;
        error.error_ = std::current_exception();
        return error;
    }

    // The error as E, or null when it is of another type.
    template <class E> const E* as() const {
        try {
            std::rethrow_exception(error_);
        } catch (const E& e) {
            return &e;
        } catch (...) {
            return nullptr;
        }
    }
    QString description() const;
    [[noreturn]] void rethrow() const { std::rethrow_exception(error_); }

private:
    AnyError() = default;
    std::exception_ptr error_;
};

} // namespace lv
