/*
 * Gives each library test its own temporary folder and a cleared application state, and turns the
 * callback of DocumentController into a call that waits. A test makes a package with
 * createLibrary, opens it with open, and can leave it open, because TearDown closes what remains.
 * Fixtures that override SetUp or TearDown have to call these versions too.
 */
#pragma once

#include "app/util/AppGlobals.h"
#include "app/util/tests/AppTestSupport.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/store/LvDbCoordinator.h"
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv::test {

// Real libraries in a temporary working folder; every document closed after
// each test.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
        LvDbLibrary::installOpener();
        // The controller and the alert list outlive a test, so recents, panels and alerts are
        // reset here to keep one test from seeing those of another.
        DocumentController::shared().clearRecentDocuments();
        DocumentController::shared().setOpenPanel({});
        DocumentController::shared().setSavePanel({});
        shownAlerts().clear();
    }
    void TearDown() override {
        for (auto* doc : DocumentController::shared().documents())
            doc->close();
        // An empty list is not enough: an opening still under way could add a document afterwards.
        EXPECT_TRUE(waitUntil([] {
            return DocumentController::shared().documents().isEmpty() &&
                   !DocumentController::shared().isOpeningDocuments();
        }));
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        spin(20);
    }

    QString createLibrary(const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(LvDbCoordinator::createDatabase(path));
        return path;
    }

    // Opens through the document controller and waits for the outcome.
    LibraryDocument* open(const QString& path, std::optional<Error>* failure = nullptr) {
        // The callback writes to these locals, so the wait has to come before the return. A null
        // result means that no document opened.
        bool done = false;
        LibraryDocument* result = nullptr;
        DocumentController::shared().openDocument(path, true,
                                                  [&](LibraryDocument* doc, std::optional<Error> e) {
                                                      done = true;
                                                      result = doc;
                                                      if (failure)
                                                          *failure = e;
                                                  });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return result;
    }

    // Deleted with the fixture, after TearDown, so the documents are closed before their files go.
    QTemporaryDir dir;
};

} // namespace lv::test
