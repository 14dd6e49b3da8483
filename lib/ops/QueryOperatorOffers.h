#pragma once

#include "lib/ops/QueryRule.h"
#include "lib/records/DbDocKeyConst.h"

#include <QList>
#include <QSet>

#include <vector>

namespace lv {

// Which attributes the query editor offers, which operators each offers in menu
// order, and the form of value each operator's row writes. Shared by the editor
// and the engine's tests, so both agree on every rule the editor can write.
namespace QueryOperatorOffers {

// What a row's value control writes into the rule's value.
enum class ValueForm {
    none,     // no control: the empty text
    text,     // a text field
    date,     // a date picker: "yyyy-MM-dd"
    typeCode, // the pop-up of document types: a type code
    rating,   // a rating control: "0" to "5"
    duration, // a text field, "00:00:00" until changed
};

struct Offer {
    QueryRule::Operator op;
    ValueForm form;
};

// The six keys the editor never offers.
const QSet<DbDocKeyConst>& excludedAttributes();
const std::vector<QueryRule::Operator>& stringOperators();
const std::vector<QueryRule::Operator>& numberOperators();
const std::vector<QueryRule::Operator>& arrayOperators();

// The 51 item keys the editor offers, in no particular order.
QList<DbDocKeyConst> offeredAttributes();
// The operators of one attribute, in menu order, with their value forms.
std::vector<Offer> operators(const DbDocKeyConst& attribute);

} // namespace QueryOperatorOffers

} // namespace lv
