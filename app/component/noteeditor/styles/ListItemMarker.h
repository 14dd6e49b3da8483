#pragma once

#include "lib/text/markdown/CMRange.h"

#include <QStringView>

#include <optional>

namespace lv {

// A list item's marker at the start of the range, as
// ^[ \t]*([-+*]|\d{1,9}[.)])[ \t]*(\[[xX\s]\])?[ \t] finds it there (ICU's
// \d and \s), without a regex: a restyle looks at every item of a note.
struct ListItemMarker {
    CMRange whole;
    CMRange marker;
    std::optional<CMRange> box; // "[ ]" or "[x]"
};

std::optional<ListItemMarker> listItemMarker(QStringView text, CMRange range);

} // namespace lv
