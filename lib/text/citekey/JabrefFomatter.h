#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace lv {

class JabrefPattern;

// Turns a cite-key pattern and one item's fields into a cite key. The pattern is
// parsed once by setRule and its tree reused for every item. Safe to use from
// several threads at once: setRule builds the new pattern in full before it
// swaps it in, and format walks the pattern it found when it started.
class JabrefFomatter {
public:
    JabrefFomatter();
    ~JabrefFomatter();
    JabrefFomatter(const JabrefFomatter&) = delete;
    JabrefFomatter& operator=(const JabrefFomatter&) = delete;

    // Parses the rule and keeps it; nothing happens when it is the kept rule.
    // Syntax errors do not throw (the recovered tree is kept); what the parser
    // runtime throws leaves the previous pattern in place.
    void setRule(const QString& rule);
    // The key of one item; throws CiteKeyError::internalError before the first setRule.
    QString format(const QVariantMap& fields) const;

    std::optional<QString> rule() const;
    bool numericPrefix() const;
    // The current pattern, for callers that walk its tree with a listener of their own.
    std::shared_ptr<const JabrefPattern> pattern() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const JabrefPattern> pattern_;
};

} // namespace lv
