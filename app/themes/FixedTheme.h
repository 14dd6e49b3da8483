#pragma once

#include "app/themes/LvTheme.h"
#include "app/themes/SystemColors.h"

#include <vector>

namespace lv {

// A group's stored colours plus the fields that hold a system colour, filled in from
// the application palette each time the group is read.
template <typename Group> struct ThemeGroup {
    struct DynamicField {
        SystemColor color;
        QColor& (*field)(Group&);
    };

    Group stored;
    std::vector<DynamicField> dynamicFields;

    void follow(SystemColor color, QColor& (*field)(Group&)) { dynamicFields.push_back({color, field}); }

    Group resolved() const {
        Group group = stored;
        for (const DynamicField& dynamic : dynamicFields) {
            dynamic.field(group) = systemColor(dynamic.color);
        }
        return group;
    }
};

// The storage both built-in themes share: every value fixed at construction.
class FixedTheme : public LvTheme {
public:
    bool isDarkTheme() const override { return isDarkTheme_; }
    LvThemes::LibraryWindow library() const override { return library_.resolved(); }
    LvThemes::UtilWindow util() const override { return util_.resolved(); }
    LvThemes::Preference pref() const override { return pref_.resolved(); }
    LvThemes::Editor editor() const override { return editor_.resolved(); }

protected:
    explicit FixedTheme(bool isDarkTheme) : isDarkTheme_(isDarkTheme) {}

    const bool isDarkTheme_;
    ThemeGroup<LvThemes::UtilWindow> util_;
    ThemeGroup<LvThemes::LibraryWindow> library_;
    ThemeGroup<LvThemes::Preference> pref_;
    ThemeGroup<LvThemes::Editor> editor_;
};

} // namespace lv
