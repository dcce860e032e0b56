#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pavo {

namespace {

constexpr int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> stopSignal{0};
int stopEvent = -1;

std::mutex pendingLock;
std::map<size_t, std::string> pendingNames;
size_t nextTicket = 1;

void signalStop(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    if (stopEvent >= 0) {
        uint64_t one = 1;
        ssize_t written = write(stopEvent, &one, sizeof one);
        (void)written; // a full counter is as readable as a fresh one
    }
}

[[noreturn]] void endNow(int signal)
{
    {
        std::lock_guard<std::mutex> hold(pendingLock);
        for (const auto &[ticket, name] : pendingNames)
            unlink(name.c_str());
    }
    _exit(128 + signal);
}

void watch(sigset_t signals)
{
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (stopRequested()) endNow(signal);
        signalStop(signal);
    }
}

// Without a watching thread (none could be started) the flag is set from a handler, which
// touches only the atomic flag and the event counter.
void onSignal(int signal) { signalStop(signal); }

} // namespace

void startSignalWatch()
{
    std::signal(SIGPIPE, SIG_IGN);
    stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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

bool stopRequested() { return stopSignal.load() != 0; }

int stopStatus() { return 128 + stopSignal.load(); }

int stopEventFd() { return stopEvent; }

size_t notePending(const std::string &name)
{
    std::lock_guard<std::mutex> hold(pendingLock);
    size_t ticket = nextTicket++;
    pendingNames.emplace(ticket, name);
    return ticket;
}

void forgetPending(size_t ticket)
{
    std::lock_guard<std::mutex> hold(pendingLock);
    pendingNames.erase(ticket);
}

} // namespace pavo
