// Work spread over threads, with a progress line for long runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

// A progress line "dctimage : 42 %" on standard error. It appears only when
// enabled (standard error is a terminal) and the run has taken more than
// half a second, and is cleared by finish().
class Progress {
public:
    Progress(bool enabled, std::size_t totalUnits);
    ~Progress() { finish(); }
    void add(std::size_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
    // Shows the share done, when it is time to.
    void show();
    // Clears the line if it was shown.
    void finish();

private:
    bool enabled_;
    bool shown_ = false;
    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::chrono::steady_clock::time_point start_;
};

// Runs body(i) for every i in [0, count) on `threads` threads (at least 1),
// each taking the next index as it becomes free. Which thread runs an index
// does not change what body computes, so results are the same for any
// number of threads. Each index done adds unitsPerIndex to progress. The
// first exception thrown by body is thrown again here.
void parallelFor(std::size_t count, int threads, const std::function<void(std::size_t)>& body,
                 Progress* progress = nullptr, std::size_t unitsPerIndex = 1);

// The number of threads to use by default: every core.
int defaultThreads();
