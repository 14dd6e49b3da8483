#pragma once

#include "lib/store/LvDbCoordinator.h"
#include "platform/reactive/Cancellable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace lv {

class LibraryWindowController;

// One opened library package. It keeps no library data: reading acquires the
// library's database through its own coordinator, and closing releases it and
// waits for the database's close to end.
class LibraryDocument : public QObject {
    Q_OBJECT
public:
    LibraryDocument();
    ~LibraryDocument() override;

    // The most recently made document while it lives.
    static LibraryDocument* lastCreated();
    // How long a read waits between its tries while the library is still
    // closing (100 ms; tests shorten it).
    static void setRetryInterval(std::chrono::milliseconds interval);

    QString fileURL() const { return fileURL_; }
    QString displayName() const;
    std::shared_ptr<LvDb> database() const;
    LvDbCoordinator& dbCoordinator() { return *dbCoordinator_; }

    // Acquires the database of the package; runs off the main thread. Throws the
    // coordinator's errors, and LvDbCoordinator::Error(dbIsClosing) when the
    // library was still closing after its ten tries.
    void read(const QString& packagePath);
    // Builds the library window, its toolbar and menus before the library is
    // read (main thread): an open builds them while its read runs.
    void prepareWindowController();
    // Binds the library window, made now unless prepared, to the read library
    // (main thread).
    void makeWindowControllers();
    LibraryWindowController* windowController() const;
    void showWindows();

    // Starts closing: releases the database and finishes once it has closed.
    void close();
    bool isClosed() const { return closed_; }
    // From close() on: the window may still stand, but the store is going.
    bool isClosing() const { return closing_ || closed_; }

signals:
    void documentDidOpen(LibraryDocument* document);
    void documentWillClose(LibraryDocument* document);
    void documentDidClose(LibraryDocument* document);

protected:
    virtual void notifyOnMain(const char* name);
    virtual void performClose();

private:
    void subscribeToDatabase();

    std::unique_ptr<LvDbCoordinator> dbCoordinator_;
    mutable std::mutex mutex_; // database_ (set by the reading thread)
    std::shared_ptr<LvDb> database_;
    reactive::AnyCancellable dbCloseSub_;
    reactive::AnyCancellable dbDocUpdateSub_;
    QString fileURL_;
    QPointer<LibraryWindowController> windowController_;
    bool closed_ = false;
    bool closing_ = false;
};

// Every document's notifications in one place, on the main thread.
class DocumentCenter : public QObject {
    Q_OBJECT
public:
    static DocumentCenter& shared();
signals:
    void documentDidOpen(LibraryDocument* document);
    void documentWillClose(LibraryDocument* document);
    void documentDidClose(LibraryDocument* document);
    // The ids of a batch of documents the library wrote, handed on to the web API.
    void documentItemsChanged(LibraryDocument* document, const QStringList& ids);
};

} // namespace lv
