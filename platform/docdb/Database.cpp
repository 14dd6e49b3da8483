/*
 * Forwards the calls on an open database to one DatabaseImpl, held by a shared pointer that copies
 * of the handle share. A handle comes from the constructor, which opens for writing, or from
 * openReadOnly(); exists() and folderPath() work on paths alone. Errors pass through to the caller
 * except in document(), which logs a DocDbError.
 */
#include "platform/docdb/Database.h"

#include "platform/docdb/DatabaseImpl.h"
#include "platform/docdb/Log.h"

#include <QFileInfo>

namespace lv::docdb {

Database::Database(const QString& name, const QString& directory)
    : d_(std::make_shared<detail::DatabaseImpl>(name, directory)) {
    d_->open();
}

// Goes through the private constructor, which adopts an implementation already opened; the public
// one would call open() and so open it for writing.
Database Database::openReadOnly(const QString& name, const QString& directory) {
    auto impl = std::make_shared<detail::DatabaseImpl>(name, directory);
    impl->openReadOnly();
    return Database(std::move(impl));
}

// Looks for the file, not just its folder: "notes" in "/data" gives
// "/data/notes.lvdocdb/notes.sqlite3".
bool Database::exists(const QString& name, const QString& directory) {
    return QFileInfo::exists(folderPath(name, directory) + u'/' + name + QStringLiteral(".sqlite3"));
}

QString Database::folderPath(const QString& name, const QString& directory) {
    return directory + u'/' + name + QLatin1String(folderExtension);
}

const QString& Database::name() const {
    return d_->name;
}
QString Database::path() const {
    return d_->folder;
}
bool Database::isOpen() const {
    return d_->isOpen();
}
void Database::close() {
    d_->close();
}

// Only DocDbError is turned into an absent document; any other exception still reaches the caller.
std::optional<Document> Database::document(const QString& id) const {
    try {
        return d_->read(id);
    } catch (const DocDbError& e) {
        Log::write(LogLevel::Warning, LogDomain::Database, e.message());
        return std::nullopt;
    }
}
std::optional<Document> Database::readDocument(const QString& id) const {
    return d_->read(id);
}
// Static, like the write fault below: it is set for the implementation class, not for one handle,
// so the predicate gets the folder to tell databases apart.
void Database::setReadFaultForTesting(std::function<bool(const QString& folder, const QString& id)> failing) {
    detail::DatabaseImpl::setReadFault(std::move(failing));
}
void Database::setWriteFaultForTesting(
    std::function<bool(const QString& folder, const QString& id)> failing) {
    detail::DatabaseImpl::setWriteFault(std::move(failing));
}
void Database::save(const MutableDocument& document) {
    d_->save(document);
}
void Database::save(const EncodedDocument& document) {
    d_->save(document);
}
bool Database::deleteDocument(const QString& id) {
    return d_->remove(id);
}
qint64 Database::count() const {
    return d_->count();
}
void Database::inBatch(const std::function<void()>& block) {
    d_->inBatch(block);
}

ListenerToken Database::addChangeListener(const dispatch::DispatchQueue& queue,
                                          std::function<void(const DatabaseChange&)> listener) {
    // The queue is captured by copy because the executor is kept after this call returns, when the
    // caller's reference may be gone.
    return addChangeListener([queue](std::function<void()> job) { queue.async(std::move(job)); },
                             std::move(listener));
}

ListenerToken Database::addChangeListener(Executor queue,
                                          std::function<void(const DatabaseChange&)> listener) {
    return d_->addChangeListener(std::move(queue), std::move(listener));
}

QStringList Database::indexes() const {
    return d_->indexes();
}
void Database::createIndex(const QString& name, const std::vector<Expression>& expressions) {
    d_->createIndex(name, expressions);
}
void Database::deleteIndex(const QString& name) {
    d_->deleteIndex(name);
}

} // namespace lv::docdb
