#pragma once

#include "platform/docdb/Value.h"

#include <QByteArray>
#include <QHash>

namespace lv::docdb {

// A foreign JSON object kept as its text, checked whole against bounds on its
// values and texts before anything is built (as fromBoundedJSON does), whose
// top-level arrays of objects are then built one member at a time: reading it
// takes the text and one member, not the tree of every value (several times
// the text).
class BoundedJsonObject {
public:
    enum class Outcome { read, malformed, notAnObject, tooManyValues, textTooLong };
    static Outcome read(QByteArray json, qint64 maxValues, qint64 maxTextBytes, BoundedJsonObject& out);

    // The members of one array, built as they are reached.
    class Members {
    public:
        // False past the last member.
        bool next(Dictionary& out);

    private:
        friend class BoundedJsonObject;
        const char* p_ = nullptr;
        const char* end_ = nullptr;
        bool started_ = false;
    };
    // The array under key (the last one of that key); none when the key is
    // missing, holds no array, or an array with anything but objects.
    Members objects(const QString& key) const;

private:
    QByteArray json_;
    QHash<QString, qsizetype> arrays_; // where each array's "[" stands
};

} // namespace lv::docdb
