/*
 * Finds installed packs on disk and describes them as JSON. Both loaders normalise the id, build
 * the pack's folder from it, look for the content below `current` and take the version from
 * meta.json. A skin is answered with the document found; a character with three lists of frame
 * files, each taken from the manifest when it names usable ones and from a folder listing
 * otherwise. Nothing is written here.
 */
#include <algorithm>

#include "cloud/packs.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/pack_id.h"

namespace qv::cloud {

namespace {

json refusal(std::string_view code) {
    return json{{"ok", false}, {"error", code}};
}

// The version is optional: a missing or damaged meta.json, or a version that is not a string,
// gives an empty text and does not stop the load.
std::string meta_version(const fs::path& pack) {
    auto meta = read_json_file(pack / "meta.json");
    if (!meta || !meta->is_object()) return "";
    auto it = meta->find("version");
    return it != meta->end() && it->is_string() ? it->get<std::string>() : "";
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The names are alternatives in order of preference, and the first with at least one usable frame
// wins. If "idle_breathing" lists only files that are gone and "idle" lists one that exists, the
// result is that one. Frames keep the manifest's order, and unusable references are dropped.
std::vector<std::string> manifest_clip_frames(const fs::path& frames, const json& clips,
                                              std::initializer_list<std::string_view> names) {
    if (!clips.is_object()) return {};
    for (auto name : names) {
        auto it = clips.find(std::string(name));
        if (it == clips.end() || !it->is_array()) continue;
        std::vector<std::string> found;
        for (const auto& ref : *it) {
            if (!ref.is_string()) continue;
            if (auto path = resolve_frame_path(frames, ref.get<std::string>())) {
                found.push_back(std::move(*path));
            }
        }
        if (!found.empty()) return found;
    }
    return {};
}

// The fallback when the manifest gives nothing: a folder named after the clip, directly under the
// frames folder. A folder without a .png or .webp file passes the turn to the next name.
std::vector<std::string> list_clip_frames(const fs::path& frames,
                                          std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        fs::path folder = frames / std::string(name);
        if (!is_folder(folder)) continue;
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::string ext = ascii_lower(entry.path().extension().string());
            if ((ext == ".png" || ext == ".webp") && is_file(entry.path())) {
                found.push_back(path_text(entry.path()));
            }
        }
        // Directory order is unspecified, so the file names set the playing order. They compare as
        // text, "10.png" before "2.png", so frame numbers need leading zeros.
        std::sort(found.begin(), found.end());
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened counts as one without the file, which is how a pack that was
    // never installed ends as "not_installed".
    if (ec) return std::nullopt;
    for (const auto& entry : it) {
        std::error_code entry_ec;
        // is_regular_file follows links, so a link to a file of this name does match. With several
        // matches in the tree, the directory order decides which is returned.
        if (entry.path().filename().string() == name && entry.is_regular_file(entry_ec)) {
            return entry.path();
        }
        // Folders reached through links are not entered: a link could loop or lead away.
        if (entry.is_directory(entry_ec) && !entry.is_symlink(entry_ec)) {
            if (auto found = find_file_recursive(entry.path(), name)) return found;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolve_frame_path(const fs::path& frames, std::string_view reference) {
    if (reference.empty()) return std::nullopt;
    std::string ref(reference);
    // Done before the checks, so that a leading backslash is caught as an absolute path. A
    // reference such as "walk\01.png" becomes "walk/01.png".
    std::replace(ref.begin(), ref.end(), '\\', '/');
    bool drive = ref.size() >= 2 && ref[1] == ':' &&
                 ((ref[0] >= 'A' && ref[0] <= 'Z') || (ref[0] >= 'a' && ref[0] <= 'z'));
    // The reference has to stay below the frames folder. Two dots are refused wherever they stand,
    // so a file named "a..b.png" cannot be used either.
    if (ref.find("..") != std::string::npos || ref.front() == '/' || drive) return std::nullopt;
    if (!is_file(frames / ref)) return std::nullopt;
    return path_text(frames) + "/" + ref;
}

Result<json> load_installed_skin(std::string_view skin_id) {
    auto id = normalize_pack_id(skin_id);
    if (!id) return refusal("invalid_skin_id");
    const fs::path pack = app_data_dir() / "skins" / *id;
    std::string version = meta_version(pack);
    auto found = find_file_recursive(pack / "current", "current.json");
    // The whole tree is searched for current.json first, so a manifest.json counts only when there
    // is none. A skin downloaded as bare JSON is stored under the first name.
    if (!found) found = find_file_recursive(pack / "current", "manifest.json");
    if (!found) return refusal("not_installed");
    auto doc = read_json_file(*found);
    // A document that exists but cannot be read is an error, unlike a missing one, which is a
    // refusal.
    if (!doc) return make_error(doc.error());
    return json{{"ok", true},
                {"version", version},
                {"dir", path_text(found->parent_path())},
                {"skin", std::move(*doc)}};
}

json load_character_pack(std::string_view character_id) {
    auto id = normalize_pack_id(character_id);
    if (!id) return refusal("invalid_character_id");
    const fs::path pack = app_data_dir() / "characters" / *id;
    const fs::path current = pack / "current";
    if (!is_folder(current)) return refusal("not_installed");
    std::string version = meta_version(pack);
    json manifest = json::object();
    fs::path frames = current;
    if (auto found = find_file_recursive(current, "manifest.json")) {
        manifest = read_json_value(*found);
        // References and clip folders are relative to the manifest, which may lie deeper in the
        // pack; without one, `current` itself is the base.
        frames = found->parent_path();
    }
    // Without a "clips" member this is null, which manifest_clip_frames answers with an empty
    // list, so the folders are tried.
    json clips = manifest.is_object() && manifest.contains("clips") ? manifest["clips"] : json();
    // The choice is made for each clip on its own: the idle frames can come from the manifest and
    // a walk from its folder.
    auto frames_of = [&](std::initializer_list<std::string_view> names) {
        auto listed = manifest_clip_frames(frames, clips, names);
        return listed.empty() ? list_clip_frames(frames, names) : listed;
    };
    auto idle = frames_of({"idle_breathing", "idle"});
    auto east = frames_of({"walk_east"});
    auto west = frames_of({"walk_west"});
    // All three clips are required. Idle frames found under the name "idle" are still returned as
    // "idle_breathing", so the reader has one key to look for.
    if (idle.empty() || east.empty() || west.empty()) return refusal("incomplete_clips");
    return json{{"ok", true},
                {"version", version},
                {"dir", path_text(frames)},
                {"clips", {{"idle_breathing", idle}, {"walk_east", east}, {"walk_west", west}}}};
}

}  // namespace qv::cloud
