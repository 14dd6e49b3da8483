#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace lv {

// The names taken in one place (a folder's files, say), each normalised once,
// handing out free names by the rule of LvUtil::getNextAvailableName in time
// that does not grow with the names taken: a package naming tens of thousands
// of files must not make its import quadratic.
class TakenNames {
public:
    TakenNames() = default;
    explicit TakenNames(const QStringList& names);

    void insert(const QString& name);
    bool contains(const QString& name) const;
    // getNextAvailableName(name, these names), taken at once.
    QString take(const QString& name);

private:
    // For one numbered name (its normalised stem and extension): from a number
    // known to be taken, a number at or below the first free one after it.
    using Skips = QHash<qint64, qint64>;
    qint64 firstFree(Skips& skips, qint64 number, const std::function<QString(qint64)>& candidate) const;

    QSet<QString> names_;
    QHash<QString, Skips> skips_;
};

} // namespace lv
