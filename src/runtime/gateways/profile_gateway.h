#pragma once
// The gateways of the profiles: each runs the runtime with the profile folder as its home on the
// profile's port. A start refuses while the runtime updates or the agent is being dismissed,
// short-cuts when the profile's gateway already answers, writes the API-server settings, the
// profile's .env and launcher, takes the launcher out of the log-in start-up script, launches
// and, when asked, waits. Revival restarts every profile gateway that is gone after a master
// start.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/shared_state.h"
#include "core/result.h"
#include "platform/credential_store.h"

namespace qv::gateways {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The name a profile's gateway has in the RuntimeState collections: the slug, except for the
// names of the program's other children ("master", "bridge", "n8n"), which a profile of that name
// must not share: those become "profiles/<slug>".
std::string profile_gateway_name(std::string_view slug);

// Replies (keys in the object): held {"error": "hermes_update", "held", "ok": false, "slug",
// "started": false}; dismissing {"error": "dismissing", "ok": false, "slug", "started": false};
// already {"already", "api_server_port", "gateway_api_url", "gateway_online": true, "ok": true,
// "started": false}; busy {"api_server_port", "busy", "gateway_api_url", "gateway_online",
// "ok": true, "slug", "started": false}; launched {"api_server_port", "cmd_path", "error": null or
// "gateway_timeout", "gateway_api_url", "gateway_online", "ok", "pid", "started": true,
// "startup_vbs"}. Errors: "invalid profile" for a slug that cannot name a folder or holds a
// control character, "找不到 hermes-agent venv python", files that cannot be written, a failed
// launch. A waited start that times out stops tracking the gateway, which keeps running.
Result<json> start_profile_gateway(RuntimeState& state, platform::CredentialStore& store,
                                   const fs::path& home, const fs::path& profile,
                                   const std::string& slug, bool wait);

// The interface command: restarts one profile's gateway and waits for it. {"error": "invalid
// profile"}, {"error": "dismissing"} and {"error": "找不到 profiles/<slug>"} (each with "ok"
// false) come before any process is touched; otherwise the profile's own gateway processes are
// ended and start_profile_gateway (waiting) replies, under the folder's own letter case.
Result<json> ensure_profile_gateway(RuntimeState& state, platform::CredentialStore& store,
                                    const std::string& slug);

// Starts, without waiting, the gateway of every profile folder of the runtime home that has a
// SOUL.md or config.yaml and whose gateway is not answering, starting, freshly launched or
// alive. Never the master's names, hidden folders or profiles being dismissed. Reports nothing.
void revive_profile_gateways(RuntimeState& state, platform::CredentialStore& store);

}  // namespace qv::gateways
