#pragma once

#include <QList>
#include <QString>

namespace lv {

class CitationStyleRule;

// What the citation script sees of a citation style rule: the output format
// by name, the language, and the style per document type ("dt", "sid").
struct CitationStyleRuleExport {
    struct Style {
        QString docType; // a document type code, or "_all_"
        QString styleID;
    };

    QString format; // "text", "html", "latex", "rtf", "markdown" or "markdownInline"
    QString lang;
    QList<Style> styles;

    static CitationStyleRuleExport from(const CitationStyleRule& rule);
};

} // namespace lv
