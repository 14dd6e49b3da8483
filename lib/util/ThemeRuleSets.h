/*
 * Resolves the style to draw for a mix of interface states. ThemeSelector is a small bit set that
 * doubles as a map key, and ThemeRuleSets holds a style block per state in dataset. A pick gathers
 * the active states, combines them into one key and looks that key up among the blocks already
 * resolved; on a miss it merges from dataset and stores the result.
 */
#pragma once

#include <map>
#include <optional>

namespace lv {

// A set of interface states, as bits.
struct ThemeSelector {
    // Zero is the empty set; normal has a bit of its own, so normal with hovered is 1 | 2 = 3.
    int rawValue = 0;

    static constexpr ThemeSelector normal() { return {1}; }
    static constexpr ThemeSelector hovered() { return {2}; }
    static constexpr ThemeSelector active() { return {4}; }
    static constexpr ThemeSelector disabled() { return {8}; }

    constexpr ThemeSelector operator|(ThemeSelector o) const { return {rawValue | o.rawValue}; }
    constexpr ThemeSelector operator&(ThemeSelector o) const { return {rawValue & o.rawValue}; }
    constexpr ThemeSelector operator^(ThemeSelector o) const { return {rawValue ^ o.rawValue}; }
    // Clears the bits of o and ignores those not set: 7 without 2 is 5.
    constexpr ThemeSelector subtracting(ThemeSelector o) const { return {rawValue & ~o.rawValue}; }
    constexpr ThemeSelector& operator|=(ThemeSelector o) { return *this = *this | o; }
    constexpr void remove(ThemeSelector o) { *this = subtracting(o); }
    // True when all bits of o are set here, so the empty set is contained in every set; 5 contains
    // 4 but not 6.
    constexpr bool contains(ThemeSelector o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool isSubset(ThemeSelector of) const { return of.contains(*this); }
    constexpr bool isSuperset(ThemeSelector of) const { return contains(of); }
    constexpr bool isEmpty() const { return rawValue == 0; }

    friend constexpr bool operator==(ThemeSelector, ThemeSelector) = default;
    // Numeric order, needed for use as a std::map key; it says nothing about subsets.
    friend constexpr bool operator<(ThemeSelector a, ThemeSelector b) { return a.rawValue < b.rawValue; }
};

// A style block type T provides:
//   using DataType = ...;                 the type of every property
//   T();                                  every property absent
//   static constexpr std::array styleKeyPaths{&T::a, &T::b, ...};
//                                         members of type std::optional<DataType>,
//                                         in resolution order
// ThemeRuleSets merges the blocks of the asked states property by property:
// disabled over active over hovered over normal. Each combination is merged once.
template <typename T> class ThemeRuleSets {
public:
    explicit ThemeRuleSets(T normal, std::optional<T> hovered = std::nullopt,
                           std::optional<T> active = std::nullopt, std::optional<T> disabled = std::nullopt) {
        dataset.emplace(ThemeSelector::normal(), std::move(normal));
        add(ThemeSelector::hovered(), std::move(hovered));
        add(ThemeSelector::active(), std::move(active));
        add(ThemeSelector::disabled(), std::move(disabled));
    }
    // Takes the blocks as they are. The merge looks up single states, so a block stored under a
    // combined key such as 3 is not consulted.
    explicit ThemeRuleSets(std::map<ThemeSelector, T> blocks) : dataset(std::move(blocks)) {}

    // The reference stays valid while later picks add entries, because std::map does not move its
    // nodes. A pick may write to the cache, so concurrent calls on one object need outside
    // locking.
    const T& pick(bool hovered, bool active, bool disabled) {
        // Filled from weakest to strongest, which the merge relies on. Hovered and disabled give
        // 1, 2, 8 and the key 11.
        ThemeSelector states[4] = {ThemeSelector::normal()};
        int count = 1;
        if (hovered) {
            states[count++] = ThemeSelector::hovered();
        }
        if (active) {
            states[count++] = ThemeSelector::active();
        }
        if (disabled) {
            states[count++] = ThemeSelector::disabled();
        }
        ThemeSelector key;
        for (int i = 0; i < count; ++i) {
            key |= states[i];
        }
        // A combination found here is not merged again, so a change to dataset after its first
        // pick does not show in it.
        if (const auto found = resolvedDataset_.find(key); found != resolvedDataset_.end()) {
            return found->second;
        }
        T merged;
        for (const auto path : T::styleKeyPaths) {
            // Walks from the strongest state down and stops at the first block that sets the
            // property; for key 11 it tries 8, then 2, then 1. When none sets it, the property
            // stays absent.
            for (int i = count - 1; i >= 0; --i) {
                const auto block = dataset.find(states[i]);
                if (block != dataset.end() && (block->second.*path).has_value()) {
                    merged.*path = block->second.*path;
                    break;
                }
            }
        }
        return resolvedDataset_.emplace(key, std::move(merged)).first->second;
    }

    std::map<ThemeSelector, T> dataset;

private:
    void add(ThemeSelector state, std::optional<T> block) {
        if (block) {
            dataset.emplace(state, std::move(*block));
        }
    }

    std::map<ThemeSelector, T> resolvedDataset_;
};

} // namespace lv
