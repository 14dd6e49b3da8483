#pragma once

#include <exception>

namespace lv {

// The error of the cite-key formatter: formatting before any pattern was set.
// The store maps it to its own internal error.
class CiteKeyError : public std::exception {
public:
    enum class Code { internalError };

    static CiteKeyError internalError() { return CiteKeyError(Code::internalError); }

    Code code() const { return code_; }
    const char* what() const noexcept override { return "internalError"; }

    friend bool operator==(const CiteKeyError& a, const CiteKeyError& b) { return a.code_ == b.code_; }

private:
    explicit CiteKeyError(Code code) : code_(code) {}
    Code code_;
};

} // namespace lv
