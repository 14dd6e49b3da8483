#include "lib/text/citekey/JabrefFomatter.h"

#include "lib/text/citekey/CiteKeyError.h"
#include "lib/text/citekey/JabrefPattern.h"
#include "lib/text/citekey/LvJabrefListener.h"

#include "lib/text/citekey/AntlrRuntime.h"

namespace lv {

JabrefFomatter::JabrefFomatter() = default;
JabrefFomatter::~JabrefFomatter() = default;

void JabrefFomatter::setRule(const QString& rule) {
    {
        std::lock_guard lock(mutex_);
        if (pattern_ && pattern_->rule() == rule)
            return;
    }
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
    LvJabrefListener listener(fields);
    antlr4::tree::ParseTreeWalker::DEFAULT.walk(&listener, snapshot->tree());
    return listener.result;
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
