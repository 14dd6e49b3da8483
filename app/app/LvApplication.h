#pragma once

#include <QApplication>

namespace lv {

// The application object: an exception that reaches the event loop goes to the
// crash reporter, then the process aborts.
class LvApplication final : public QApplication {
public:
    LvApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace lv
