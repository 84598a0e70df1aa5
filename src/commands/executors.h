#pragma once
// Where asynchronous command bodies run: a fixed worker pool off the GTK thread, so the window
// keeps drawing (synchronous commands run by what they touch: ordered_executor.h).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

// The last step of an executor's shut-down: threads that all ended in time are joined; otherwise
// every one is detached, since joining one still running would hold the program's exit.
void end_threads(std::vector<std::thread> threads, bool all_ended);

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
