#include "app/app/SingleInstance.h"

#include "app/util/tests/AppTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace lv {
namespace {

TEST(SingleInstance, ASecondStartHandsItsRequestToTheFirst) {
    test::app();
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("s.sock"));
    EXPECT_FALSE(SingleInstance::passToRunningInstance(socket, {}, 500)); // nobody listens

    // A socket left by a program that is gone is replaced.
    QFile stale(socket);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance running;
    ASSERT_TRUE(running.listen(socket));
    QList<QStringList> requests;
    QObject::connect(&running, &SingleInstance::requestReceived,
                     [&](const QStringList& p) { requests << p; });

    struct Case {
        QStringList paths;
    };
    const Case cases[] = {
        {{QStringLiteral("/a/My Library.lvlib")}}, {{}}, {{"/x.lvlib", "/y “quoted”.lvlib"}}};
    for (const auto& c : cases) {
        auto second = std::async(std::launch::async,
                                 [&] { return SingleInstance::passToRunningInstance(socket, c.paths); });
        ASSERT_TRUE(test::waitUntil(
            [&] { return second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
        EXPECT_TRUE(second.get());
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_EQ(requests.takeFirst(), c.paths);
    }
    // Different bundles, different sockets.
    EXPECT_NE(SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app")),
              SingleInstance::socketPath(QStringLiteral("/opt/b/Lorvane.app")));
    EXPECT_EQ(SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app")),
              SingleInstance::socketPath(QStringLiteral("/opt/a/Lorvane.app/")));
}

} // namespace
} // namespace lv
