#pragma once
// Where command bodies run: one serial command thread (synchronous commands, one at a time in
// arrival order, off the GTK thread so the window keeps drawing) and a fixed worker pool
// (asynchronous commands).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> job) = 0;
};

// A queue served by `threads` threads. One thread gives strict arrival order.
class ThreadExecutor : public Executor {
  public:
    explicit ThreadExecutor(std::size_t threads, std::string name);
    ~ThreadExecutor() override;
    ThreadExecutor(const ThreadExecutor&) = delete;
    ThreadExecutor& operator=(const ThreadExecutor&) = delete;

    void post(std::function<void()> job) override;
    // Stops taking work and waits up to the deadline for running jobs; queued jobs are dropped.
    // True when every thread ended in time (they are then joined, else detached).
    bool shutdown(std::chrono::milliseconds deadline);

  private:
    void loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t running_threads_ = 0;
    bool stop_ = false;
    std::string name_;
};

}  // namespace qv
