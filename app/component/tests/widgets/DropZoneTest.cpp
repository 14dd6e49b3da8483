/*
 * Drives a drop zone with hand-made drag events and checks three things: its highlight, the action
 * it answers and what its target receives. The fixture puts the zone in an exposed window with a
 * recording target and one file URL as the drag's data. Each test sends enter, move, leave or drop
 * through one helper, then reads the zone's state and the target's records. The cases also cover a
 * window under a modal alert and a target replaced after construction.
 */
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/declarative/Droppable.h"
#include "app/component/tests/ComponentTestSupport.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lv {
namespace {

// Keeps what reached it: the records and the operation of each drop.
class RecordingTarget final : public EnhancedDropTarget {
public:
    // Notes the operation first and then lets the base class go on, which is how the records come
    // to handleDropData below.
    bool performDrop(const DropInfo& info) override {
        operations << dragOperation(info);
        return EnhancedDropTarget::performDrop(info);
    }
    // Returning true reports the records as handled.
    bool handleDropData(const QList<DropData>& records) override {
        drops << records;
        return true;
    }
    // One inner list per drop, so an empty outer list means that no drop came through.
    QList<QList<DropData>> drops;
    QList<DragOperation> operations;
};

class DropZoneTest : public ::testing::Test {
protected:
    // The target has to exist before the zone that is built with it. The assertion is fatal, and a
    // fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        target = std::make_shared<RecordingTarget>();
        zone = new Droppable(new QLabel(QStringLiteral("content")), QStringLiteral("Drop files here"), target, 8);
        layout->addWidget(zone);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Only the path is used: no a.pdf is created in the folder, so the tests cannot rely on
        // reading it.
        mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.pdf")))});
    }

    // Delivers one event to the zone synchronously and returns the accepted action, or
    // IgnoreAction if the zone refused. Copy, move and link are all offered, so the answer is the
    // zone's choice and not forced by the source. A type other than enter, move or drop is sent as
    // a leave.
    Qt::DropAction send(QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPoint at(50, 50);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, modifiers);
            QApplication::sendEvent(zone, &e);
            return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent e(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton, modifiers);
            QApplication::sendEvent(zone, &e);
            return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
        }
        if (type == QEvent::Drop) {
            QDropEvent e(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton,
                         modifiers);
            QApplication::sendEvent(zone, &e);
            return e.isAccepted() ? e.dropAction() : Qt::IgnoreAction;
        }
        // A leave has no action to answer, so the IgnoreAction returned here says nothing about
        // acceptance.
        QDragLeaveEvent e;
        QApplication::sendEvent(zone, &e);
        return Qt::IgnoreAction;
    }

    QTemporaryDir dir;
    QWidget window;
    std::shared_ptr<RecordingTarget> target;
    Droppable* zone = nullptr;
    QMimeData mime;
};

TEST_F(DropZoneTest, HighlightsWhileAnAcceptableDragIsOver) {
    EXPECT_FALSE(zone->isDropping());
    EXPECT_EQ(send(QEvent::DragEnter), Qt::CopyAction);
    EXPECT_TRUE(zone->isDropping());
    EXPECT_TRUE(zone->content()->graphicsEffect()); // blurred
    // The answer follows the modifiers of the current event: the enter without any gave copy, and
    // this move gives link.
    EXPECT_EQ(send(QEvent::DragMove, Qt::ControlModifier | Qt::ShiftModifier), Qt::LinkAction);
    send(QEvent::DragLeave);
    EXPECT_FALSE(zone->isDropping());
    EXPECT_FALSE(zone->content()->graphicsEffect());
    EXPECT_TRUE(target->drops.isEmpty());
}

TEST_F(DropZoneTest, DropsHandRecordsAndOperationToTheTarget) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        // What the target works out from the drop, which can differ from what the zone answers to
        // the source.
        DragOperation operation;
        Qt::DropAction answered;
    };
    // A plain drop is a move for the target, yet the source is told copy. In Qt a move answer lets
    // the source remove its original data.
    const Case cases[] = {
        {Qt::NoModifier, DragOperation::move, Qt::CopyAction},
        {Qt::ControlModifier, DragOperation::copy, Qt::CopyAction},
        {Qt::ControlModifier | Qt::ShiftModifier, DragOperation::link, Qt::LinkAction},
    };
    for (const auto& c : cases) {
        // The previous drop ended the hover, so each case has to enter again.
        send(QEvent::DragEnter, c.modifiers);
        EXPECT_EQ(send(QEvent::Drop, c.modifiers), c.answered);
        EXPECT_FALSE(zone->isDropping()); // gone before the records are handled
        EXPECT_EQ(target->operations.last(), c.operation);
        // Fatal, because first() on an empty list is not allowed.
        ASSERT_EQ(target->drops.last().size(), 1);
        EXPECT_EQ(target->drops.last().first().ext(), QStringLiteral("pdf"));
    }
    // Injected modifiers stand in for the event's own.
    Droppable::setModifiersForTesting(Qt::ControlModifier);
    // These events carry no modifiers and would give move, so a recorded copy can come only from
    // the injected value.
    send(QEvent::DragEnter);
    send(QEvent::Drop);
    // The override is static and would reach later tests if it were not reset.
    Droppable::setModifiersForTesting(std::nullopt);
    EXPECT_EQ(target->operations.last(), DragOperation::copy);
}

TEST_F(DropZoneTest, RefusedUnderAWindowModalAlert) {
    bool answered = false;
    showConfirmAlert(QStringLiteral("Delete?"), std::nullopt, &window, [&](bool) { answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return confirmAlertOf(&window) != nullptr; }));
    EXPECT_EQ(send(QEvent::DragEnter), Qt::IgnoreAction);
    EXPECT_FALSE(zone->isDropping());
    // Sent without an accepted enter before it, so the drop has to be refused on its own account.
    EXPECT_EQ(send(QEvent::Drop), Qt::IgnoreAction);
    EXPECT_TRUE(target->drops.isEmpty());
    confirmAlertOf(&window)->reject();
    // The callback writes to a local variable, so the test waits for it before going on.
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_EQ(send(QEvent::DragEnter), Qt::CopyAction);
}

TEST_F(DropZoneTest, OtherTypesAreNotTakenAndAReplacedTargetKeepsTheFirstTypes) {
    QMimeData other;
    other.setData(QStringLiteral("application/x-something"), "x");
    // Built by hand because send() uses the fixture's file data.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(zone->isDropping());

    // A target that takes only text: the zone still accepts what the first took.
    struct TextOnly final : EnhancedDropTarget {
        // Does not name file URLs, although the drop below carries one.
        QStringList acceptedTypes() const override { return {QStringLiteral("text/plain")}; }
        bool handleDropData(const QList<DropData>& records) override {
            count += records.size();
            return true;
        }
        int count = 0;
    };
    auto replacement = std::make_shared<TextOnly>();
    // Changes who receives the drops but not which types the zone takes. The file is therefore
    // still accepted and its one record reaches the new target.
    zone->setTarget(replacement);
    send(QEvent::DragEnter);
    EXPECT_EQ(send(QEvent::Drop), Qt::CopyAction);
    EXPECT_EQ(replacement->count, 1);
    EXPECT_TRUE(target->drops.isEmpty());
}

} // namespace
} // namespace lv
