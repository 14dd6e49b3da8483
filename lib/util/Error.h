#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace lv {

// Any error value, for results whose failure type is not one component's own
// error type. Keeps the original value; callers look inside with as<E>().
// An error type gives its text through description(), localizedDescription(),
// what() (std::exception), or a free errorDescription(e) found by lookup.
class Error {
public:
    template <class E>
    requires(!std::is_same_v<std::decay_t<E>, Error>) Error(E error)
        : impl_(std::make_shared<Model<std::decay_t<E>>>(std::move(error))) {}

    QString localizedDescription() const { return impl_->description(); }

    template <class E> const E* as() const {
        auto* model = dynamic_cast<const Model<E>*>(impl_.get());
        return model ? &model->value : nullptr;
    }
    template <class E> bool is() const { return as<E>() != nullptr; }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual QString description() const = 0;
    };
    template <class E> struct Model final : Concept {
        explicit Model(E e) : value(std::move(e)) {}
        QString description() const override {
            if constexpr (requires { QString(value.description()); })
                return value.description();
            else if constexpr (requires { QString(value.localizedDescription()); })
                return value.localizedDescription();
            else if constexpr (std::is_base_of_v<std::exception, E>)
                return QString::fromUtf8(value.what());
            else
                return errorDescription(value);
        }
        E value;
    };
    std::shared_ptr<const Concept> impl_;
};

} // namespace lv
