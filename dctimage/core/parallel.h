// Work spread over threads, and how far a long run has come.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>

// Where a long run says how far it has come: the front end's. The command
// line draws a line on a terminal (cli/terminal.h), the lab keeps it for
// its page. show may be called often and from the thread that waits for
// the workers; finish once the run is over.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // percent: the share done, 0..100; elapsed: since the run began.
    virtual void show(int percent, std::chrono::steady_clock::duration elapsed) = 0;
    virtual void finish() = 0;
    // Whether the run is to stop (the lab's client has gone): parallelFor
    // then starts no more of its work and throws Stopped.
    virtual bool stopped() const { return false; }
};

// What parallelFor throws when its progress' sink says stop.
struct Stopped : std::runtime_error {
    Stopped() : std::runtime_error("stopped") {}  // never shown: the front end says it its way
};

// A run's progress in units of work, handed to a sink (none: nothing
// shown).
class Progress {
public:
    Progress(ProgressSink* sink, std::size_t totalUnits);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void add(std::size_t units) { done_.fetch_add(units, std::memory_order_relaxed); }
    // Hands the share done to the sink.
    void show();
    // Tells the sink the run is over (once).
    void finish();
    bool stopped() const { return sink_ != nullptr && sink_->stopped(); }

private:
    ProgressSink* sink_;
    bool finished_ = false;
    std::size_t total_;
    std::atomic<std::size_t> done_{0};
    std::chrono::steady_clock::time_point start_;
};

// Runs body(i) for every i in [0, count) on `threads` threads (at least 1),
// each taking the next index as it becomes free. Which thread runs an index
// does not change what body computes, so results are the same for any
// number of threads. Each index done adds unitsPerIndex to progress. The
// first exception thrown by body is thrown again here; Stopped once
// progress says stop (the indices not yet begun are not run).
void parallelFor(std::size_t count, int threads, const std::function<void(std::size_t)>& body,
                 Progress* progress = nullptr, std::size_t unitsPerIndex = 1);

// The number of threads to use by default: every core.
int defaultThreads();
// From then on, defaultThreads() gives at most n (the command line's -j,
// which every part of a run, and the lab's threads, then obey).
void limitThreads(int n);
