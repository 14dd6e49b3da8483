/*
 * Holds the current cite-key pattern and formats items with it. The mutex guards only the pointer:
 * format takes a shared snapshot and works on it without the lock, so a call in progress keeps its
 * pattern while setRule swaps in another. Until a first rule is set, format throws.
 */
#include "lib/text/citekey/JabrefFomatter.h"

#include "lib/text/citekey/CiteKeyError.h"
#include "lib/text/citekey/JabrefPattern.h"

namespace lv {

JabrefFomatter::JabrefFomatter() = default;
JabrefFomatter::~JabrefFomatter() = default;

void JabrefFomatter::setRule(const QString& rule) {
    {
        std::lock_guard lock(mutex_);
        if (pattern_ && pattern_->rule() == rule)
            return;
    }
    // Parsing happens outside the lock so that readers need not wait for it. If two threads set
    // rules at once, the later swap wins.
    std::shared_ptr<const JabrefPattern> parsed = JabrefPattern::parse(rule);
    std::shared_ptr<const JabrefPattern> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(pattern_);
        pattern_ = std::move(parsed);
    }
    // The replaced pattern goes here, outside the lock, unless a walk still holds it.
}

QString JabrefFomatter::format(const QVariantMap& fields) const {
    const std::shared_ptr<const JabrefPattern> snapshot = pattern();
    if (!snapshot)
        throw CiteKeyError::internalError();
    return snapshot->format(fields);
}

std::optional<QString> JabrefFomatter::rule() const {
    std::lock_guard lock(mutex_);
    return pattern_ ? std::optional<QString>(pattern_->rule()) : std::nullopt;
}

bool JabrefFomatter::numericPrefix() const {
    std::lock_guard lock(mutex_);
    return pattern_ && pattern_->numericPrefix();
}

std::shared_ptr<const JabrefPattern> JabrefFomatter::pattern() const {
    std::lock_guard lock(mutex_);
    return pattern_;
}

} // namespace lv
