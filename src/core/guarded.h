#pragma once
// Guarded<T>: a value behind its own lock, with a broken mark that is set when an operation fails
// (throws) while holding it and is never cleared. Users of a broken collection skip their step
// on it, so one failed task cannot leave half-changed state behind for the others.

#include <mutex>
#include <optional>
#include <type_traits>

namespace qv {

template <class T>
class Guarded {
  public:
    Guarded() = default;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(value) under the lock. Returns none (and runs nothing) when the lock is broken.
    template <class F>
    auto with(F&& f)
        -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F, T&>>, bool,
                                            std::invoke_result_t<F, T&>>> {
        std::lock_guard lock(mu_);
        if (broken_) return std::nullopt;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
                f(value_);
                return true;
            } else {
                return f(value_);
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    bool broken() const {
        std::lock_guard lock(mu_);
        return broken_;
    }

    // For tests of the broken-lock reactions.
    void mark_broken() {
        std::lock_guard lock(mu_);
        broken_ = true;
    }

  private:
    mutable std::mutex mu_;
    T value_{};
    bool broken_ = false;
};

}  // namespace qv
