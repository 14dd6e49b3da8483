#pragma once

#include "lib/util/Regex.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Text helpers shared by the cite-key markers and modifiers.
namespace lv::citekey {

// The text in Latin script without diacritics; none when a transform is not
// available. Plain ASCII is returned as it is.
std::optional<QString> foldToLatin(const QString& text);
// The first n characters (grapheme clusters); the whole text when it is shorter.
QString firstCharacters(const QString& text, qint64 n);
// The characters from the start-th (counting from 0), at most count of them
// (all of the rest when count is absent).
QString characterRange(const QString& text, qint64 start, std::optional<qint64> count);
// The pieces between runs of white space, empty ones dropped.
QStringList splitWords(const QString& text);
// Words joined by one space, trimmed.
QString joinWords(const QString& text);

const Regex& whitespaceExpression();
const Regex& cleanExpression();
const Regex& nonAsciiExpression();
const QSet<QString>& titleStopWords();

} // namespace lv::citekey
