/*
 * Keeps the launch window's data in one module, written to by a repeating timer and by requests to
 * open or create a library. A request first sets the state to loading, then starts asynchronous
 * work whose outcome ends in succeed or fail. Callbacks hold the store weakly, so neither the
 * timer nor a pending open keeps it alive.
 */
#include "app/window/library/LaunchStore.h"

#include "app/util/TakeResult.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"

#include <QTimer>

namespace lv {

namespace {

std::vector<LaunchData::RecentDocument> currentRecents() {
    std::vector<LaunchData::RecentDocument> list;
    for (const QString& url : DocumentController::shared().recentDocumentURLs())
        list.push_back({url});
    return list;
}

} // namespace

// Starting is a separate step because weak_from_this() gives an empty pointer until a shared_ptr
// owns the object; called from the constructor, it would leave the timer with no store to check.
std::shared_ptr<LaunchStore> LaunchStore::make() {
    std::shared_ptr<LaunchStore> store(new LaunchStore());
    store->start();
    return store;
}

LaunchStore::LaunchStore() : defaultModule_(Module<LaunchData>::make(LaunchData{currentRecents(), {}})) {
    attachModules({defaultModule_});
}

LaunchStore::~LaunchStore() = default;

void LaunchStore::start() {
    checkRecentTimer_ = std::make_unique<QTimer>();
    checkRecentTimer_->setInterval(2000);
    std::weak_ptr<LaunchStore> weak = weak_from_this();
    QObject::connect(checkRecentTimer_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->checkRecent();
    });
    checkRecentTimer_->start();
}

void LaunchStore::checkRecent() {
    auto recents = currentRecents();
    defaultModule_->updateIf([&](LaunchData& data) {
        // Order counts in this comparison: [a, b] becoming [b, a] replaces the list, while an
        // equal list leaves the data untouched.
        if (data.recents == recents)
            return false;
        data.recents = std::move(recents);
        return true;
    });
}

void LaunchStore::open(std::optional<QString> url) {
    defaultModule_->update([&](LaunchData& data) { data.opening = Loadable<QString>::loading(url); });
    std::weak_ptr<LaunchStore> weak = weak_from_this();
    takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
        openLibrary(url, nullptr, false), [weak](LibraryDocument* const* doc, const Error* error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (error)
                self->fail(*error);
            else
                self->succeed(*doc ? (*doc)->fileURL() : QString());
        });
}

void LaunchStore::newLibrary() {
    defaultModule_->update([](LaunchData& data) { data.opening = Loadable<QString>::loading(std::nullopt); });
    std::weak_ptr<LaunchStore> weak = weak_from_this();
    takeResult<EnhancedFuture<QString, Error>>(createLibrary(nullptr), [weak](const QString* url,
                                                                              const Error* error) {
        if (error) {
            if (auto self = weak.lock())
                self->fail(*error);
            return;
        }
        // The new library is opened even if the store has gone by now; only reporting the outcome
        // needs it.
        takeResult<EnhancedFuture<LibraryDocument*, Error>>(
            openLibraryDocument(*url, false), [weak](LibraryDocument* const* doc, const Error* openError) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (openError)
                    self->fail(*openError);
                else
                    self->succeed(*doc ? (*doc)->fileURL() : QString());
            });
    });
}

// An empty path falls back to the one the loading state carries: opening /a/b without getting a
// document still ends as loaded with /a/b. With neither path, as after a creation, the state goes
// back to blank.
void LaunchStore::succeed(const QString& fileURL) {
    checkRecent();
    defaultModule_->update([&](LaunchData& data) {
        std::optional<QString> url =
            fileURL.isEmpty() ? data.opening.value() : std::optional<QString>(fileURL);
        if (url)
            data.opening.becomeLoaded(url);
        else
            data.opening = Loadable<QString>();
    });
}

void LaunchStore::fail(const Error& error) {
    // Both forms of cancelling become one code, the one the launch window tests for before it
    // shows an alert.
    const Error shown = error.is<OpenCancelledError>() ? Error(FailableError::cancelledByUser) : error;
    defaultModule_->update([&](LaunchData& data) { data.opening.fail(shown); });
}

} // namespace lv
