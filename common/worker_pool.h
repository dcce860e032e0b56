// The one pool of workers that the codec and the hosts share: threads started for one call and
// joined before it returns (a crew that outlived the call could still run when its library is
// unloaded), taking jobs 0 .. jobs - 1 in turn, the caller's thread among them. If threads
// cannot be started, fewer workers do the work; with none, the caller does it all. Jobs must
// not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace pool {

// A host's worker count is a wish: past a few hundred threads more only cost memory.
inline constexpr size_t MAX_WORKERS = 256;

// The workers for `jobs` jobs when `requested` are asked for (0: one per core), at most `cap`
// and never more than there are jobs; at least 1, the caller.
inline size_t workersFor(uint32_t requested, size_t jobs, size_t cap = MAX_WORKERS)
{
    size_t workers = requested ? requested : std::thread::hardware_concurrency();
    return std::clamp<size_t>(workers, 1, std::max<size_t>(1, std::min(cap, jobs)));
}

// A worker's thread. The system's default stack of several MiB is mapped and unmapped anew for
// most threads of a crew, where the C library keeps smaller stacks for the next thread; a
// worker needs a few KiB. Joined when it leaves scope.
#if defined(_WIN32)
class Thread {
  public:
    Thread() = default;
    Thread(Thread &&) = default;
    Thread &operator=(Thread &&) = delete;
    ~Thread() { join(); }
    static constexpr size_t SYSTEM_STACK = 0;
    bool start(void *(*run)(void *), void *context)
    {
        return launch(run, context, SYSTEM_STACK) == 0;
    }
    // As start: 0 when the thread runs, else the error number. The C runtime picks the stack.
    int launch(void *(*run)(void *), void *context, size_t /*stackBytes*/)
    {
        if (thread_.joinable()) return EBUSY;
        try {
            thread_ = std::thread(run, context);
            return 0;
        } catch (const std::system_error &error) {
            return error.code().value();
        } catch (...) {
            return ENOMEM;
        }
    }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};
#else
class Thread {
  public:
    static constexpr size_t STACK_BYTES = 1 << 20;
    Thread() = default;
    Thread(Thread &&other) noexcept : thread_(other.thread_), running_(other.running_)
    {
        other.running_ = false;
    }
    Thread &operator=(Thread &&) = delete;
    ~Thread() { join(); }
    // For a thread that runs more than a worker's loop (a whole conversion, its libraries'
    // calls among it): the stack the system gives its threads.
    static constexpr size_t SYSTEM_STACK = 0;
    bool start(void *(*run)(void *), void *context)
    {
        return launch(run, context, STACK_BYTES) == 0;
    }
    // As start, with a stack of `stackBytes` (SYSTEM_STACK: the system's default). 0 when the
    // thread runs, else the system's error number (EAGAIN: the process may start no more).
    int launch(void *(*run)(void *), void *context, size_t stackBytes)
    {
        if (running_) return EBUSY;
        pthread_attr_t attributes;
        int error = pthread_attr_init(&attributes);
        if (error != 0) return error;
        if (stackBytes != SYSTEM_STACK) error = pthread_attr_setstacksize(&attributes, stackBytes);
        if (error == 0) error = pthread_create(&thread_, &attributes, run, context);
        pthread_attr_destroy(&attributes);
        running_ = error == 0;
        return error;
    }
    void join()
    {
        if (running_) pthread_join(thread_, nullptr);
        running_ = false;
    }

  private:
    pthread_t thread_{};
    bool running_ = false;
};
#endif

// Where a thread sleeps until another has changed what it waits for. The changer changes it
// first (an atomic store will do), then rings. A mutex and a condition variable rather than
// std::atomic::wait: the MinGW C++ library's wait, with no futex under it, can miss a wake-up
// and sleep for ever.
class Doorbell {
  public:
    // Returns once ready() holds; ready() is tested under the bell's lock.
    template <class Ready> void waitUntil(const Ready &ready)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bell_.wait(lock, ready);
    }
    // Wakes the sleepers. The lock taken and let go puts the change before any sleeper's
    // test or after its sleep began, so that no wake-up is lost between the two.
    void ring()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        bell_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable bell_;
};

// Jobs 0 .. jobs - 1 on up to `workers` workers, the caller's thread counted among them: the
// others start at once, the caller takes its share in finish(). Leaving scope finishes.
template <class Job> class Crew {
  public:
    Crew(size_t jobCount, size_t workers, const Job &work) : job_(work), jobs_(jobCount)
    {
        workers = std::min(workers, jobCount);
        try {
            threads_.reserve(workers > 1 ? workers - 1 : 0);
        } catch (...) {
            return; // no room to note threads: the caller does the jobs
        }
        for (size_t k = 1; k < workers; ++k) {
            Thread t;
            if (!t.start(runThread, this)) break;
            threads_.push_back(std::move(t));
        }
    }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;
    ~Crew() { finish(); }

    // The workers running now, the caller included.
    size_t workers() const { return threads_.size() + 1; }
    // Runs the next job on this thread; false when none was left.
    bool runOne()
    {
        const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= jobs_) return false;
        job_(i);
        return true;
    }
    // The caller's share of the jobs, then the wait for the others.
    void finish()
    {
        while (runOne()) {
        }
        threads_.clear(); // each joins as it goes
    }
    // Jobs not yet begun are left undone.
    void cancel() { next_.store(jobs_, std::memory_order_relaxed); }

  private:
    static void *runThread(void *context)
    {
        Crew &crew = *static_cast<Crew *>(context);
        while (crew.runOne()) {
        }
        return nullptr;
    }

    const Job &job_;
    size_t jobs_;
    std::atomic<size_t> next_{0};
    std::vector<Thread> threads_; // those started
};

// Runs job(0) .. job(jobs - 1) on workersFor(requested, jobs, cap) workers.
template <class Job>
void runJobs(size_t jobs, uint32_t requested, const Job &job, size_t cap = MAX_WORKERS)
{
    Crew<Job> crew(jobs, workersFor(requested, jobs, cap), job);
    crew.finish();
}

} // namespace pool
