#include "lib/prefs/ExportationID.h"

namespace lv {

QString ExportationID::fileExtension() const {
    // Exact, case-sensitive comparison: a rule's output is plain text whatever its format.
    if (id_ == u"@biblatex" || id_ == u"@bibtex")
        return QStringLiteral("bib");
    if (id_ == u"@csl")
        return QStringLiteral("json");
    if (id_ == u"@ris")
        return QStringLiteral("ris");
    return QStringLiteral("txt");
}

} // namespace lv
