#pragma once
// The persona and memory files of the agents and the raw material of the agent review: the
// master's SOUL.md (read as stored; replaced only after the user's Yes), the current agent's
// memory, and one reply gathering the current agent's persona, memory, notes and skills, the
// master configuration, the plug-in folders and the size of the chat history.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::platform {
class Confirmer;
}

namespace qv::profiles {

// The runtime home's SOUL.md as stored (byte-order mark kept); empty when unreadable.
std::string read_soul_file();
// After a Yes to "soul": SOUL.md in the runtime home replaced by `text`, {"ok", "path"}; a No
// answers {"ok": false, "error": "cancelled"}. The runtime home must exist: no folder is made.
Result<nlohmann::json> write_soul_file(platform::Confirmer* confirmer, std::string_view text);

// The current agent's file at `relative`, else the runtime home's when the agent has no such
// regular file; leading byte-order marks removed; empty when unreadable.
std::string read_current_agent_file(std::string_view relative);
// memories/MEMORY.md, or MEMORY.md when that text is blank.
std::string read_memory_file();

// {ok, display_name, soul, memory, user_md, skills: [{id, text, bundled}], config_yaml,
//  plugin_dirs, ops_messages, ops_sessions, ops_tasks, formula_version, quality_pass}
nlohmann::json profile_metrics();

}  // namespace qv::profiles
