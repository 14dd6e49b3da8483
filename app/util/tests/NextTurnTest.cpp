/*
 * Runs the real event loop to pin down when a job given to runOnceOnNextTurn runs. Canvas logs its
 * jobs and paints in one list, so their order can be compared. The tests cover folding repeated
 * requests into one run, dropping a job whose context has died, and a job that asks for another.
 */
#include "app/util/NextTurn.h"
#include "app/util/tests/AppTestSupport.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace lv {
namespace {

// Records its paints, and runs a job on the next turn once per request.
class Canvas : public QWidget {
public:
    QStringList* log = nullptr;
    // Handed to runOnceOnNextTurn with each request; one per canvas, so the requests of two
    // canvases are not folded together.
    bool posted = false;
    int runs = 0;

    void request() {
        runOnceOnNextTurn(this, posted, [this] {
            ++runs;
            if (log)
                log->append(QStringLiteral("job"));
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (log)
            log->append(QStringLiteral("paint"));
    }
};

TEST(NextTurn, RunsOnceOnTheNextTurnBeforeThePaintOfThisOne) {
    test::app();
    QStringList log;
    Canvas canvas;
    canvas.resize(80, 40);
    canvas.show();
    ASSERT_TRUE(test::waitUntil([&] { return canvas.isVisible(); }));
    // Lets the paints caused by showing pass while log is still null; otherwise one of them could
    // be its first entry.
    test::spin(30);
    canvas.log = &log;

    canvas.update();
    canvas.request();
    canvas.request();
    EXPECT_EQ(canvas.runs, 0);
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(QStringLiteral("paint")); }));
    // Extra turns, so that a wrong second run would have happened before the count is read.
    test::spin(30);
    EXPECT_EQ(canvas.runs, 1);
    EXPECT_EQ(log.value(0), QStringLiteral("job"));

    // The next request is a new turn's.
    canvas.request();
    EXPECT_TRUE(test::waitUntil([&] { return canvas.runs == 2; }));
}

TEST(NextTurn, AJobGoesWithItsContext) {
    test::app();
    auto canvas = std::make_unique<Canvas>();
    QStringList log;
    canvas->log = &log;
    canvas->request();
    canvas.reset();
    // Asked for after the dropped job, this one marks the time: once it has run, the first would
    // have had its turn too.
    auto other = std::make_unique<Canvas>();
    other->request();
    ASSERT_TRUE(test::waitUntil([&] { return other->runs == 1; }));
    EXPECT_TRUE(log.isEmpty());
}

TEST(NextTurn, AJobAskedForByAJobRunsWithoutAnotherEventToWakeTheLoop) {
    test::app();
    // Drains events left from start-up, which could otherwise wake the loop and hide a missed
    // wake-up.
    test::spin(100);
    QEventLoop loop;
    QObject context;
    bool first = false;
    bool second = false;
    bool reached = false;
    runOnceOnNextTurn(&context, first, [&] {
        runOnceOnNextTurn(&context, second, [&] {
            reached = true;
            loop.quit();
        });
    });
    // Nothing else is due: a loop left waiting ends only by this guard.
    bool guardEnded = false;
    QTimer::singleShot(30000, &loop, [&] {
        guardEnded = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(reached);
    EXPECT_FALSE(guardEnded);
}

} // namespace
} // namespace lv
