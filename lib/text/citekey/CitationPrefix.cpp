#include "lib/text/citekey/CitationPrefix.h"

#include "lib/text/citekey/JabrefPattern.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace lv::citekey {

namespace {

// A library has one prefix rule at a time; a few are kept in case several libraries export at once.
std::shared_ptr<const JabrefPattern> patternFor(const QString& rule) {
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<const JabrefPattern>> patterns;
    {
        std::lock_guard lock(mutex);
        if (auto found = patterns.value(rule))
            return found;
    }
    std::shared_ptr<const JabrefPattern> parsed = JabrefPattern::parse(rule);
    std::lock_guard lock(mutex);
    if (patterns.size() >= 8)
        patterns.clear();
    patterns.insert(rule, parsed);
    return parsed;
}

} // namespace

QString formatCitationPrefix(const QString& rule, const QVariantMap& fields) {
    return patternFor(rule)->format(fields);
}

} // namespace lv::citekey
