/*
 * Fixture for tests that drive the sidebar outline over a store and compare what one shows with
 * what the other holds. A test adds groups, tags and items, then calls show() to build the
 * controller. The helpers that look up nodes or tag titles go through that controller, so they
 * need show() first, while tagOrder(), childrenOf() and selection() read store snapshots and work
 * without it. Tests wait with settle() between a change to the store and a look at the outline.
 */
#pragma once

// A real library with its store, and the outline over it.

#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/ops/ItemGrouping.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QTemporaryDir>

namespace lv::testing {

class SidebarTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        device = std::make_unique<DevicePreference>(prefsDir.path() + "/device.json", 1000000);
    }
    // The controller was built with the store and with raw pointers to actions and device, so it
    // goes before the base fixture takes down its part.
    void TearDown() override {
        controller.reset();
        ItemOpsTest::TearDown();
    }
    // The assertion leaves only this helper, so a test runs on even if the outline never became
    // visible. A second call replaces the controller, and nodes taken from the first one are then
    // dangling.
    void show(int height = 600) {
        controller = std::make_unique<SidebarOutlineViewController>(store, &actions, device.get());
        controller->resize(240, height);
        controller->show();
        ASSERT_TRUE(test::waitUntil([&] { return controller->isVisible(); }));
    }
    QString addGroup(const QString& name, const std::optional<QString>& parent = std::nullopt,
                     const QString& rule = {}) {
        // A failed add is recorded as a test failure and gives an empty id. ASSERT_TRUE can't be
        // used here because it needs a function returning void.
        auto r = await(store->addGroup(name, rule, parent));
        EXPECT_TRUE(r.isSuccess());
        return r.isSuccess() ? r.value() : QString();
    }
    QString addTag(const QString& name, const QColor& color = QColor(66, 165, 245)) {
        DbColor c;
        c.red = color.redF();
        c.green = color.greenF();
        c.blue = color.blueF();
        auto r = await(store->addTag(name, c, -1));
        EXPECT_TRUE(r.isSuccess());
        return r.isSuccess() ? r.value() : QString();
    }
    void items(const QStringList& ids) {
        for (const QString& id : ids)
            item(id, {{"title", QString("Title " + id)}});
    }
    void intoGroup(const QStringList& ids, const QString& group) {
        ASSERT_TRUE(await(ops::groupItems(store, ids, group)).isSuccess());
    }
    void tagged(const QStringList& ids, const QString& tag) {
        ASSERT_TRUE(await(ops::addTags(store, {tag}, ids)).isSuccess());
    }
    // Null as long as the outline has no such node, which is why tests settle on group(id) or
    // tag(id) before using the pointer.
    SidebarNode* node(SidebarNode::NodeType type, const QString& id) {
        return controller->findNode(type, id);
    }
    SidebarNode* group(const QString& id) { return node(SidebarNode::NodeType::group, id); }
    SidebarNode* tag(const QString& id) { return node(SidebarNode::NodeType::tag, id); }
    QStringList tagOrder() const {
        QStringList ids;
        for (const DbTag& t : store->tag().snapshot()->payload)
            ids << t.id;
        return ids;
    }
    QStringList tagTitles() const {
        QStringList names;
        for (const auto& n : controller->tagsRoot()->children)
            names << n->title;
        return names;
    }
    QStringList childrenOf(const QString& groupID) const {
        const auto groups = store->group().snapshot();
        return groups->payload.value(groupID, DbGroup(groupID, {})).children;
    }
    DocumentView::Select selection() const { return store->documentView().snapshot()->select; }
    // Gives false when the wait runs out instead of failing, so callers wrap it in ASSERT_TRUE.
    bool settle(const std::function<bool()>& done) { return test::waitUntil(done, 20000); }

    // Members are destroyed in reverse order: the controller first, then the objects it points to,
    // and this directory after the device preference whose path lies in it.
    QTemporaryDir prefsDir;
    std::unique_ptr<DevicePreference> device;
    LibraryActions actions;
    std::unique_ptr<SidebarOutlineViewController> controller;
};

} // namespace lv::testing
