#pragma once
// The browser tool's set-up pass: skill copies and wrapper written, the CLI found (shim written)
// or its installation started in the background.

#include <nlohmann/json.hpp>

namespace qv::hermes {

using json = nlohmann::json;

// For the runtime home in use. Replies, by outcome: not ready {"error": "Hermes 尚未安裝",
// "ok": false, "ready": false}; CLI missing {"cdp_port", "helper", "installing": true,
// "ok": true, "ready": false, "skill_written"}; shim not written {"cli", "error", "ok": false,
// "ready": false}; ready {"cdp_port", "cli", "helper", "ok": true, "ready": true, "shim",
// "skill_written"}. Never fails.
json ensure_browser_use();

}  // namespace qv::hermes
