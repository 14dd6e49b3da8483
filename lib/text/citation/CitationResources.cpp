/*
 * Gives the paths of the library bundle and of the style and locale folders, taking each root from
 * an environment variable or else from a build-time default.
 */
#include "lib/text/citation/CitationResources.h"

#include <QDir>

#ifndef LV_JSLIB_BUNDLE_DEFAULT
#define LV_JSLIB_BUNDLE_DEFAULT ""
#endif
#ifndef LV_CSL_DIR_DEFAULT
#define LV_CSL_DIR_DEFAULT "/usr/share/citation-style-language"
#endif

namespace lv::citation {

namespace {
QString fromEnv(const char* name, const char* fallback) {
    // A variable that is unset and one set to nothing both take the fallback.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
} // namespace

QString bundlePath() {
    return fromEnv("LV_JSLIB_BUNDLE", LV_JSLIB_BUNDLE_DEFAULT);
}

QString cslStylesDir() {
    return QDir(fromEnv("LV_CSL_DIR", LV_CSL_DIR_DEFAULT)).filePath(QStringLiteral("styles"));
}

QString cslLocalesDir() {
    return QDir(fromEnv("LV_CSL_DIR", LV_CSL_DIR_DEFAULT)).filePath(QStringLiteral("locales"));
}

} // namespace lv::citation
