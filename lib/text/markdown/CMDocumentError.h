/*
 * Carries failures of the Markdown code as a kind fixed at construction, with two unrelated
 * exception types, so a handler for one does not catch the other.
 */
#pragma once

#include <exception>

namespace lv {

class CMDocumentError : public std::exception {
public:
    enum class Kind { parsingError, renderError };
    explicit CMDocumentError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override {
        // Any kind but parsingError gets the rendering text, so a new kind needs its own branch
        // here.
        return kind_ == Kind::parsingError ? "Markdown parsing failed" : "Markdown rendering failed";
    }

private:
    Kind kind_;
};

// Errors of tree edits through CMNode.
class CMASTError : public std::exception {
public:
    enum class Kind { canNotSetValue, canNotInsert, documentMismatch };
    explicit CMASTError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override {
        switch (kind_) {
        case Kind::canNotSetValue:
            return "the value can not be set on this node";
        case Kind::canNotInsert:
            return "the node can not be inserted there";
        case Kind::documentMismatch:
            return "the nodes belong to different documents";
        }
        // Reached only when kind_ holds no listed value; without it control would run off the end
        // of a non-void function.
        return "";
    }

private:
    Kind kind_;
};

} // namespace lv
