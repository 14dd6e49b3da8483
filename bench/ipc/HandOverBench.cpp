// From the creation of the application's hub to the helper's adopted
// connection, with the real mediator, helper login item and host program: each
// run starts with no helper program running (a fresh runtime folder).
#include "platform/launch/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void handOverToConnectedHelper(benchmark::State& state) {
    QTemporaryDir home(QStringLiteral("/tmp/lvb-XXXXXX"));
    const QString bundle = home.path() + QStringLiteral("/Lorvane.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    // Contents/MacOS is left out of the copy, because the host program takes the place of the
    // application's executable there.
    const QByteArray copy =
        QStringLiteral("cp -a '%1/Contents/Library' '%1/Contents/Resources' '%1/Contents/Info.plist' '%2/Contents/'")
            .arg(QStringLiteral(LV_APP_BUNDLE), bundle)
            .toUtf8();
    if (std::system(copy.constData()) != 0 ||
        !QFile::copy(QStringLiteral(LV_IPC_HOST), bundle + QStringLiteral("/Contents/MacOS/Lorvane"))) {
        state.SkipWithError("no staged bundle");
        return;
    }
    // The shell started below can only exec the host if its owner has the execute bit.
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Lorvane"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    int run = 0;
    for (auto _ : state) {
        const QString runtime = home.path() + QStringLiteral("/r") + QString::number(run++);
        QDir().mkpath(runtime);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const QByteArray command = QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Lorvane"));
        // exec replaces popen's shell with the host, so no shell stays between them, and the empty
        // input keeps the host off the terminal.
        FILE* host = popen(("exec '" + command + "' </dev/null").constData(), "r");
        char line[256];
        double seconds = -1;
        while (host && fgets(line, sizeof line, host)) {
            long long micros = 0;
            // The host measures the time itself and prints it: "connected 48200" becomes 0.0482
            // seconds. Other lines are passed over, and output that ends without this one leaves
            // seconds at -1.
            if (std::sscanf(line, "connected %lld", &micros) == 1) {
                seconds = double(micros) / 1e6;
                break;
            }
        }
        // The programs are killed before pclose, which waits for the host to exit.
        for (const auto& program : lv::launch::runningPrograms())
            ::kill(program.pid, SIGKILL);
        if (host)
            pclose(host);
        if (seconds < 0) {
            state.SkipWithError("the helper did not connect");
            return;
        }
        // With UseManualTime only this figure counts, so copying the bundle and starting the
        // process stay out of the result.
        state.SetIterationTime(seconds);
    }
}

// Each repetition calls the function anew, with its own staged bundle, and gives one sample of the
// twenty.
BENCHMARK(handOverToConnectedHelper)->Iterations(1)->Repetitions(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
