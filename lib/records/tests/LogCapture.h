/*
 * Swaps in a Qt message handler on construction and puts the former one back on destruction,
 * keeping the message texts in order. Qt takes a plain function pointer, so the handler reaches
 * the living object through a static pointer, guarded by one static mutex.
 */
#pragma once

#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace lv::testing {

// Collects the messages logged while it lives.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        active() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        std::lock_guard lock(mutex());
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    QStringList messages() const {
        std::lock_guard lock(mutex());
        return messages_;
    }
    bool contains(const QString& text) const {
        // messages() returns a copy taken under the mutex; that mutex is not recursive, so it must
        // not be held here.
        for (const QString& m : messages())
            if (m.contains(text))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        if (active())
            active()->messages_ << message;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LogCapture*& active() {
        static LogCapture* a = nullptr;
        return a;
    }
    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

} // namespace lv::testing
