// The store's group module following a smart group's live query, on a real package.

#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/ops/AdvanceQuery.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace lv {
namespace {

using namespace std::chrono_literals;

// Sinks the future and runs the main loop until it completes or 30 seconds pass. The loop waits
// for the completion, not the value, so a future that fails without a value gives an empty
// optional, as does one that times out before delivering. The callbacks own their state through
// shared pointers and so never refer to this function's stack.
template <class T> std::optional<T> waitForValue(const EnhancedFuture<T, AnyError>& future) {
    auto value = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto sub = future.sink([done](const reactive::Completion<AnyError>&) { *done = true; },
                           [value](const T& v) { *value = v; });
    dispatch::MainLoop::runUntil([&] { return done->load(); }, 30s);
    return *value;
}

TEST(StoreSmartGroupNote, ASavedNoteBringsItsItemIntoTheGroup) {
    const LvDbHooks previous = LvDbLibrary::hooks();
    LvDbHooks hooks;
    // Only the two store hooks are taken from the defaults. The assertion on store() and
    // advQuery() below confirms that the library has both before the test goes on.
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    AdvanceQuery::installLibraryHooks();

    testing::TempLibrary temp;
    auto lib = LvDbLibrary::open(temp.package);
    auto store = lib->store();
    ASSERT_TRUE(store && lib->advQuery());
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        // The title does not contain "harbour", so the item itself gives the rule nothing to
        // match.
        docdb::MutableDocument item(QStringLiteral("i"));
        item.setString("id", "i").setString("_t", "I").setString("title", "Ships");
        db.save(item);
    }
    const nlohmann::json leaf{{"id", 1}, {"name", "notes"}, {"op", "opNteContain"}, {"value", "harbour"}};
    // The leaf sits in a one-entry "ruleset". json::array() is spelled out because bare braces
    // round a single value may be read as that value itself.
    const QString rule = QString::fromStdString(
        nlohmann::json{{"id", 1}, {"cond", "ALL"}, {"ruleset", nlohmann::json::array({leaf})}}.dump());
    const auto group = waitForValue(store->addGroup(QStringLiteral("Smart"), rule, std::nullopt));
    ASSERT_TRUE(group);
    // Reads the store's current payload anew on each call. A group that is not in the payload
    // looks the same as one without items.
    auto itemsOfGroup = [&] {
        const auto payload = store->group().value().payload;
        const auto g = payload.constFind(*group);
        return g == payload.cend() ? QSet<QString>() : g->items;
    };
    EXPECT_TRUE(itemsOfGroup().isEmpty());

    ASSERT_TRUE(waitForValue(store->saveNote(QStringLiteral("new"), QStringLiteral("Boats in the harbour"),
                                             QDateTime::currentDateTime(), QStringLiteral("i"), {})));
    // A finished save does not mean that the group has been updated, so the membership is polled
    // for up to 20 seconds.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return itemsOfGroup().contains("i"); }, 20s));

    store.reset();
    // The subscription is made before close() so that the completion cannot be missed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto sub = lib->closeSubject().sink([done](const auto&) { *done = true; }, [](auto) {});
    lib->close();
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return done->load(); }, 60s));
    lib.reset();
    LvDbLibrary::setHooks(previous);
}

} // namespace
} // namespace lv
