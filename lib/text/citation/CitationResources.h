#pragma once

#include <QString>

namespace lv::citation {

// Where the citation engine finds its resources. Each can be moved with an
// environment variable (LV_JSLIB_BUNDLE, LV_CSL_DIR) for tests and packaging.
QString bundlePath();
QString cslStylesDir();
QString cslLocalesDir();

} // namespace lv::citation
