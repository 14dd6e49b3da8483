#pragma once

// Internal: reading a stored document's JSON text without building it, the
// way SQLite's JSON functions read it. Queries use it where SQLite would parse
// every document of a scan whole: for the selected properties and for array
// tests against texts.

#include <string_view>
#include <vector>

namespace lv::docdb::detail {

// The raw text of one JSON value inside a larger text; empty (null begin) for
// none.
struct JsonSlice {
    const char* begin = nullptr;
    const char* end = nullptr;
    explicit operator bool() const { return begin != nullptr; }
};

// The value of a hexadecimal digit, or -1.
int jsonHexDigit(char c);

// Checks that [begin, end) is one well-formed JSON value, as SQLite 3.40 has
// it, and finds its top-level members: found[i] gets the value of the first
// member whose key, as written, is keys[i], or stays empty (also when the
// value is no object). False for text that is not well-formed.
bool findJsonMembers(const char* begin, const char* end, const std::vector<std::string_view>& keys,
                     std::vector<JsonSlice>& found);

// Whether an element of a well-formed array equals one of the texts the way
// SQLite compares json_each's value with a text: a string element decoded as
// SQLite decodes it, a nested array or object as its compact JSON text, any
// other element never. False for a slice that is not an array.
bool arrayHoldsText(JsonSlice array, const std::vector<std::string_view>& texts);

} // namespace lv::docdb::detail
