#pragma once

namespace lv {

namespace docdb {
class MutableDocument;
}
class LvMutableDoc;

// Brings an item document into the shape of its document type: foreign keys
// removed, missing keys added with their empty values, dates written with
// their seconds companions, a duration text turned into seconds.
class DbItemSanitizer {
public:
    static void sanitize(docdb::MutableDocument& doc);
    // Through the edit wrapper: every removed and written key is recorded.
    static void sanitize(LvMutableDoc& doc);
};

// The free form that the merge uses on plain documents.
inline void sanitizeItemFields(docdb::MutableDocument& doc) {
    DbItemSanitizer::sanitize(doc);
}

} // namespace lv
