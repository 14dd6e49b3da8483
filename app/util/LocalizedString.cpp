/*
 * Looks up interface texts and fills their placeholders by copying the format once from left to
 * right, so inserted text is never scanned again.
 */
#include "app/util/LocalizedString.h"

#include "app/util/AppGlobals.h"

namespace lv {

QString localizedString(const QString& key) {
    return localized(key);
}

QString localizedFormat(const QString& format, const QList<QVariant>& arguments) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A "%" at the very end has no kind after it and is copied as it is.
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QChar kind = format.at(i + 1);
        if (kind == u'%') {
            out += u'%';
            ++i;
        } else if ((kind == u'@' || kind == u'd') && next < arguments.size()) {
            const QVariant& argument = arguments.at(next++);
            // With "%d", text that is not a number gives 0.
            out += kind == u'@' ? argument.toString() : QString::number(argument.toLongLong());
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace lv
