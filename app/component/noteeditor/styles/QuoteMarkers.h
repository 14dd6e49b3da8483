#pragma once

#include "lib/text/markdown/CMRange.h"

#include <QStringView>

#include <vector>

namespace lv {

// Each line's quote markers in the range, as ^[ \t]*[> \t]*(>[ \t]?) finds
// them with ^ at every line's start (ICU's line ends, the range's start one
// too): the line's leading blanks and ">" up to its last ">" and one blank
// after it. Without a regex: a restyle looks at every quote of a note.
std::vector<CMRange> quoteMarkers(QStringView text, CMRange range);

} // namespace lv
