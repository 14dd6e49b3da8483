#pragma once

struct cmark_syntax_extension;

namespace lv {

// Process-wide handles of the parser's syntax extensions, registered once on
// first use: the library's own ("table", "autolink", "tagfilter", "tasklist")
// and the system's ("strikethrough" with subscript, "highlight",
// "superscript").
class CMExtension {
public:
    static cmark_syntax_extension* table();
    static cmark_syntax_extension* autolink();
    static cmark_syntax_extension* strikethrough();
    static cmark_syntax_extension* highlight();
    static cmark_syntax_extension* superscript();
    static cmark_syntax_extension* tagfilter();
    static cmark_syntax_extension* tasklist();
    // By name; null for an unknown name.
    static cmark_syntax_extension* named(const char* name);
};

} // namespace lv
