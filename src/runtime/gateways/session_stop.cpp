/*
 * Ends the gateways and helper processes of a session and works out which processes a folder's
 * gateway files name. The session stop empties the tracked children first, then goes after bridge
 * and n8n processes by other means, so those that were not tracked are reached too. The pid
 * readers end nothing: they return a sorted list without duplicates or zero, empty when the files
 * are absent or unusable.
 */
#include "runtime/gateways/session_stop.h"

#include <algorithm>
#include <map>

#include "core/json_io.h"
#include "core/text_util.h"
#include "platform/process.h"
#include "runtime/gateways/bridge.h"
#include "runtime/gateways/ports.h"
#include "runtime/hermes/hermes.h"

namespace qv::gateways {

using json = nlohmann::json;

json stop_session_gateways(RuntimeState& state) {
    // Swapping the map out clears the tracking in one step and lets the slow kills run outside
    // with(); a name tracked afterwards is not affected by this stop.
    auto taken = state.children
                     .with([](auto& map) {
                         std::map<std::string, platform::ProcessHandle> out;
                         out.swap(map);
                         return out;
                     })
                     .value_or(std::map<std::string, platform::ProcessHandle>{});
    json killed = json::array();
    for (const auto& [name, handle] : taken) {
        // A child that was already gone counts as stopped; one that would not end is not named.
        if (platform::kill_process_tree(handle)) {
            // An entry reads like "master:4321".
            killed.push_back(name + ":" + std::to_string(handle.pid));
        }
    }
    (void)end_bridge_processes();
    if (auto n8n = hermes::find_n8n_cmd()) {
        (void)platform::end_processes(platform::runs_program(*n8n));
    }
    // ok is true whatever was ended; killed shows which tracked children stopped.
    return json{{"killed", std::move(killed)}, {"ok", true}};
}

ListenerSweep kill_port_listeners(std::uint16_t port, const fs::path& folder,
                                  const std::vector<fs::path>& launchers) {
    // The master's port and port 0 give an empty sweep, so this call cannot end the master through
    // its port.
    if (port == 0 || port == kMasterGatewayPort) return {};
    return sweep_port_listeners(port, folder, launchers);
}

std::vector<std::uint32_t> gateway_pids_of_dir(const fs::path& folder) {
    auto pid = read_file_bytes(folder / "gateway.pid");
    auto lock = read_file_bytes(folder / "gateway.lock");
    // The views point into pid and lock, which live until the call returns.
    return gateway_pids_of_texts(pid ? std::optional<std::string_view>(*pid) : std::nullopt,
                                 lock ? std::optional<std::string_view>(*lock) : std::nullopt);
}

std::vector<std::uint32_t> gateway_pids_of_texts(std::optional<std::string_view> pid_text,
                                                 std::optional<std::string_view> lock_text) {
    std::vector<std::uint32_t> pids;
    if (pid_text) {
        if (auto pid = parse_pid_text(*pid_text)) pids.push_back(*pid);
    }
    if (lock_text) {
        if (auto lock = parse_json_text(*lock_text); lock && lock->is_object()) {
            auto pid = lock->find("pid");
            // A negative number is refused before the unsigned read, which would turn it into a
            // huge value.
            if (pid != lock->end() && pid->is_number_integer() &&
                (pid->is_number_unsigned() || pid->get<std::int64_t>() >= 0)) {
                // Keeps the low 32 bits: 4294967303 becomes 7, and 4294967296 becomes 0, which is
                // dropped below.
                pids.push_back(static_cast<std::uint32_t>(pid->get<std::uint64_t>() & 0xFFFFFFFFu));
            }
        }
    }
    // unique removes only neighbouring duplicates, so the sort comes first: 7, 0, 7 becomes 0, 7,
    // 7, then 0, 7, and finally 7.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::erase(pids, 0u);
    return pids;
}

void register_session_stop_commands(CommandBodies& bodies) {
    bodies.add(
        "stop_session_gateways",
        [](CommandContext& ctx, const BoundArgs&) -> Result<json> {
            if (ctx.runtime == nullptr) return make_error("runtime state unavailable");
            return stop_session_gateways(*ctx.runtime);
        },
        order::on({order::kAllGateways, order::kBridge, order::kN8n}));
}

}  // namespace qv::gateways
