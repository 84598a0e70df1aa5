#pragma once
// The chat's reasoning switch and effort, kept as "reasoning_effort" in the "agent" section of
// the master's config.yaml, where the runtime and plain chats find it.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::llm {

// The interface's four levels: "high" and "low" stay, "max", "xhigh" and "ultra" are "xhigh",
// anything else (exact, case-sensitive, untrimmed) is "medium".
std::string normalize_reasoning_effort(std::string_view word);

// {"ok": true, "thinking", "effort"} from the home's config.yaml; reasoning on at "medium" when
// nothing (readable) is stored.
nlohmann::json get_chat_reasoning(const std::filesystem::path& home);

// Stores the switch and effort ("false", or the effort word single-quoted) and replies as above.
// {"ok": false, "error": "Hermes 尚未安裝"} without a config.yaml; an error when the file cannot
// be read (or is not UTF-8, which is never rewritten) or written.
Result<nlohmann::json> set_chat_reasoning(const std::filesystem::path& home, bool thinking,
                                          std::string_view effort);

}  // namespace qv::llm
