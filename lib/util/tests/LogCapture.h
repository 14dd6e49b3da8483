/*
 * Swaps in a Qt message handler that appends each message to a list, and puts the previous handler
 * back on destruction. Qt takes a plain function without context, so a static pointer leads to the
 * instance; that allows one live capture at a time.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace lv::test {

// Collects the messages logged through Qt while it lives.
class LogCapture {
public:
    LogCapture() {
        previous_ = qInstallMessageHandler(&LogCapture::handle);
        current() = this;
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& messages() const { return messages_; }

private:
    static LogCapture*& current() {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (current()) {
            current()->messages_.append(message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

} // namespace lv::test
