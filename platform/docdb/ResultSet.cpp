/*
 * Looks up a row's columns by position or name; an unknown name becomes index -1, which find()
 * answers with null.
 */
#include "platform/docdb/ResultSet.h"

namespace lv::docdb {

int Result::indexOf(QStringView name) const {
    for (int i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name)
            return i;
    return -1;
}

const Value* Result::find(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    const auto& column = columns_[static_cast<size_t>(index)];
    return column ? &*column : nullptr;
}

// When two columns share a name, the later one that has a value wins.
Dictionary Result::toDictionary() const {
    Dictionary out;
    for (int i = 0; i < count(); ++i)
        if (const Value* v = find(i))
            out.set((*names_)[i], *v);
    return out;
}

const std::vector<Result>& ResultSet::none() {
    static const std::vector<Result> empty;
    return empty;
}

} // namespace lv::docdb
