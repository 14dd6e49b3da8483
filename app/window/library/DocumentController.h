#pragma once

#include "lib/util/Error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace lv {

class LibraryDocument;

// The application's documents: the open libraries, the ones being read, and
// the recent-libraries list (newest first, at most 10, in the application's
// settings). Main thread only.
class DocumentController : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRecentDocuments = 10;
    static DocumentController& shared();

    QList<LibraryDocument*> documents() const { return documents_; }
    LibraryDocument* documentForURL(const QString& packagePath) const;
    bool isOpeningDocuments() const { return !pending_.empty(); }

    QStringList recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const QString& packagePath);
    void clearRecentDocuments();

    using Completion = std::function<void(LibraryDocument*, std::optional<Error>)>;
    // Opens the package (read off the main thread), makes and shows its window;
    // an open document is brought forward instead. The completion runs on the
    // main thread with the document or the error.
    void openDocument(const QString& packagePath, bool display, Completion completion);

    // The panels; a test or a tool replaces them. Each answers the chosen path
    // or nothing when dismissed.
    using Panel = std::function<std::optional<QString>(QWidget* parent)>;
    void setOpenPanel(Panel panel) { openPanel_ = std::move(panel); }
    void setSavePanel(Panel panel) { savePanel_ = std::move(panel); }
    std::optional<QString> runOpenPanel(QWidget* parent) const;
    std::optional<QString> runSavePanel(QWidget* parent) const;

    // Called by a document once it has closed.
    void removeDocument(LibraryDocument* document);

    static QString canonicalPath(const QString& path);

signals:
    void recentDocumentsChanged();

private:
    QList<LibraryDocument*> documents_;
    std::map<QString, std::vector<Completion>> pending_;
    Panel openPanel_;
    Panel savePanel_;
};

// The error of a path that does not lead to a library package.
struct NotALibraryError {
    QString path;
    QString description() const;
};

} // namespace lv
