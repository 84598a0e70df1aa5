#include "commands/executors.h"

#include <pthread.h>

namespace qv {

void end_threads(std::vector<std::thread> threads, bool all_ended) {
    for (auto& t : threads) {
        if (all_ended) {
            t.join();
        } else {
            t.detach();
        }
    }
}

ThreadExecutor::ThreadExecutor(std::size_t threads, std::string name) : name_(std::move(name)) {
    running_threads_ = threads;
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { loop(); });
        ::pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

ThreadExecutor::~ThreadExecutor() {
    shutdown(std::chrono::seconds(5));
}

void ThreadExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        if (stop_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadExecutor::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --running_threads_;
    done_cv_.notify_all();
}

bool ThreadExecutor::shutdown(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mu_);
    if (threads_.empty()) return true;
    stop_ = true;
    jobs_.clear();
    cv_.notify_all();
    bool all = done_cv_.wait_for(lock, deadline, [this] { return running_threads_ == 0; });
    auto threads = std::move(threads_);
    threads_.clear();
    lock.unlock();
    end_threads(std::move(threads), all);
    return all;
}

}  // namespace qv
