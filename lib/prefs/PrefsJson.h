#pragma once

// JSON forms of the preference types. Internal to lib/prefs (and its tests):
// nlohmann::json stays out of the public headers.

#include "lib/prefs/CitationStyleRule.h"
#include "lib/prefs/ExportationID.h"
#include "lib/prefs/UserPreference.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lv::prefsjson {

using Json = nlohmann::json;

// A stored value that does not have the shape of the type asked for.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that JSON cannot represent (a width that is not a finite number).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline QString toQString(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}
inline Json fromQString(const QString& text) {
    return Json(text.toStdString());
}

// A short description of a JSON value for log lines and errors.
QString describe(const Json& value);

QString decodeString(const Json& value);
QStringList decodeStringList(const Json& value);
Json encodeStringList(const QStringList& list);

ExportationID decodeExportationID(const Json& value);
Json encodeExportationID(const ExportationID& id);

CitationStyleRule decodeRule(const Json& value);
Json encodeRule(const CitationStyleRule& rule);
QList<CitationStyleRule> decodeRules(const Json& value);
Json encodeRules(const QList<CitationStyleRule>& rules);

UserPreference::HeaderMap decodeHeaderMap(const Json& value);
Json encodeHeaderMap(const UserPreference::HeaderMap& map);
UserPreference::HeaderSortMap decodeHeaderSortMap(const Json& value);
Json encodeHeaderSortMap(const UserPreference::HeaderSortMap& map);

} // namespace lv::prefsjson
