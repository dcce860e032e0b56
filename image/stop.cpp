#include "stop.h"

#include <atomic>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pavo {

namespace {

std::atomic<int> stopSignal{0};

std::mutex pendingLock;
std::map<size_t, std::string> pendingNames;
size_t nextTicket = 1;

int makeEvent() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

} // namespace

int stopEventFd()
{
    static const int event = makeEvent();
    return event;
}

void requestStop(int signal)
{
    int none = 0;
    stopSignal.compare_exchange_strong(none, signal);
    if (int event = stopEventFd(); event >= 0) {
        uint64_t one = 1;
        ssize_t written = write(event, &one, sizeof one);
        (void)written; // a full counter is as readable as a fresh one
    }
}

bool stopRequested() { return stopSignal.load() != 0; }

int stopStatus() { return 128 + stopSignal.load(); }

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

void removePending()
{
    std::lock_guard<std::mutex> hold(pendingLock);
    for (const auto &[ticket, name] : pendingNames)
        unlink(name.c_str());
}

} // namespace pavo
