#include "commands/ordered_executor.h"

#include <pthread.h>

#include <algorithm>

#include "commands/executors.h"

namespace qv {

namespace {

bool is_family_key(const std::string& key) {
    return key.size() >= 2 && key.ends_with(":*");
}

// "gateway:*" covers "gateway:master" and "gateway:ada"; the family is the text before the "*".
bool covers(const std::string& family, const std::string& key) {
    return key.starts_with(std::string_view(family).substr(0, family.size() - 1));
}

bool entries_conflict(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) {
        return std::any_of(b.begin(), b.end(),
                           [&](const std::string& y) { return order_keys_conflict(x, y); });
    });
}

}  // namespace

bool order_keys_conflict(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (is_family_key(a) && covers(a, b)) return true;
    return is_family_key(b) && covers(b, a);
}

OrderedExecutor::OrderedExecutor(std::string name, std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)), name_(std::move(name)) {}

OrderedExecutor::~OrderedExecutor() {
    shutdown(std::chrono::seconds(5));
}

void OrderedExecutor::post(std::vector<std::string> keys, std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        if (!stop_) {
            entries_.push_back(Entry{next_seq_++, std::move(keys), std::move(job), false});
            add_thread_if_needed();
            cv_.notify_all();
            return;
        }
    }
    // Refused after shut-down: the job is dropped here, outside the lock, as queued jobs are.
    job = nullptr;
}

std::list<OrderedExecutor::Entry>::iterator OrderedExecutor::next_runnable() {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->running) continue;
        bool held_back = false;
        for (auto earlier = entries_.begin(); earlier != it; ++earlier) {
            if (entries_conflict(earlier->keys, it->keys)) {
                held_back = true;
                break;
            }
        }
        if (!held_back) return it;
    }
    return entries_.end();
}

void OrderedExecutor::add_thread_if_needed() {
    if (idle_threads_ > 0 || live_threads_ >= max_threads_) return;
    if (next_runnable() == entries_.end()) return;
    ++live_threads_;
    ++idle_threads_;
    threads_.emplace_back([this] { loop(); });
    ::pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
}

void OrderedExecutor::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        auto it = entries_.end();
        cv_.wait(lock, [&] {
            if (stop_) return true;
            it = next_runnable();
            return it != entries_.end();
        });
        if (stop_) break;
        it->running = true;
        --idle_threads_;
        auto job = std::move(it->job);
        add_thread_if_needed();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        entries_.erase(it);
        ++idle_threads_;
        cv_.notify_all();
    }
    --idle_threads_;
    --live_threads_;
    done_cv_.notify_all();
}

bool OrderedExecutor::shutdown(std::chrono::milliseconds deadline) {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        if (stop_ && threads_.empty()) return live_threads_ == 0;
        stop_ = true;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->running) {
                ++it;
                continue;
            }
            dropped.push_back(std::move(it->job));
            it = entries_.erase(it);
        }
        cv_.notify_all();
    }
    // Dropped outside the lock and before the wait: their callers hear at once.
    dropped.clear();
    std::vector<std::thread> threads;
    bool all = true;
    {
        std::unique_lock lock(mu_);
        all = done_cv_.wait_for(lock, deadline, [this] { return live_threads_ == 0; });
        threads = std::move(threads_);
        threads_.clear();
    }
    end_threads(std::move(threads), all);
    return all;
}

}  // namespace qv
