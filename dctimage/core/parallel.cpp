// The threads of parallelFor and the progress handed to a sink
// (parallel.h).
#include "parallel.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Hands out indices through one shared atomic counter, so a slow index holds up only the thread
// that took it. With several threads, the workers add units to an atomic count while the calling
// thread waits and calls the sink's show; stopped is asked on the workers themselves, possibly at
// the same time. An exception or a stop is kept until the workers are joined, then thrown to the
// caller.
Progress::Progress(ProgressSink* sink, std::size_t totalUnits)
    : sink_(sink), total_(totalUnits == 0 ? 1 : totalUnits), start_(std::chrono::steady_clock::now()) {}

void Progress::show() {
    if (sink_ == nullptr) return;
    // total_ is at least 1, so this never divides by zero; 2 units of 3 show as 66, and a count
    // past the total as 100.
    const double share = 100.0 * static_cast<double>(done_.load()) / static_cast<double>(total_);
    sink_->show(static_cast<int>(share > 100 ? 100 : share), std::chrono::steady_clock::now() - start_);
}

void Progress::finish() {
    if (sink_ == nullptr || finished_) return;
    finished_ = true;
    sink_->finish();
}

#if defined(DCTIMAGE_ONE_THREAD)
constexpr bool oneThread = true;
#else
constexpr bool oneThread = false;
#endif

namespace {
std::atomic<int> threadLimit{0};  // 0: none
}

void limitThreads(int n) { threadLimit.store(std::max(1, n)); }

int defaultThreads() {
    if (oneThread) return 1;
    const unsigned n = std::thread::hardware_concurrency();
    const int hardware = n == 0 ? 1 : static_cast<int>(n), limit = threadLimit.load();
    return limit > 0 ? std::min(hardware, limit) : hardware;
}

void parallelFor(std::size_t count, int threads, const std::function<void(std::size_t)>& body,
                 Progress* progress, std::size_t unitsPerIndex) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex lock;
    std::condition_variable finished;
    // A build of one thread (the browser's) starts none, whatever is asked.
    const std::size_t wanted = threads < 1 || oneThread ? 1 : static_cast<std::size_t>(threads);
    // No more threads than indices: 8 wanted for 3 indices gives 3.
    int running = static_cast<int>(std::min(wanted, count));
    if (running == 0) return;
    if (running == 1) {  // on this thread: no thread to start for one
        for (std::size_t i = 0; i < count; ++i) {
            if (progress != nullptr && progress->stopped()) throw Stopped();
            body(i);
            if (progress != nullptr) {
                progress->add(unitsPerIndex);
                progress->show();
            }
        }
        return;
    }

    std::atomic<bool> stopped{false};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            if (progress != nullptr && progress->stopped()) {
                stopped = true;
                break;
            }
            try {
                body(i);
            } catch (...) {
                std::lock_guard<std::mutex> guard(lock);
                if (!error) error = std::current_exception();
                // Later fetches get count or more, so no new index starts; bodies already running
                // finish.
                next = count;
            }
            if (progress != nullptr) progress->add(unitsPerIndex);
        }
        std::lock_guard<std::mutex> guard(lock);
        if (--running == 0) finished.notify_all();
    };

    std::vector<std::thread> pool;
    // Counts on a copy, since workers already started may be decrementing running.
    for (int t = running; t > 0; --t) pool.emplace_back(work);
    {
        std::unique_lock<std::mutex> guard(lock);
        // Wakes every 100 ms to show progress.
        while (!finished.wait_for(guard, std::chrono::milliseconds(100), [&] { return running == 0; }))
            if (progress != nullptr) progress->show();
    }
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
    if (stopped) throw Stopped();
}
