#include "batch.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "messages.h"
#include "stop.h"
#include "worker_pool.h"

namespace pavo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 30;
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// Everything written to standard error goes through here, so lines and the bar do not mix.
class Reporter {
  public:
    Reporter(size_t total, bool progress)
        : total_(total), progress_(progress), started_(Clock::now())
    {
    }

    void line(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (progress_) fputs("\r\033[K", stderr);
        fputs(messageLine(text).c_str(), stderr);
        if (progress_) drawBar();
    }

    void fileDone()
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++done_;
        if (progress_ && (done_ == total_ || Clock::now() - lastDrawn_ >= REDRAW_EVERY)) drawBar();
    }

    void finish()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (progress_) fputs("\r\033[K", stderr);
    }

  private:
    void drawBar()
    {
        lastDrawn_ = Clock::now();
        double seconds = std::chrono::duration<double>(lastDrawn_ - started_).count();
        double rate = seconds > 0 ? done_ / seconds : 0;
        int filled = total_ ? (int)(BAR_WIDTH * done_ / total_) : BAR_WIDTH;
        std::string bar(filled, '#');
        bar.append(BAR_WIDTH - filled, '-');
        char left[32] = "--:--";
        if (rate > 0) {
            long remaining = std::lround((total_ - done_) / rate);
            snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
        }
        fprintf(stderr, "\r\033[K[%s] %zu/%zu files, %.1f files/s, %s left", bar.c_str(), done_,
                total_, rate, left);
        fflush(stderr);
    }

    std::mutex lock_;
    size_t total_;
    size_t done_ = 0;
    bool progress_;
    Clock::time_point started_;
    Clock::time_point lastDrawn_{};
};

} // namespace

std::string failureLine(const Failure &failure)
{
    return shownName(failure.file) + ": " + failureText(failure);
}

