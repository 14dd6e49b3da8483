/*
 * Follows messages from the log functions to a stored logger. The logger is kept for the whole
 * process and can be set once, so a single test covers the time before it is set, the refused
 * second attempt, the levels and the use from several threads.
 */
#include "lib/util/LvLibLogger.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace lv;

namespace {

// Notes level and text of each call; the mutex guards the list because the test logs from eight
// threads at once.
class RecordingLogger final : public LvLibLogger {
public:
    void error(const QString& m) override { add("error", m); }
    void warn(const QString& m) override { add("warn", m); }
    void info(const QString& m) override { add("info", m); }
    void debug(const QString& m) override { add("debug", m); }
    void verbose(const QString& m) override { add("verbose", m); }

    // Returns a copy made under the lock, so the caller can read it while others still log.
    std::vector<QString> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // The inner block releases the mutex before qInfo(), so Qt's handler does not run under the
    // lock.
    void add(const char* level, const QString& m) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(QString::fromLatin1(level) + ": " + m);
        }
        // The logger stays stored for the rest of the process: later tests of this
        // program still read log lines through Qt's handler.
        qInfo().noquote() << m;
    }
    std::mutex mutex_;
    std::vector<QString> lines_;
};

} // namespace

TEST(LvLibLoggerTest, StoredOnceAndCalledAtEachLevelFromAnyThread) {
    logInfo("before start-up"); // goes to Qt's handler, not lost and not crashing
    EXPECT_EQ(frameworkLogger(), nullptr);
    auto logger = std::make_shared<RecordingLogger>();
    ASSERT_TRUE(setFrameworkLogger(logger));
    // A second logger is refused and the first stays in place.
    EXPECT_FALSE(setFrameworkLogger(std::make_shared<RecordingLogger>()));
    EXPECT_EQ(frameworkLogger(), logger.get());

    logError(QString(LogPrefix::lvDb) + "bad id");
    logWarn(QString(LogPrefix::lvLib) + "w");
    logInfo(QString(LogPrefix::lvUtil) + "i");
    logDebug(QString(LogPrefix::uep) + "d");
    logVerbose(QString(LogPrefix::dbAsset) + "v");
    EXPECT_EQ(logger->lines(),
              (std::vector<QString>{"error: [LvDb] bad id", "warn: [LvLib] w", "info: [LvUtil] i",
                                    "debug: [UEP] d", "verbose: [DbAsset] v"}));

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                logDebug("x");
        });
    for (auto& t : threads)
        t.join();
    // The five lines above plus 8 threads times 100 messages; a lost line would lower the count.
    EXPECT_EQ(logger->lines().size(), 5u + 800u);
}
