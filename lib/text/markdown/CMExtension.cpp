/*
 * Looks up syntax extensions in the one shared set that cm::extensions() returns. The plain
 * accessors each read a field of that set, while the lookup by name tries three entries of the
 * same set and then falls back to the library's registry.
 */
#include "lib/text/markdown/CMExtension.h"

#include "lib/text/markdown/CMSyntax.h"

extern "C" {
#include <cmark-gfm/cmark-gfm-extension_api.h>
}

#include <cstring>

namespace lv {

cmark_syntax_extension* CMExtension::table() {
    return cm::extensions().table;
}
cmark_syntax_extension* CMExtension::autolink() {
    return cm::extensions().autolink;
}
cmark_syntax_extension* CMExtension::strikethrough() {
    return cm::extensions().strikethrough;
}
cmark_syntax_extension* CMExtension::highlight() {
    return cm::extensions().highlight;
}
cmark_syntax_extension* CMExtension::superscript() {
    return cm::extensions().superscript;
}
cmark_syntax_extension* CMExtension::tagfilter() {
    return cm::extensions().tagfilter;
}
cmark_syntax_extension* CMExtension::tasklist() {
    return cm::extensions().tasklist;
}

// The name must not be null, because strcmp reads it straight away.
cmark_syntax_extension* CMExtension::named(const char* name) {
    const cm::Extensions& e = cm::extensions();
    // Ours first: the library registers a "strikethrough" of its own that
    // knows no subscript.
    const struct {
        const char* name;
        cmark_syntax_extension* ext;
    } ours[] = {
        {"strikethrough", e.strikethrough}, {"highlight", e.highlight}, {"superscript", e.superscript}};
    // Matching is exact and case-sensitive: "table" matches none of the three and goes on to the
    // registry.
    for (const auto& o : ours)
        if (std::strcmp(name, o.name) == 0)
            return o.ext;
    return cmark_find_syntax_extension(name);
}

} // namespace lv
