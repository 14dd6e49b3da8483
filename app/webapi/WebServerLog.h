#pragma once

#include <QString>
#include <QVariant>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace lv {

// The server's log records in the application log, as "[" + label + "] " +
// message: trace and debug are dropped, info and notice written as info,
// warning as warning, error and critical as error.
class WebServerLog {
public:
    enum class Level { trace, debug, info, notice, warning, error, critical };

    explicit WebServerLog(QString label)
        : label_(std::move(label)), prefix_('[' + label_.toStdString() + "] ") {}

    Level logLevel = Level::info;
    const QString& label() const { return label_; }

    void log(Level level, const QString& message) const;
    // The request log's record at info, method + " " + path, written as
    // log() writes it; the line is built once, in UTF-8.
    void logRequest(std::string_view method, std::string_view path) const;

    // Kept for the front end; never written into the log.
    QVariant metadata(const QString& key) const;
    void setMetadata(const QString& key, const QVariant& value);

private:
    // The application log's flag a record at level is written with; 0 when
    // it is not written.
    int flagFor(Level level) const;

    QString label_;
    std::string prefix_; // "[" + label + "] " in UTF-8
    mutable std::mutex metaDataMutex_;
    std::map<QString, QVariant> metadata_;
};

} // namespace lv
