/*
 * Maps each item attribute to the operators and value controls that the query editor's menus show.
 * `operators()` tries the special attributes one after another and falls back to the text
 * operators, while `offeredAttributes()` filters the full attribute list through the excluded set.
 * The operator lists are function statics, built on first use, so the references handed out stay
 * valid.
 */
#include "lib/ops/QueryOperatorOffers.h"

#include "lib/records/DbItemAttributes.h"

namespace lv::QueryOperatorOffers {

namespace {

using K = DbDocKeyConst;
using Op = QueryRule::Operator;

// Gives every operator the same value form and keeps the order of `ops`, which is the menu order.
std::vector<Offer> withForm(const std::vector<Op>& ops, ValueForm form) {
    std::vector<Offer> out;
    for (Op op : ops)
        out.push_back({op, form});
    return out;
}

} // namespace

const QSet<DbDocKeyConst>& excludedAttributes() {
    static const QSet<DbDocKeyConst> keys{K::itemModifyTime, K::itemVolumecnt, K::itemPagecnt,
                                          K::itemImportAt,   K::itemTags,      K::itemGroup};
    return keys;
}

const std::vector<QueryRule::Operator>& stringOperators() {
    static const std::vector<Op> ops{Op::stringContain,  Op::stringContainNot, Op::stringStartsWith,
                                     Op::stringEndsWith, Op::stringIs,         Op::stringIsNot,
                                     Op::stringEmpty,    Op::stringEmptyNot};
    return ops;
}

const std::vector<QueryRule::Operator>& numberOperators() {
    static const std::vector<Op> ops{Op::numberGreater, Op::numberLess, Op::numberIs, Op::numberIsNot};
    return ops;
}

const std::vector<QueryRule::Operator>& arrayOperators() {
    static const std::vector<Op> ops{Op::arrayContain,      Op::arrayContainNot, Op::arrayFuzzyContain,
                                     Op::arrayEmpty,        Op::arrayEmptyNot,   Op::arrayCountIs,
                                     Op::arrayCountGreater, Op::arrayCountLess};
    return ops;
}

// Inherits the order of `DbItemAttributes::all()`, less the excluded keys.
QList<DbDocKeyConst> offeredAttributes() {
    QList<DbDocKeyConst> keys;
    for (const DbDocKeyConst& key : DbItemAttributes::all())
        if (!excludedAttributes().contains(key))
            keys.append(key);
    return keys;
}

// The first matching test wins, so the order of the tests matters. The excluded set is not
// consulted: asking for an excluded key still returns a list.
std::vector<Offer> operators(const DbDocKeyConst& attribute) {
    if (attribute == K::itemDocType)
        return withForm({Op::listIs, Op::listIsNot}, ValueForm::typeCode);
    // Tested before the dates, so `itemOpenAt` gets yes and no whether or not `dates()` lists it.
    if (attribute == K::itemMarked || attribute == K::itemOpenAt)
        return withForm({Op::boolYes, Op::boolNo}, ValueForm::none);
    if (DbItemAttributes::dates().contains(attribute))
        return withForm({Op::dateBefore, Op::dateAfter}, ValueForm::date);
    // Keywords and all author attributes hold lists, hence the operators on elements and counts.
    if (attribute == K::itemKeywords ||
        std::find(DbItemAttributes::authors().begin(), DbItemAttributes::authors().end(), attribute) !=
            DbItemAttributes::authors().end())
        return withForm(arrayOperators(), ValueForm::text);
    if (attribute == K::itemRating)
        return withForm(numberOperators(), ValueForm::rating);
    if (attribute == K::itemDuration)
        return withForm(numberOperators(), ValueForm::duration);
    // The forms are mixed here: containment needs a text, while the existence tests take no value.
    if (attribute == K::itemNotes)
        return {{Op::noteContain, ValueForm::text},
                {Op::noteContainNot, ValueForm::text},
                {Op::noteExistNot, ValueForm::none},
                {Op::noteExist, ValueForm::none}};
    if (attribute == K::itemAssets)
        return {{Op::assetEndsWith, ValueForm::text}, {Op::assetStartsWith, ValueForm::text},
                {Op::assetContain, ValueForm::text},  {Op::assetContainNot, ValueForm::text},
                {Op::assetExistNot, ValueForm::none}, {Op::assetExist, ValueForm::none}};
    // Every attribute not matched above is treated as text, so a new attribute of another kind
    // needs its own test before this line.
    return withForm(stringOperators(), ValueForm::text);
}

} // namespace lv::QueryOperatorOffers
