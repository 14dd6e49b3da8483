/*
 * Checks the fallback that runtimeDir() uses when XDG_RUNTIME_DIR is unset, on real folders. The
 * fixture redirects the temporary folder, so each test decides what already stands at the fallback
 * name before it calls runtimeDir(). The tests then look at the returned path and the modes on
 * disk.
 */
#include "platform/container/AppGroupContainer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace lv {
namespace {

// The runtime folder with XDG_RUNTIME_DIR unset, below a temporary folder of the test's own.
class RuntimeFallback : public ::testing::Test {
protected:
    void SetUp() override {
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        savedTmp_ = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        // QDir::tempPath() reads TMPDIR on Unix, so runtimeDir() builds its fallback inside tmp_.
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }
    void TearDown() override {
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        qputenv("TMPDIR", savedTmp_);
    }
    QString fallback() const {
        return tmp_.path() + QStringLiteral("/lorvane-runtime-") + QString::number(getuid());
    }
    // The mode of the entry itself, as lstat does not follow links. The mask keeps the set-id and
    // sticky bits, so a comparison with 0700 fails if one of them is set; a missing entry gives 0.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    QTemporaryDir tmp_;
    QByteArray savedRuntime_, savedTmp_;
};

TEST_F(RuntimeFallback, IsMadeOursAndPrivate) {
    const QString dir = AppGroupContainer::runtimeDir();
    ASSERT_EQ(dir, fallback() + u'/' + AppGroupContainer::groupIdentifier);
    EXPECT_EQ(modeOf(fallback()), mode_t(0700));
    EXPECT_EQ(modeOf(dir), mode_t(0700));
}

TEST_F(RuntimeFallback, AFolderOfAnotherUserOrALinkIsRefused) {
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const QString&)> prepare;
    };
    const Case cases[] = {
        {"another user's folder", true,
         [](const QString& base) {
             ASSERT_TRUE(QDir().mkpath(base));
             ::chmod(QFile::encodeName(base).constData(), 0777);
             // This case runs as root, so the new owner differs from getuid() and the ownership
             // check has to refuse the folder.
             ASSERT_EQ(::chown(QFile::encodeName(base).constData(), 65534, 65534), 0);
         }},
        {"a link to a folder of ours", false,
         [this](const QString& base) {
             // The target belongs to this user, so ownership cannot be the reason for refusal:
             // mkdir reports EEXIST, then lstat sees a link and not a folder.
             ASSERT_TRUE(QDir().mkpath(tmp_.path() + QStringLiteral("/elsewhere")));
             ASSERT_TRUE(QFile::link(tmp_.path() + QStringLiteral("/elsewhere"), base));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        const QString base = fallback();
        c.prepare(base);
        EXPECT_TRUE(AppGroupContainer::runtimeDir().isEmpty());
        // Both cases use the same name, so it must be free again. The first call removes a link
        // without touching its target, the second a real folder.
        QFile::remove(base);
        QDir(base).removeRecursively();
    }
}

TEST_F(RuntimeFallback, AFolderOfOursOpenToOthersIsClosed) {
    // chmod sets the open mode explicitly because the umask may have narrowed what mkpath made.
    ASSERT_TRUE(QDir().mkpath(fallback()));
    ::chmod(QFile::encodeName(fallback()).constData(), 0777);
    EXPECT_FALSE(AppGroupContainer::runtimeDir().isEmpty());
    EXPECT_EQ(modeOf(fallback()), mode_t(0700));
}

} // namespace
} // namespace lv
