#pragma once
// The runtime's kanban board through its command line ("kanban" sub-commands), and the text of
// files kept in the home's "kanban" folder.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.h"

namespace qv::hermes {

using json = nlohmann::json;

inline constexpr std::size_t kKanbanReadLimit = 400000;

// Records made from the runtime's arrays; elements of another kind are skipped.
json kanban_comment_objects(const json& comments);  // {author, body, created_at}
json kanban_run_objects(const json& runs);  // {error, id, outcome, profile, status, summary}
json kanban_attachment_objects(const json& artifacts);  // {filename, stored_path}

// The reply of "show" from the outputs of the show and attachments runs (each already parsed;
// none when it printed no JSON; the attachments none too when that run failed).
json kanban_show_reply(const std::optional<json>& show, const std::optional<json>& attachments);

// {code, ok, stderr, stdout}, or "Hermes 尚未安裝" when the runtime is not ready.
Result<json> hermes_kanban_init(const std::filesystem::path& home);
// {items, ok} or {code, error, items: [], ok: false}.
Result<json> hermes_kanban_list(const std::filesystem::path& home);
// The show reply, or {code, error, ok: false}; "empty task id", "invalid task id".
Result<json> hermes_kanban_show(const std::filesystem::path& home, const std::string& task_id);
// {ok, task} or {code, error, ok: false}; "empty title", "invalid title".
Result<json> hermes_kanban_create(const std::filesystem::path& home, const std::string& title,
                                  const std::optional<std::string>& body);
// {name, ok, text} for a regular file inside <home>/kanban of at most 400000 bytes;
// "path not allowed" (outside the folder, missing, not a regular file) or "too large".
Result<json> hermes_kanban_read_text(const std::filesystem::path& home, const std::string& path);

}  // namespace qv::hermes