int runBatch(const std::vector<std::string> &inputs, const BatchOptions &batch,
             const ConvertOptions &options)
{
    Reporter reporter(inputs.size(), batch.progress);
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0}, incomplete{0}, interrupted{0}, inPart{0}, skipped{0};
    // Pages: an output of its own each, or a document's pages in its one output.
    std::atomic<size_t> pagesWritten{0}, pagesFailed{0}, pagesSkipped{0};
    std::atomic<bool> severalOutputs{false};

    // Two inputs of the same name would race for one output: the first keeps it.
    std::vector<std::string> outputs(inputs.size());
    std::vector<std::string> clash(inputs.size());
    std::map<std::string, size_t> firstOf;
    for (size_t i = 0; i < inputs.size(); ++i) {
        outputs[i] = folderOutputName(batch.folder, inputs[i], batch.to);
        auto [at, fresh] = firstOf.emplace(outputs[i], i);
        if (!fresh) clash[i] = inputs[at->second];
    }

    auto work = [&] {
        for (size_t i; !stopRequested() && (i = next.fetch_add(1)) < inputs.size();) {
            if (!clash[i].empty()) {
                reporter.line(shownName(inputs[i]) + ": gives the same output name as " +
                              shownName(clash[i]));
                ++failed;
                reporter.fileDone();
                continue;
            }
            // A document of pages gives a file for each.
            std::vector<Outcome> outcomes =
                convertIntoFolder(inputs[i], batch.folder, batch.to, options);
            // A job the stop cut short is not a failure of its file; it is counted apart.
            bool cut = false, anyIncomplete = false;
            size_t written = 0, failures = 0, kept = 0;
            if (outcomes.size() > 1) severalOutputs = true;
            for (const Outcome &outcome : outcomes) {
                if (outcome.status == Outcome::Failed && stopRequested()) {
                    cut = true;
                    continue;
                }
                for (const Notice &warning : outcome.warnings)
                    reporter.line(shownName(warning.file) + ": " + warning.text);
                if (outcome.status == Outcome::Failed) {
                    reporter.line(failureLine(outcome.failure));
                    ++failures;
                    continue;
                }
                if (!outcome.skipped.empty()) {
                    ++kept;
                    continue;
                }
                written += std::max<size_t>(1, outcome.read.size());
                if (outcome.status == Outcome::Incomplete) anyIncomplete = true;
            }
            if (cut && !failures) {
                ++interrupted;
                continue;
            }
            pagesWritten += written;
            pagesFailed += failures;
            pagesSkipped += kept;
            if (failures && !written)
                ++failed;
            else if (failures)
                ++inPart;
            else if (!written && kept)
                ++skipped;
            if (anyIncomplete && !failures) ++incomplete;
            reporter.fileDone();
        }
    };
    unsigned workers = std::max(1u, std::min<unsigned>(batch.jobs, (unsigned)inputs.size()));
    // No job starts before every thread has. Where the machine refuses a thread, its stacks
    // have used up what the process may hold, so half of them end unused, their room left to
    // the jobs' memory; otherwise the jobs would fail by how their allocations met the last
    // stacks.
    std::atomic<bool> begun{false};
    std::atomic<size_t> working{0};
    struct Start {
        decltype(work) *jobs;
        std::atomic<bool> *begun;
        std::atomic<size_t> *working;
        size_t index;
    };
    // A job runs a whole conversion, its libraries' calls among it: the system's stack, as the
    // calling thread has.
    auto runWork = [](void *context) -> void * {
        const Start &start = *static_cast<const Start *>(context);
        start.begun->wait(false);
        if (start.index < start.working->load()) (*start.jobs)();
        return nullptr;
    };
    std::vector<Start> starts(workers);
    std::vector<pool::Thread> threads;
    threads.reserve(workers - 1);
    int startError = 0;
    for (unsigned k = 1; k < workers; ++k) {
        // The machine may refuse more threads (a process limit): the batch goes on with those
        // that started, the calling thread among them.
        pool::Thread thread;
        starts[k - 1] = Start{&work, &begun, &working, k - 1};
        startError = thread.launch(runWork, &starts[k - 1], pool::Thread::SYSTEM_STACK);
        if (startError != 0) break;
        threads.push_back(std::move(thread));
    }
    working = startError != 0 ? threads.size() / 2 : threads.size();
    begun = true;
    begun.notify_all();
    threads.resize(working); // the threads left unused end now
    if (startError != 0)
        reporter.line("started " + std::to_string(working + 1) + " of " +
                      std::to_string(workers) + " jobs (" +
                      std::generic_category().message(startError) + "); going on with those");
    work();
    threads.clear(); // each joins as it goes
    reporter.finish();

    size_t attempted = std::min(next.load(), inputs.size()) - interrupted.load();
    // Converted: a file of which something was written, whole or in part.
    size_t converted = attempted - failed - skipped;
    std::string summary = "converted " + std::to_string(converted) + " of " +
                          std::to_string(inputs.size()) + " files into " + shownName(batch.folder);
    if (failed) summary += ", " + std::to_string(failed.load()) + " failed";
    if (incomplete) summary += ", " + std::to_string(incomplete.load()) + " incomplete";
    if (inPart) summary += ", " + std::to_string(inPart.load()) + " in part";
    if (skipped)
        summary += ", " + std::to_string(skipped.load()) + " skipped (their manifest lines hold)";
    // The pages, where they are not the files.
    if (severalOutputs || inPart || pagesSkipped)
        summary += "; pages: " + std::to_string(pagesWritten.load()) + " written, " +
                   std::to_string(pagesFailed.load()) + " failed, " +
                   std::to_string(pagesSkipped.load()) + " skipped";
    // A stop that came after the last file cut nothing short.
    bool cutShort = stopRequested() && attempted < inputs.size();
    if (cutShort)
        summary += ", interrupted: " + std::to_string(inputs.size() - attempted) + " not converted";
    fputs((summary + "\n").c_str(), stderr);
    if (cutShort) return stopStatus();
    if (failed || inPart) return 1;
    return incomplete ? 3 : 0;
}

} // namespace pavo
