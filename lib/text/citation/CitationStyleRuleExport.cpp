/*
 * Flattens a citation style rule into plain strings and a list, in the rule's own style order, for
 * the citation script.
 */
#include "lib/text/citation/CitationStyleRuleExport.h"

#include "lib/prefs/CitationStyleRule.h"

namespace lv {

CitationStyleRuleExport CitationStyleRuleExport::from(const CitationStyleRule& rule) {
    CitationStyleRuleExport out{CitationStyleRule::rawValue(rule.format()), rule.language(), {}};
    for (const auto& style : rule.styles())
        out.styles.append({style.docType, style.styleID});
    return out;
}

} // namespace lv
