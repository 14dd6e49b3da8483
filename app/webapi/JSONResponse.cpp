/*
 * Turns database values into the body and status of a JSON answer. Each constructor serialises at
 * once and keeps either the finished bytes or nothing; makeResponse only reads that result, giving
 * a 200 or the fixed 500.
 */
#include "app/webapi/JSONResponse.h"

#include <exception>

namespace lv {

namespace {

// In JSON text "/" occurs only inside strings, so escaping every one is exact.
QByteArray escapeSlashes(QByteArray json) {
    return json.replace('/', "\\/");
}

} // namespace

std::optional<QByteArray> JSONResponse::serialize(const docdb::Value& value) {
    try {
        return escapeSlashes(value.toJSON());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JSONResponse::JSONResponse(const docdb::Array& array) : payload_(serialize(docdb::Value(array))) {}

JSONResponse::JSONResponse(const docdb::Dictionary& dictionary)
    : payload_(serialize(docdb::Value(dictionary))) {}

JSONResponse::JSONResponse(const QList<docdb::Dictionary>& dictionaries) {
    QByteArray out;
    // A guess of 512 bytes a dictionary plus the two brackets, so 3 dictionaries reserve 1538;
    // longer ones just make it grow.
    out.reserve(dictionaries.size() * 512 + 2);
    out += '[';
    bool first = true;
    for (const auto& dictionary : dictionaries) {
        if (!first)
            out += ',';
        first = false;
        try {
            out += docdb::Value(dictionary).toJSON();
        } catch (const std::exception&) {
            // Leaves payload_ empty: one dictionary that cannot be written fails the whole list,
            // never yielding half an array.
            return;
        }
    }
    out += ']';
    payload_ = escapeSlashes(std::move(out));
}

WebResult JSONResponse::makeResponse() const {
    static const QByteArray contentType = "application/json; charset=utf-8";
    if (!payload_)
        return WebResponse{500, contentType, R"({"error":true,"reason":"Failed to convert response data"})"};
    return WebResponse{200, contentType, *payload_};
}

} // namespace lv
