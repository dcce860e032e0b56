#include "signals.h"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "stop.h"

namespace pavo {

namespace {

constexpr int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void endNow(int signal)
{
    removePending();
    _exit(128 + signal);
}

void watch(sigset_t signals)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (stopRequested()) endNow(signal);
        requestStop(signal);
    }
}

// Without a watching thread (none could be started) the stop is requested from a handler.
void onSignal(int signal) { requestStop(signal); }

} // namespace

void startSignalWatch()
{
    std::signal(SIGPIPE, SIG_IGN);
    stopEventFd(); // made before any signal can come
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : STOPPING_SIGNALS)
        sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        std::thread(watch, signals).detach();
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        for (int signal : STOPPING_SIGNALS)
            std::signal(signal, onSignal);
    }
}

} // namespace pavo
