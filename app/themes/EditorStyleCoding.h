#pragma once

#include "app/themes/EditorStyle.h"
#include "lib/util/Result.h"

#include <QByteArray>
#include <QString>

namespace lv {

// A record that could not be decoded: where ("format.h1.gutter.color") and why.
struct EditorStyleCodingError {
    QString codingPath;
    QString message;

    QString description() const {
        return codingPath.isEmpty() ? message : codingPath + QStringLiteral(": ") + message;
    }
};

// The JSON form of the editor style records. Keys are the field names; required
// members must be there with their type, optional colours that cannot be read are
// absent. Colours are hex text ("#rrggbb", "#rrggbbaa"). The editor section decodes
// only; a whole style has no JSON form. Coding paths of the two sections begin with
// "editor" and "format".
//
// Decodable: EditorStyle::Editor, Format and every nested record.
template <typename Record>
Result<Record, EditorStyleCodingError> decodeEditorStyleRecord(const QByteArray& json);
// Encodable: every record but EditorStyle::Editor. Compact JSON, keys in declared order.
template <typename Record> QByteArray encodeEditorStyleRecord(const Record& record);

} // namespace lv
