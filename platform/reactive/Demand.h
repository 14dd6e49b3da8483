#pragma once

#include <cstdint>
#include <limits>

namespace lv::reactive {

// How many more values a subscriber will take: none, a count, or unlimited.
// Adding saturates at unlimited; taking one from unlimited leaves unlimited.
class Demand {
public:
    static constexpr Demand none() { return Demand(0); }
    static constexpr Demand unlimited() { return Demand(kUnlimited); }
    static constexpr Demand max(std::uint64_t count) {
        return Demand(count >= kUnlimited ? kUnlimited - 1 : count);
    }

    constexpr bool isUnlimited() const { return value_ == kUnlimited; }
    constexpr bool isNone() const { return value_ == 0; }
    // The count; meaningless when unlimited.
    constexpr std::uint64_t count() const { return value_; }

    constexpr Demand operator+(Demand other) const {
        if (isUnlimited() || other.isUnlimited() || value_ > kUnlimited - 1 - other.value_)
            return unlimited();
        return Demand(value_ + other.value_);
    }
    constexpr Demand& operator+=(Demand other) { return *this = *this + other; }
    // One value delivered.
    constexpr Demand decremented() const { return isUnlimited() || value_ == 0 ? *this : Demand(value_ - 1); }

    constexpr bool operator==(const Demand&) const = default;

private:
    static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
    constexpr explicit Demand(std::uint64_t value) : value_(value) {}
    std::uint64_t value_;
};

} // namespace lv::reactive
