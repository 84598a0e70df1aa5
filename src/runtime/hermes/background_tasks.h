#pragma once
// Long work that a command starts and does not wait for (the browser tool's set-up after an
// import, its installation). The program keeps running, so such work normally just finishes;
// a short-lived host process (a command-line driver) waits for it before it exits, so that the
// work is not cut off half-way and its status file reaches its final state.

#include <chrono>
#include <functional>

#include "core/result.h"

namespace qv::hermes {

// Runs the work on a new thread of its own, not joined. An error when no thread can be made.
Status run_in_background(std::function<void()> work);

// Waits until no work started above is running, or the time is up. True when none runs.
bool wait_for_background_tasks(std::chrono::milliseconds limit);

}  // namespace qv::hermes
