/*
 * Checks how LibraryActions routes selector strings to registered handlers, how it validates them,
 * and how a sticky action waits when nobody can take it yet. The fixture gives each test a fresh
 * registry; the tests register Recorder objects, fire actions and then read what was recorded. An
 * action with a live handler is performed inside handleAction, while a remembered sticky action is
 * delivered later from the event loop, so those tests spin before they look. Validation and the
 * ability to handle are separate questions, and several tests pin down where the two answers
 * differ.
 */
#include "app/window/library/LibraryActions.h"

#include "app/util/tests/AppTestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

namespace lv {
namespace {

// A component that performs what it is registered for and records it.
class Recorder : public QObject, public ActionHandler {
public:
    bool valid = true;
    // With no value the handler leaves the decision to the registry, which then enables the item
    // even while valid is false.
    std::optional<bool> itemAnswer;
    QList<std::pair<Selector, ActionSender>> performed;
    bool validateAction(const Selector&) const override { return valid; }
    void performAction(const Selector& action, const ActionSender& sender) override {
        performed.append({action, sender});
    }
    std::optional<bool> validateUserInterfaceItem(const UserInterfaceItem&) const override {
        return itemAnswer;
    }
};

std::shared_ptr<const ActionRequest> locate(const QString& id) {
    auto request = std::make_shared<LibraryActions::LocateItemRequest>();
    request->itemID = id;
    return request;
}

// Gives an empty string both for a sender without a request and for one carrying another request
// type, since the typed lookup returns null in either case.
QString itemIDOf(const ActionSender& sender) {
    const auto* request = sender.request<LibraryActions::LocateItemRequest>();
    return request ? request->itemID : QString();
}

class ActionRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }
    LibraryActions actions;
};

TEST_F(ActionRegistryTest, TheLatestRegistrationWinsAndAReplacedOneNeverComesBack) {
    Recorder first, second;
    auto a = actions.registerHandler(&first, &first, "addItem:");
    // Registering the same selector again replaces the first handler at once, although its
    // registration a has not been cancelled.
    auto b = actions.registerHandler(&second, &second, "addItem:");
    actions.handleAction("addItem:", {});
    EXPECT_EQ(first.performed.size(), 0);
    EXPECT_EQ(second.performed.size(), 1);
    a.cancel(); // not the current one: nothing changes
    EXPECT_TRUE(actions.validateAction("addItem:"));
    // Cancelling the current registration leaves the selector without a handler. The registry does
    // not fall back to the first recorder.
    b.cancel();
    EXPECT_FALSE(actions.validateAction("addItem:"));
    EXPECT_FALSE(actions.canHandleAction("addItem:"));
    actions.handleAction("addItem:", {});
    EXPECT_EQ(first.performed.size(), 0);
}

TEST_F(ActionRegistryTest, AReleasedHandlerDropsItsActionsEvenStickyOnes) {
    auto gone = std::make_unique<Recorder>();
    auto registration = actions.registerHandler(gone.get(), gone.get(), "locateItem:");
    // The registration is still held here, so the registry has to learn from the destruction of
    // the recorder itself that the target is gone.
    gone.reset();
    // With no registration this sticky selector would be remembered. Here one exists whose handler
    // has died, and that makes the registry drop the action instead.
    actions.handleAction("locateItem:", locate("I1"));
    EXPECT_FALSE(actions.hasPendingStickyAction("locateItem:")); // dropped, not remembered
    EXPECT_FALSE(actions.validateAction("locateItem:"));
    // An item whose handler is gone validates as enabled; the action does not.
    EXPECT_TRUE(actions.validateUserInterfaceItem({"locateItem:", 0, {}, nullptr}));
    EXPECT_TRUE(actions.validateUserInterfaceItem({}));
    EXPECT_TRUE(actions.canHandleAction("locateItem:")); // sticky
}

TEST_F(ActionRegistryTest, OnlyTheLatestStickySenderIsDeliveredOnceOnALaterTurn) {
    actions.handleAction("locateItem:", locate("first"));
    // One sender is kept per sticky selector, so this call overwrites the request for "first".
    actions.handleAction("locateItem:", locate("second"));
    EXPECT_TRUE(actions.canHandleAction("locateItem:"));
    Recorder table;
    auto registration = actions.registerHandler(&table, &table, "locateItem:");
    EXPECT_TRUE(table.performed.isEmpty()); // not during register
    test::spin(50);
    ASSERT_EQ(table.performed.size(), 1);
    EXPECT_EQ(itemIDOf(table.performed[0].second), QStringLiteral("second"));
    // A second wait shows that delivery used up the remembered action; if it stayed pending, the
    // count could rise to 2.
    test::spin(20);
    EXPECT_EQ(table.performed.size(), 1);
}

TEST_F(ActionRegistryTest, AStickyActionReachesWhoeverIsRegisteredWhenItIsDelivered) {
    actions.handleAction("revealNote:", {});
    Recorder early, late;
    auto a = actions.registerHandler(&early, &early, "revealNote:");
    // Both registrations happen before the event loop runs. The target is looked up at delivery,
    // so the later one receives the action.
    auto b = actions.registerHandler(&late, &late, "revealNote:");
    test::spin(50);
    EXPECT_TRUE(early.performed.isEmpty());
    EXPECT_EQ(late.performed.size(), 1);
}

