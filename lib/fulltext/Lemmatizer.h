#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lv {

// The dictionary form of an English word, the same for the same word wherever it
// stands (a query and a text agree). WordNet's irregular forms first ("mice",
// "ran"), then the word itself when WordNet lists it, then WordNet's detachment
// rules checked against its word lists ("studies"), else the word's Snowball
// stem. The data is read once per process from WordNet's database folder.
class Lemmatizer {
public:
    // The process-wide lemmatiser over the installed WordNet data.
    static const Lemmatizer& shared();
    // Reads a WordNet database folder ("index.noun", "noun.exc", ...). A folder
    // without the files gives a lemmatiser of Snowball stems only.
    explicit Lemmatizer(const QString& wordNetFolder);
    ~Lemmatizer();

    // word: lower-case UTF-8.
    std::string lemma(std::string_view word) const;
    // Changes whenever the data or the rules would give another lemma.
    std::uint32_t dataVersion() const;
    // Words and irregular forms loaded.
    std::size_t wordCount() const;

    static QString defaultFolder() { return QStringLiteral("/usr/share/wordnet"); }

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

} // namespace lv
