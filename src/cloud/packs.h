#pragma once
// Theme ("skin") and character packs: installation from an allowed https host into the per-user
// data folder, and reading back what was installed.
//
// An install downloads the pack (at most 64 MiB), checks its digest when one is given, unpacks
// it into a fresh folder beside `current` and puts that folder in place in one step, then
// replaces pack.zip and meta.json: a failure at any point leaves the previous install whole.
// One install per pack at a time.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deployment.h"
#include "core/result.h"

namespace qv::cloud {

using json = nlohmann::json;

enum class PackKind { Skin, Character };

struct PackInstallArgs {
    std::string url;
    std::string id;
    std::string version;
    std::optional<std::string> sha256;
};

// {ok, dir, version}, a refusal {ok: false, error}, or {ok: false, error: "extract_failed",
// detail}; other failures are error texts.
Result<json> install_pack(const DeploymentRecord& record, PackKind kind,
                          const PackInstallArgs& args);

Result<json> load_installed_skin(std::string_view skin_id);
json load_character_pack(std::string_view character_id);

// The first file of that exact name in the folder tree (listing order, depth first), or none.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name);
// A frame reference below the frames folder as a path text, or none ("..", absolute, missing).
std::optional<std::string> resolve_frame_path(const std::filesystem::path& frames,
                                              std::string_view reference);

}  // namespace qv::cloud
