/*
 * Turns signals into ordinary calls on the event loop: the raw handler writes the signal number as
 * one byte, and the notifier reads it back. The pipe must exist before sigaction hooks the
 * signals.
 */
#include "app/app/SignalQuit.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lv {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    // Only async-signal-safe work here.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

void installQuitSignalHandlers(std::function<void(int)> handler) {
    // Non-blocking, so a full pipe cannot stall the signal handler and the read loop ends once the
    // pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [handler] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1)
            handler(static_cast<unsigned char>(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &action, nullptr);
}

} // namespace lv
