#pragma once
// Files the user attaches to a chat are staged in "chat-attachments" under the per-user data
// folder, under a safe name of their own, before a message names them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::llm {

inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;  // 25 MiB

// The last component of a name read as a Windows path ("file" when there is none), control
// characters, "/", ":" and "\" as "_", trimmed, leading dots removed ("file" when nothing is left).
std::string safe_attachment_name(std::string_view name);

// Standard base64, strict: padding as the length needs it, nothing outside the alphabet, no
// stray bits. The decoded bytes, or why the text is not base64.
Result<std::string> decode_base64_strict(std::string_view text);

struct AttachmentSource {
    std::string name;                        // the name the user sees, or a whole path
    std::optional<std::string> source_path;  // a file on disk
    std::optional<std::string> data_b64;     // or its bytes
};

// Stages the file in `folder` (created when missing) and replies {"ok": true, "name", "path",
// "size"}, or {"ok": false, "error": "too_large" (with "max") | "missing_file" | "no_data"}. A
// staged file appears whole under a name nothing had; an error when a folder, read, decode or
// write fails. `now` names the last-resort ".bin" file.
Result<nlohmann::json> stage_chat_attachment(const std::filesystem::path& folder,
                                             const AttachmentSource& source,
                                             std::chrono::system_clock::time_point now);

}  // namespace qv::llm
