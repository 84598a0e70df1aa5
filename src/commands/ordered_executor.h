#pragma once
// Where synchronous commands run. Each job names the things it touches, its ordering keys (the
// per-user documents, the keyring, the master gateway, one profile's gateway, one appearance
// series). A job starts as soon as every earlier job that shares a key with it has finished: two
// commands on one thing keep their call order, while a command on another thing never waits
// behind them. A key "x:*" shares with every key that starts with "x:" (all gateways). A job with
// no keys starts at once. Threads are added as jobs become runnable, up to a cap; a job that
// waits on something outside the process holds one thread and nothing else.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv {

// True when two ordering keys name the same thing.
bool order_keys_conflict(const std::string& a, const std::string& b);

class OrderedExecutor {
  public:
    explicit OrderedExecutor(std::string name, std::size_t max_threads = 32);
    ~OrderedExecutor();
    OrderedExecutor(const OrderedExecutor&) = delete;
    OrderedExecutor& operator=(const OrderedExecutor&) = delete;

    void post(std::vector<std::string> keys, std::function<void()> job);
    // Stops taking work and waits up to the deadline for running jobs; jobs not yet started are
    // dropped (destroyed without running). True when every thread ended in time (they are then
    // joined, else detached).
    bool shutdown(std::chrono::milliseconds deadline);

  private:
    struct Entry {
        std::uint64_t seq = 0;
        std::vector<std::string> keys;
        std::function<void()> job;
        bool running = false;
    };

    void loop();
    // The first waiting entry that no earlier entry holds back, or end().
    std::list<Entry>::iterator next_runnable();
    void add_thread_if_needed();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::list<Entry> entries_;  // in call order; running ones stay until they finish
    std::vector<std::thread> threads_;
    std::size_t idle_threads_ = 0;
    std::size_t live_threads_ = 0;
    std::size_t max_threads_;
    std::uint64_t next_seq_ = 0;
    bool stop_ = false;
    std::string name_;
};

}  // namespace qv
