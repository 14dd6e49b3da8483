#pragma once

#include "lib/text/markdown/CMRange.h"

#include <QStringView>

#include <optional>

namespace lv {

// The first link or image source in the range, as !?\[(.+)(\]\()(.+)\) finds
// it (ICU: "." stops at line ends, both groups are greedy), without a regex: a
// restyle looks at every link of a note.
struct InlineLinkSource {
    CMRange whole;
    CMRange text;        // between "[" and "]("
    CMRange between;     // "]("
    CMRange destination; // up to the line's last ")"
};

std::optional<InlineLinkSource> inlineLinkSource(QStringView text, CMRange range);

} // namespace lv
