#pragma once

#include <QString>

#include <optional>

namespace lv {

// A device RGB colour as stored in tag documents ("#rrggbb" or "#rrggbbaa").
struct DbColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    // "#" and lower-case hex pairs, each component times 255 truncated; the
    // alpha pair only when alpha is not exactly 1.
    QString hexString() const;
    // "#abc", "abc", "#aabbcc" and "#aabbccdd"; other texts log a warning and give nothing.
    static std::optional<DbColor> fromHexString(const QString& text);

    friend bool operator==(const DbColor&, const DbColor&) = default;
};

} // namespace lv
