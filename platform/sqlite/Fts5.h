#pragma once

#include "platform/sqlite/DatabaseQueue.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace lv::sqlite {

// A custom FTS5 tokenizer: one instance per FTS5 table that names it.
class Fts5CustomTokenizer {
public:
    // FTS5's xToken: context, token flags, token bytes and length, start and end
    // byte offsets in the text.
    using TokenCallback = int (*)(void* context, int flags, const char* token, int size, int start, int end);

    virtual ~Fts5CustomTokenizer() = default;
    // reason: FTS5_TOKENIZE_QUERY, _PREFIX, _DOCUMENT or _AUX bits. Returns an
    // SQLite result code.
    virtual int tokenize(void* context, int reason, const char* text, int size, TokenCallback callback) = 0;
};

using Fts5TokenizerFactory =
    std::function<std::unique_ptr<Fts5CustomTokenizer>(const std::vector<QString>& arguments)>;

// Registers the tokenizer with FTS5 on this connection (through fts5_api, which
// "SELECT fts5(?1)" hands out as a bound pointer). Throws SqliteError.
void registerFts5Tokenizer(Database& db, const QString& name, Fts5TokenizerFactory factory);

// Creates the FTS5 table over the columns of an external-content table on its
// rowid, with the triggers that keep it in step after each insert, delete and
// update of the content table.
void createSynchronizedFts5(Database& db, const QString& ftsTable, const QString& contentTable,
                            const QStringList& columns, const QString& tokenizer);

// Re-reads every row of the content table into the FTS5 table ('rebuild').
void rebuildFts5(Database& db, const QString& ftsTable);

// A name as an SQL identifier: in double quotes, inner quotes doubled.
QString quoteIdentifier(const QString& name);

} // namespace lv::sqlite
