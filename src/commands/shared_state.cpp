#include "commands/shared_state.h"

#include "core/text_util.h"

namespace qv {

bool RuntimeState::begin_gateway_start(const std::string& name) {
    auto inserted = starting.with(
        [&](auto& map) { return map.emplace(name, std::make_shared<GatewayStartSlot>()).second; });
    return inserted.value_or(true);
}

void RuntimeState::end_gateway_start(const std::string& name,
                                     std::optional<Result<nlohmann::json>> answer) {
    auto slot = starting.with([&](auto& map) {
        std::shared_ptr<GatewayStartSlot> taken;
        auto found = map.find(name);
        if (found != map.end()) {
            taken = std::move(found->second);
            map.erase(found);
        }
        return taken;
    });
    if (!slot || !*slot) return;
    (*slot)->answer.set_value(answer ? std::move(*answer)
                                     : Result<nlohmann::json>(make_error(
                                           "the gateway start under way ended without an answer")));
}

std::optional<Result<nlohmann::json>> RuntimeState::join_gateway_start(
    const std::string& name, std::chrono::milliseconds limit) {
    auto running = starting.with([&](auto& map) -> std::shared_future<Result<nlohmann::json>> {
        auto found = map.find(name);
        return found == map.end() ? std::shared_future<Result<nlohmann::json>>()
                                  : found->second->shared;
    });
    if (!running || !running->valid()) return std::nullopt;
    if (running->wait_for(limit) != std::future_status::ready) return std::nullopt;
    return running->get();
}

bool RuntimeState::is_dismissing(const std::string& name) {
    const std::string key = ascii_lower(trim_view(name));
    return dismissing.with([&](auto& set) { return set.count(key) > 0; }).value_or(false);
}

void RuntimeState::record_gateway_start_time(const std::string& name) {
    started_at.with([&](auto& map) { map[name] = std::chrono::steady_clock::now(); });
}

void RuntimeState::forget_tracked_gateway(const std::string& name) {
    auto handle = children.with([&](auto& map) -> std::optional<platform::ProcessHandle> {
        auto it = map.find(name);
        if (it == map.end()) return std::nullopt;
        auto h = it->second;
        map.erase(it);
        return h;
    });
    started_at.with([&](auto& map) { map.erase(name); });
    if (!handle || !*handle || !platform::is_process_alive(**handle)) return;
    let_go.with([&](auto& list) {
        std::erase_if(list, [](const auto& h) { return !platform::is_process_alive(h); });
        list.push_back(**handle);
    });
}

void RuntimeState::track_child(const std::string& name, platform::ProcessHandle handle) {
    const bool tracked = children
                             .with([&](auto& map) {
                                 if (ending.load()) return false;
                                 map[name] = handle;
                                 return true;
                             })
                             .value_or(true);
    if (!tracked) (void)platform::kill_process_tree(handle);
}

std::optional<platform::ProcessHandle> RuntimeState::tracked_child(const std::string& name) {
    auto found = children.with([&](auto& map) -> std::optional<platform::ProcessHandle> {
        auto it = map.find(name);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    return found ? *found : std::nullopt;
}

std::vector<std::string> release_tracked_children(RuntimeState& state) {
    std::vector<std::string> failures;
    // The lock stays held while the trees are killed, so nobody tracks a new child meanwhile.
    state.children.with([&](auto& map) {
        for (const auto& [name, handle] : map) {
            auto killed = platform::kill_process_tree(handle);
            if (!killed) failures.push_back(name + ": " + killed.error());
        }
        map.clear();
    });
    state.let_go.with([&](auto& list) {
        for (const auto& handle : list) {
            auto killed = platform::kill_process_tree(handle);
            if (!killed)
                failures.push_back("process " + std::to_string(handle.pid) + ": " + killed.error());
        }
        list.clear();
    });
    return failures;
}

std::vector<std::string> end_tracked_children(RuntimeState& state) {
    state.ending.store(true);
    return release_tracked_children(state);
}

}  // namespace qv
