#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace lv {

// Names one kind of output made from library items: "@<format>" for a conversion
// format of the citation engine, "#<rule id>" for a citation style rule.
// Any text is a valid id; nothing is checked when one is made.
class ExportationID {
public:
    ExportationID() = default;
    explicit ExportationID(QString id) : id_(std::move(id)) {}

    static ExportationID bibLatex() { return ExportationID(QStringLiteral("@biblatex")); }
    static ExportationID bibtex() { return ExportationID(QStringLiteral("@bibtex")); }
    static ExportationID cslJson() { return ExportationID(QStringLiteral("@csl")); }
    static ExportationID ris() { return ExportationID(QStringLiteral("@ris")); }

    // The identifier of a citation style rule: "#" followed by the rule id, unchanged.
    static ExportationID fromCiteStyleRuleID(const QString& ruleID) { return ExportationID(u'#' + ruleID); }

    const QString& id() const { return id_; }
    QString fileExtension() const;

    friend bool operator==(const ExportationID&, const ExportationID&) = default;

private:
    QString id_;
};

inline size_t qHash(const ExportationID& value, size_t seed = 0) {
    return qHash(value.id(), seed);
}

} // namespace lv

template <> struct std::hash<lv::ExportationID> {
    size_t operator()(const lv::ExportationID& value) const noexcept { return qHash(value.id()); }
};
