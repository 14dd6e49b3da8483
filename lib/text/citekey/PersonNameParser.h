#pragma once

#include <QString>

#include <optional>

namespace lv {

// The parts of a person's name that cite keys use.
struct PersonNameComponents {
    std::optional<QString> givenName;
    std::optional<QString> familyName;
};

// Splits a person's name into given and family name: "Family, Given" at a comma;
// a name of East Asian characters family name first (the part before a space,
// else its first character); otherwise words at white space, a single word being
// a given name, else the first word the given and the last the family name.
class PersonNameParser {
public:
    // None for a name without a letter.
    static std::optional<PersonNameComponents> parse(const QString& name);
};

} // namespace lv
