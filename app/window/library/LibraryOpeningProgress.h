#pragma once

#include <QWidget>

class QLabel;
class QTimer;

namespace lv {

class Spinner;

// A small window with a busy ring saying which library opens. A large library
// takes seconds before its window shows, and nothing else would show meanwhile:
// it appears only when the opening outlasts the delay, so quick opens never
// flash it.
class LibraryOpeningProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int delayMS = 300;

    explicit LibraryOpeningProgress(const QString& libraryName, QWidget* parent = nullptr);

    // Shows the window once the delay has passed, unless finish() came first.
    void start();
    // The library's window is up or the opening failed: closed and let go.
    void finish();

    QString text() const;
    Spinner* spinner() const { return spinner_; }

private:
    QLabel* label_;
    Spinner* spinner_;
    QTimer* delay_;
};

} // namespace lv
