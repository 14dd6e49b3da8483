#pragma once

#include <array>
#include <string_view>

namespace lv {

// The 36 operator texts of smart-group rules, in the query editor's order. The
// rule model's operator list and the engine's parsed operator both come from
// this one table, so the editor never writes a text the engine cannot read.
inline constexpr std::array<std::u16string_view, 36> queryOperatorTexts{
    u"opStrContain",      u"opStrContainNot", u"opStrStartsWith", u"opStrEndsWith",   u"opStrIs",
    u"opStrIsNot",        u"opStrEmpty",      u"opStrEmptyNot",   u"opDateAfter",     u"opDateBefore",
    u"opBoolYes",         u"opBoolNo",        u"opListIs",        u"opListIsNot",     u"opNumGreater",
    u"opNumLess",         u"opNumIs",         u"opNumIsNot",      u"opArrContain",    u"opArrContainNot",
    u"opArrFuzzyContain", u"opArrEmpty",      u"opArrEmptyNot",   u"opArrCountIs",    u"opArrCountGreater",
    u"opArrCountLess",    u"opAstEndsWith",   u"opAstStartsWith", u"opAstContain",    u"opAstContainNot",
    u"opAstExistNot",     u"opAstExist",      u"opNteContain",    u"opNteContainNot", u"opNteExistNot",
    u"opNteExist",
};

} // namespace lv
