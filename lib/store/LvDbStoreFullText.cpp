// The full-text search of one library: FTS5 matches ranked by relevance, then
// the rows that hold the typed text literally.
#include "lib/store/LvDbStore.h"

#include "lib/store/FullTextProvider.h"
#include "lib/util/StringHelpers.h"
#include "platform/reactive/Combining.h"
#include "platform/sqlite/Record.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/ValueObservation.h"

#include <QRegularExpression>

namespace lv {

namespace {

QStringList wordsOf(const QString& pattern) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return pattern.split(space, Qt::SkipEmptyParts);
}

// FTS5 refuses patterns such as "C++" or an unbalanced quote: each token
// quoted, its own quotes dropped, is a plain phrase search for the same words.
QString quotedTokens(const QString& pattern) {
    QStringList tokens;
    for (QString token : wordsOf(pattern)) {
        token.remove(u'"');
        if (!token.isEmpty())
            tokens.append(u'"' + token + u'"');
    }
    return tokens.join(u' ');
}

template <class Record>
std::vector<Record> fetchMatches(sqlite::Database& db, const std::string& sql, const QString& pattern) {
    const QString ftsPattern = QString(pattern).remove(u':');
    try {
        return sqlite::record::fetchAll<Record>(db, sql, {ftsPattern});
    } catch (const sqlite::SqliteError&) {
        const QString quoted = quotedTokens(ftsPattern);
        if (quoted.isEmpty())
            return {};
        return sqlite::record::fetchAll<Record>(db, sql, {quoted});
    }
}

// The literal text anywhere in the column: "%" and "_" of the pattern are text.
QString likePattern(const QString& pattern) {
    QString escaped = pattern;
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'_', QStringLiteral("\\_"));
    return u'%' + escaped + u'%';
}

QString literalSnippet(const QString& text, const QString& pattern) {
    return snippet(text, pattern, 100, std::pair(QStringLiteral("<b>"), QStringLiteral("</b>")),
                   QStringLiteral("..."));
}

// FTS5 reads a snippet of a very long text (an attached file's) from its start
// only, the tokenizer's cap for snippets: a match further in leaves a snippet
// without one. The typed text, else its first word found, makes one there.
QString snippetOfLongText(const QString& text, const QString& pattern) {
    if (QString found = literalSnippet(text, pattern); !found.isEmpty())
        return found;
    for (const QString& word : wordsOf(pattern))
        if (QString found = literalSnippet(text, word); !found.isEmpty())
            return found;
    return {};
}

template <class Record> void markMatchesInSnippets(std::vector<Record>& rows, const QString& pattern) {
    for (Record& row : rows) {
        if (row.snippet.contains(QLatin1String("<b>"), Qt::CaseInsensitive))
            continue;
        if (QString own = snippetOfLongText(row.fulltext, pattern); !own.isEmpty())
            row.snippet = std::move(own);
    }
}

// The FTS5 rows, then (unless the pattern is only stop words) the rows that
// hold the text literally and that FTS5 did not find, with an excerpt of their own.
template <class Record, class Key>
std::vector<Record> fetchBoth(sqlite::Database& db, const QString& pattern, const FullTextProvider& provider,
                              const std::string& matchSql, const std::string& likeSql, Key keyOf) {
    std::vector<Record> rows = fetchMatches<Record>(db, matchSql, pattern);
    markMatchesInSnippets(rows, pattern);
    if (provider.isAllStopWords(pattern))
        return rows;
    QSet<QString> found;
    for (const Record& row : rows)
        found.insert(keyOf(row));
    for (Record& row : sqlite::record::fetchAll<Record>(db, likeSql, {likePattern(pattern)})) {
        if (found.contains(keyOf(row)))
            continue;
        row.snippet = literalSnippet(row.fulltext, pattern);
        rows.push_back(std::move(row));
    }
    return rows;
}

AnyError anyError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return AnyError::current();
    }
}

template <class Record>
reactive::AnyPublisher<std::vector<Record>, AnyError>
observe(const std::shared_ptr<FullTextProvider>& provider, const QString& table, const QString& pattern,
        std::vector<Record> (*fetch)(sqlite::Database&, const QString&, const FullTextProvider&)) {
    const auto queue = provider ? provider->dbQueue() : std::nullopt;
    if (!queue)
        return EnhancedFuture<std::vector<Record>, AnyError>::rejected(AnyError(LvDbError::notOpened()))
            .eraseToAnyPublisher();
    return sqlite::observeValue<std::vector<Record>>(
               *queue, {table},
               [provider, pattern, fetch](sqlite::Database& db) { return fetch(db, pattern, *provider); })
        .mapError(anyError);
}

} // namespace

std::vector<FTContent> LvDbStore::fetchDocumentMatches(sqlite::Database& db, const QString& pattern,
                                                       const FullTextProvider& provider) {
    return fetchBoth<FTContent>(
        db, pattern, provider,
        "SELECT document.*, SNIPPET(fullTextdocument,-1,'<b>','</b>','...',48) AS snippet FROM document JOIN "
        "fullTextdocument ON fullTextdocument.rowid = document.rowid AND fullTextdocument MATCH ? ORDER BY "
        "RANK",
        "SELECT * FROM document WHERE fulltext LIKE ? ESCAPE '\\'",
        [](const FTContent& row) { return row.docId; });
}

std::vector<FTAnnotation> LvDbStore::fetchAnnotationMatches(sqlite::Database& db, const QString& pattern,
                                                            const FullTextProvider& provider) {
    // The row id is selected too: without it every row would read as 0 and the
    // literal scan would drop every row once the FTS5 query found one.
    return fetchBoth<FTAnnotation>(
        db, pattern, provider,
        "SELECT annotation.rowid AS rowid, annotation.*, "
        "SNIPPET(fullTextannotation,-1,'<b>','</b>','...',48) AS "
        "snippet FROM annotation JOIN fullTextannotation ON fullTextannotation.rowid = annotation.rowid AND "
        "fullTextannotation MATCH ? ORDER BY RANK",
        "SELECT rowid AS rowid, * FROM annotation WHERE fulltext LIKE ? ESCAPE '\\'",
        [](const FTAnnotation& row) { return QString::number(row.rowId.value_or(0)); });
}

reactive::AnyPublisher<LvDbStore::FullTextMatches, AnyError>
LvDbStore::searchFullText(const QString& pattern) {
    const auto provider = database_->ftsProvider();
    return reactive::combineLatest(
               observe<FTContent>(provider, FTContent::table, pattern, &fetchDocumentMatches),
               observe<FTAnnotation>(provider, FTAnnotation::table, pattern, &fetchAnnotationMatches))
        .map([](const std::tuple<std::vector<FTContent>, std::vector<FTAnnotation>>& pair) {
            return FullTextMatches(std::get<0>(pair), std::get<1>(pair));
        });
}

} // namespace lv
