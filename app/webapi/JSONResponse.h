#pragma once

#include "app/webapi/WebServer.h"
#include "platform/docdb/Value.h"

#include <QByteArray>

#include <optional>

namespace lv {

// The body of a JSON answer: compact JSON with "/" written as "\/". A value
// JSON cannot hold (a NaN, an infinity) leaves no payload; the answer is then
// the fixed failure body.
class JSONResponse {
public:
    explicit JSONResponse(const docdb::Array& array);
    explicit JSONResponse(const docdb::Dictionary& dictionary);
    // A list of dictionaries, written one by one without copying them into an array.
    explicit JSONResponse(const QList<docdb::Dictionary>& dictionaries);

    const std::optional<QByteArray>& payload() const { return payload_; }
    WebResult makeResponse() const;

    // The serialiser itself: nullopt when the value has no JSON form.
    static std::optional<QByteArray> serialize(const docdb::Value& value);

private:
    std::optional<QByteArray> payload_;
};

} // namespace lv