TEST_F(ActionRegistryTest, NonStickyActionsWithoutATargetAreDropped) {
    EXPECT_FALSE(actions.canHandleAction("addItem:"));
    actions.handleAction("addItem:", {});
    Recorder table;
    auto registration = actions.registerHandler(&table, &table, "addItem:");
    // Gives a deferred delivery time to arrive, so that the empty list below means dropped and not
    // merely late.
    test::spin(30);
    EXPECT_TRUE(table.performed.isEmpty());
}

TEST_F(ActionRegistryTest, TheEightStickySelectorsAreAnsweredFromTheStart) {
    for (const Selector& s : LibraryActions::stickySelectors()) {
        EXPECT_TRUE(actions.canHandleAction(s)) << s.constData();
        // A sticky action can be handled because it would be remembered, but it does not validate
        // until a handler exists.
        EXPECT_FALSE(actions.validateAction(s)) << s.constData();
        EXPECT_TRUE(ActionRegistry::respondsTo(s)) << s.constData();
    }
    EXPECT_EQ(LibraryActions::stickySelectors().size(), 8);
}

TEST_F(ActionRegistryTest, AHandlerThatSaysNoIsNotHandledUnlessSticky) {
    Recorder table;
    table.valid = false;
    auto a = actions.registerHandler(&table, &table, "toggleKeywordList:");
    // The same refusing recorder serves an ordinary and a sticky selector, so stickiness alone
    // explains the different answers below.
    auto b = actions.registerHandler(&table, &table, "locateNote:");
    EXPECT_FALSE(actions.canHandleAction("toggleKeywordList:"));
    EXPECT_TRUE(actions.canHandleAction("locateNote:"));
    // The handler's own per-item rule decides an item.
    table.itemAnswer = false;
    EXPECT_FALSE(actions.validateUserInterfaceItem({"toggleKeywordList:", 0, {}, nullptr}));
    table.itemAnswer = std::nullopt;
    EXPECT_TRUE(actions.validateUserInterfaceItem({"toggleKeywordList:", 0, {}, nullptr}));
}

TEST_F(ActionRegistryTest, ASelectorWithoutAColonGetsNoSender) {
    Recorder handler;
    auto registration = actions.registerHandler(&handler, &handler, "refresh");
    QAction control;
    actions.handleAction("refresh", ActionSender(&control));
    actions.handleAction("refresh:", ActionSender(&control)); // not registered: dropped
    ASSERT_EQ(handler.performed.size(), 1);
    // The colon states that the action takes a sender. Without it the handler gets an empty one,
    // even though a control was passed in.
    EXPECT_TRUE(handler.performed[0].second.isNone());
}

TEST_F(ActionRegistryTest, APublisherRegistersOnceAndAnyCancellationEndsIt) {
    auto publisher = ActionRegistry::Publisher::make(&actions, "saveNote:");
    int first = 0, second = 0;
    auto a = publisher->sink([&](const ActionSender&) { ++first; });
    // Both sinks hang on one registration of the publisher, so a single handled action raises each
    // counter to 1.
    auto b = publisher->sink([&](const ActionSender&) { ++second; });
    EXPECT_TRUE(actions.validateAction("saveNote:"));
    EXPECT_TRUE(actions.canHandleAction("saveNote:"));
    actions.handleAction("saveNote:", {});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Cancelling one sink ends the shared registration, so the other sink stops too and second
    // stays at 1 although b was not cancelled.
    a.cancel();
    EXPECT_FALSE(publisher->isRegistered());
    EXPECT_FALSE(actions.canHandleAction("saveNote:"));
    actions.handleAction("saveNote:", {});
    EXPECT_EQ(second, 1);
}

TEST_F(ActionRegistryTest, SendersCarryControlsRequestsAndAssets) {
    QAction item;
    const ActionSender control(&item);
    EXPECT_EQ(control.control(), &item);
    EXPECT_EQ(control.request<LibraryActions::LocateItemRequest>(), nullptr);
    const ActionSender request(locate("X"));
    EXPECT_EQ(itemIDOf(request), QStringLiteral("X"));
    EXPECT_EQ(request.request<LibraryActions::NoteActionRequest>(), nullptr);
    EXPECT_TRUE(ActionSender().isNone());
}

TEST_F(ActionRegistryTest, AFreshRegistryKeepsItsOwnStickyActions) {
    LibraryActions elsewhere;
    // Remembered in this registry alone. A handler registered with the fixture's registry neither
    // receives the action nor clears it here.
    elsewhere.handleAction("addNote:", {});
    Recorder list;
    auto registration = actions.registerHandler(&list, &list, "addNote:");
    test::spin(30);
    EXPECT_TRUE(list.performed.isEmpty());
    EXPECT_TRUE(elsewhere.hasPendingStickyAction("addNote:"));
}

} // namespace
} // namespace lv
