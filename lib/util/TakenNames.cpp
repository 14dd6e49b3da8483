#include "lib/util/TakenNames.h"

#include "lib/util/LvUtil.h"

namespace lv {

namespace {
QString normal(const QString& name) {
    return name.normalized(QString::NormalizationForm_C);
}
} // namespace

TakenNames::TakenNames(const QStringList& names) {
    names_.reserve(names.size());
    for (const QString& name : names)
        insert(name);
}

void TakenNames::insert(const QString& name) {
    names_.insert(normal(name));
}

bool TakenNames::contains(const QString& name) const {
    return names_.contains(normal(name));
}

// Names are only ever added, so a number once seen taken stays taken: each is
// skipped by a link to the next, and the links on a walk are shortened to its
// end, so that runs of taken numbers are crossed once, not on every call.
qint64 TakenNames::firstFree(Skips& skips, qint64 number,
                             const std::function<QString(qint64)>& candidate) const {
    QList<qint64> walked;
    for (;;) {
        if (const auto link = skips.constFind(number); link != skips.constEnd()) {
            walked << number;
            number = *link;
            continue;
        }
        if (!names_.contains(normal(candidate(number))))
            break;
        walked << number;
        ++number;
    }
    for (const qint64 step : walked)
        skips.insert(step, number);
    return number;
}

QString TakenNames::take(const QString& name) {
    if (!contains(name)) {
        insert(name);
        return name;
    }
    const LvUtil::NumberedName numbered = LvUtil::numberedName(name);
    const QString key =
        normal(numbered.directory + u'/' + numbered.base) + QChar(0) + normal(numbered.extension);
    Skips& skips = skips_[key];
    const qint64 number =
        firstFree(skips, numbered.firstNumber, [&](qint64 k) { return numbered.candidate(k); });
    skips.insert(number, number + 1);
    const QString free = numbered.candidate(number);
    insert(free);
    return free;
}

} // namespace lv
