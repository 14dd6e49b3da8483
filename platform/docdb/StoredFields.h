#pragma once

// Fields of a document read from its stored text while it is not decoded,
// leaving it so: a few fields of many documents are read without holding each
// one decoded (a whole library's item views). A decoded document, or one
// about to be saved, answers from its content.

#include "platform/docdb/Document.h"

#include <optional>
#include <vector>

namespace lv::docdb {

// The values of the keys, in their order, in one pass over the stored text.
std::vector<std::optional<Value>> storedValues(const Document& document,
                                               const std::vector<QStringView>& keys);
std::optional<Value> storedValue(const Document& document, QStringView key);
std::optional<QString> storedString(const Document& document, QStringView key);
// The text elements of an array value; empty when there is no array.
QStringList storedStringArray(const Document& document, QStringView key);

} // namespace lv::docdb
