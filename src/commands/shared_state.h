#pragma once
// The two records of state that outlive a single command: AppState (the browser sign-in) and
// RuntimeState (the runtime's child processes and the guards around their starts, dismissals
// and updates). Each collection has its own lock; no operation holds two at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/process.h"

namespace qv {

struct PendingBrowserLogin {
    std::string verifier;
    std::string state;
    std::string kind;  // "google" or "composio"
};

// A running listener task that can be told to stop.
struct TaskHandle {
    std::function<void()> abort;
};

struct AppState {
    Guarded<std::optional<PendingBrowserLogin>> pending_login;
    Guarded<std::optional<TaskHandle>> callback_task;
};

using MonoTime = std::chrono::steady_clock::time_point;

// The start of one gateway under way: its answer, once it is given, for the starts that joined it.
struct GatewayStartSlot {
    std::promise<Result<nlohmann::json>> answer;
    std::shared_future<Result<nlohmann::json>> shared = answer.get_future().share();
};

struct RuntimeState {
    // name ("master", "bridge", "n8n" or a profile slug) -> the process started under it
    Guarded<std::map<std::string, platform::ProcessHandle>> children;
    // name -> the start of that gateway under way
    Guarded<std::map<std::string, std::shared_ptr<GatewayStartSlot>>> starting;
    Guarded<std::map<std::string, MonoTime>> started_at;
    Guarded<std::set<std::string>> dismissing;  // trimmed, ASCII-lower-cased agent names
    // Processes started under a name that is no longer tracked (a gateway that did not answer
    // in time and keeps running): nobody stops them by name, but they still end with the program.
    Guarded<std::vector<platform::ProcessHandle>> let_go;
    std::atomic<bool> update_hold{false};
    // The program is ending (end_tracked_children): a child tracked from now on is ended at once.
    std::atomic<bool> ending{false};

    // Marks a gateway start under way; false when one is already running for the name. A
    // broken lock answers true without recording anything.
    bool begin_gateway_start(const std::string& name);
    // Ends the start this caller began and hands its answer to every start that joined it; without
    // an answer, they hear that the start ended without one.
    void end_gateway_start(const std::string& name,
                           std::optional<Result<nlohmann::json>> answer = std::nullopt);
    // A second start of the same gateway: waits up to `limit` for the answer of the start under
    // way and gives it, so that one launch answers every caller. None when no start is under way
    // (it may just have ended: begin one), or when the limit passed first.
    std::optional<Result<nlohmann::json>> join_gateway_start(const std::string& name,
                                                             std::chrono::milliseconds limit);
    bool is_dismissing(const std::string& name);
    void record_gateway_start_time(const std::string& name);
    // Stops tracking one name (children, then started_at); its process, left running, moves to
    // let_go.
    void forget_tracked_gateway(const std::string& name);
    // Tracks the child under the name; once the program is ending, ends its tree instead.
    void track_child(const std::string& name, platform::ProcessHandle handle);
    std::optional<platform::ProcessHandle> tracked_child(const std::string& name);
};

// Kills the process tree of every tracked child and of every process let go, and empties both;
// kill failures are returned so the caller can log them, but the collections are emptied
// regardless.
std::vector<std::string> release_tracked_children(RuntimeState& state);
// The program's end: as release_tracked_children, and from now on a child that a start still under
// way tracks (its launch came after this call) is ended at once instead of outliving the program.
std::vector<std::string> end_tracked_children(RuntimeState& state);

}  // namespace qv
