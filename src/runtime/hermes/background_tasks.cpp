#include "runtime/hermes/background_tasks.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace qv::hermes {

namespace {

// Constant-initialised and trivially destroyed, so a thread that ends while the process exits
// never touches a destroyed object.
std::atomic<int> g_running{0};

}  // namespace

Status run_in_background(std::function<void()> work) {
    g_running.fetch_add(1);
    try {
        std::thread([work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // Background work reports through its own status files; nothing to pass on.
            }
            g_running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        g_running.fetch_sub(1);
        return make_error(std::string("cannot start a background thread: ") + e.what());
    }
    return {};
}

bool wait_for_background_tasks(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (g_running.load() != 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace qv::hermes
