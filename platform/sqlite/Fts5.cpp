/*
 * Plugs C++ tokenizers into FTS5 and creates full-text tables that follow a content table. The
 * static functions adapt FTS5's C callbacks to Fts5CustomTokenizer objects, which a factory kept
 * in a Registration makes on demand. The table functions build SQL from quoted names and leave the
 * syncing to triggers. The tokenizer must be registered on a connection before a table naming it
 * is created or used there.
 */
#include "platform/sqlite/Fts5.h"

#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace lv::sqlite {

namespace {

struct Registration {
    Fts5TokenizerFactory factory;
};

// FTS5 owns the tokenizer once it is released into out, and gives it back through xDelete.
// Exceptions become SQLITE_ERROR, since they must not unwind through SQLite's C frames.
int xCreate(void* userData, const char** argv, int argc, ::Fts5Tokenizer** out) {
    auto* registration = static_cast<Registration*>(userData);
    std::vector<QString> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromUtf8(argv[i]));
    try {
        auto tokenizer = registration->factory(arguments);
        if (!tokenizer)
            return SQLITE_ERROR;
        *out = reinterpret_cast<::Fts5Tokenizer*>(tokenizer.release());
        return SQLITE_OK;
    } catch (...) {
        return SQLITE_ERROR;
    }
}

void xDelete(::Fts5Tokenizer* tokenizer) {
    delete reinterpret_cast<Fts5CustomTokenizer*>(tokenizer);
}

int xTokenize(::Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
              int (*callback)(void*, int, const char*, int, int, int)) {
    try {
        return reinterpret_cast<Fts5CustomTokenizer*>(tokenizer)->tokenize(context, flags, text, size,
                                                                           callback);
    } catch (...) {
        return SQLITE_ERROR;
    }
}

void destroyRegistration(void* userData) {
    delete static_cast<Registration*>(userData);
}

} // namespace

void registerFts5Tokenizer(Database& db, const QString& name, Fts5TokenizerFactory factory) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        db.fail(rc, QStringLiteral("FTS5 is not available"));
    // The step writes the API pointer into api. The type string has to match the one FTS5 asks
    // for, or api stays null.
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW || !api)
        throw SqliteError(SQLITE_ERROR, QStringLiteral("FTS5 is not available"));
    auto* registration = new Registration{std::move(factory)};
    fts5_tokenizer methods{xCreate, xDelete, xTokenize};
    rc = api->xCreateTokenizer(api, name.toUtf8().constData(), registration, &methods, destroyRegistration);
    if (rc != SQLITE_OK) {
        // FTS5 takes over the registration, and later calls destroyRegistration, only when it
        // accepts the tokenizer.
        delete registration;
        throw SqliteError(rc, QStringLiteral("Cannot register the tokenizer ") + name);
    }
}

QString quoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

// The new index is empty: rows already in the content table need rebuildFts5. Several statements
// run here, so call it inside a transaction, or a failure midway can leave the table without its
// triggers.
void createSynchronizedFts5(Database& db, const QString& ftsTable, const QString& contentTable,
                            const QStringList& columns, const QString& tokenizer) {
    const QString fts = quoteIdentifier(ftsTable);
    const QString content = quoteIdentifier(contentTable);
    QStringList quoted, newValues, oldValues;
    for (const QString& c : columns) {
        quoted << quoteIdentifier(c);
        newValues << QStringLiteral("new.") + quoteIdentifier(c);
        oldValues << QStringLiteral("old.") + quoteIdentifier(c);
    }
    const QString list = quoted.join(QStringLiteral(", "));
    QString tokenize = tokenizer;
    // The tokenizer text sits inside an SQL string, so its own quotes are doubled: x 'y' becomes
    // 'x ''y'''.
    tokenize.replace(u'\'', QStringLiteral("''"));
    QString literal = contentTable;
    literal.replace(u'\'', QStringLiteral("''"));
    const QString create =
        QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, content='%3', content_rowid='rowid', "
                       "tokenize='%4')")
            .arg(fts, list, literal, tokenize);
    const QString insertNew = QStringLiteral("INSERT INTO %1(rowid, %2) VALUES (new.rowid, %3);")
                                  .arg(fts, list, newValues.join(QStringLiteral(", ")));
    // The column named like the table takes FTS5 commands. The index keeps no copy of the row, so
    // 'delete' must be given the old values to find the entries to remove. An update runs this
    // before the insert.
    const QString deleteOld =
        QStringLiteral("INSERT INTO %1(%1, rowid, %2) VALUES ('delete', old.rowid, %3);")
            .arg(fts, list, oldValues.join(QStringLiteral(", ")));
    // For a table notes the triggers are __notes_ai, __notes_ad and __notes_au.
    const QString trigger = QStringLiteral("__%1_a%2").arg(ftsTable);
    const QString sql = create + u';' +
                        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END;")
                            .arg(quoteIdentifier(trigger.arg(u'i')), content, insertNew) +
                        QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END;")
                            .arg(quoteIdentifier(trigger.arg(u'd')), content, deleteOld) +
                        QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 BEGIN %3 %4 END;")
                            .arg(quoteIdentifier(trigger.arg(u'u')), content, deleteOld, insertNew);
    db.exec(sql.toUtf8().constData());
}

// Also needed after changes to the content table that its triggers did not see.
void rebuildFts5(Database& db, const QString& ftsTable) {
    const QString fts = quoteIdentifier(ftsTable);
    db.execute(QStringLiteral("INSERT INTO %1(%1) VALUES('rebuild')").arg(fts).toStdString());
}

} // namespace lv::sqlite
