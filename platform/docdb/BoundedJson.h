#pragma once

#include "platform/docdb/Value.h"

namespace lv::docdb {

// Value::fromJSON for a foreign text, which is also refused past maxValues
// values and keys together (arrays and objects counting twice), setting
// tooMany: what it takes in memory grows with their number. They are counted
// before anything is built.
std::optional<Value> fromBoundedJSON(const QByteArray& json, qint64 maxValues, bool& tooMany);
// The same, also refused for a text (a string or key) of more than
// maxTextBytes bytes as written, setting tooLong: one such text is copied
// several times over on its way into a library.
std::optional<Value> fromBoundedJSON(const QByteArray& json, qint64 maxValues, qint64 maxTextBytes,
                                     bool& tooMany, bool& tooLong);

} // namespace lv::docdb
