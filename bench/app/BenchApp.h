#pragma once

// The application object of the interface benchmarks: offscreen, with its data
// and settings in a scratch home, and any alert ending the run (a benchmark
// that shows one measures nothing).

#include "app/util/Alerts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ctime>
#include <unistd.h>

namespace lv::bench {

inline std::unique_ptr<QApplication> makeOffscreenApp(const QTemporaryDir& home, const QString& applicationName) {
    static int argc = 1;
    static char name[] = "lorvane_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QByteArray path = home.path().toUtf8();
    setenv("XDG_DATA_HOME", path.constData(), 1);
    setenv("XDG_CONFIG_HOME", path.constData(), 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
    QCoreApplication::setApplicationName(applicationName);
    setAlertPresenter([](QWidget*, const QString& title, const QString& text) {
        qFatal("alert: %s %s", qPrintable(title), qPrintable(text));
    });
    return app;
}

// Removes the folders once the program has ended. The program's other
// threads may go on writing until then: rm runs in a child that waits for the
// program to be gone. Only async-signal-safe calls, as a signal handler may
// call it.
inline std::vector<char*>& removerArguments() {
    static std::vector<char*> argv;
    return argv;
}
inline void startRemover() {
    const pid_t program = getpid();
    if (fork() == 0) {
        while (getppid() == program) {
            const timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
        execv("/bin/rm", removerArguments().data());
        _exit(127);
    }
}
inline void setRemoverFolders(const QStringList& folders) {
    static std::vector<std::string> paths;
    for (const QString& folder : folders)
        paths.push_back(QDir(folder).absolutePath().toStdString());
    auto& argv = removerArguments();
    argv.push_back(const_cast<char*>("rm"));
    argv.push_back(const_cast<char*>("-rf"));
    for (std::string& path : paths)
        argv.push_back(path.data());
    argv.push_back(nullptr);
}

// Removes the folders when the program is ended by a signal: an abort
// (qFatal), or Ctrl+C or a timeout's TERM in the middle of a run. Scratch data
// of a large benchmark otherwise stays behind in /tmp. A normal end removes
// them itself, after closing what uses them. Call once.
inline void removeOnSignal(const QStringList& folders) {
    setRemoverFolders(folders);
    auto handler = [](int signal) {
        startRemover();
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    };
    for (int signal : {SIGINT, SIGTERM, SIGABRT, SIGHUP})
        std::signal(signal, handler);
}

// For a fixture that lives to the end of the process: the folders go at a
// signal and at the normal end alike. Call once, instead of removeOnSignal.
inline void removeWhenEnded(const QStringList& folders) {
    removeOnSignal(folders);
    std::atexit(startRemover);
}

// The one fixture of a program, made on first use and left to the end of the
// process: torn down after the application object it would outlive the
// widgets' statics. Absent until a benchmark asked for it.
template <class Fixture> Fixture*& madeFixture() {
    static Fixture* made = nullptr;
    return made;
}
template <class Fixture> Fixture& sharedFixture() {
    Fixture*& made = madeFixture<Fixture>();
    if (!made)
        made = new Fixture;
    return *made;
}

// Runs the benchmarks the command line names, then finish (closing what the
// fixture left open and removing its scratch folders).
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& finish) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    finish();
    return 0;
}

} // namespace lv::bench
