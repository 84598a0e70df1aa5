/*
 * Takes a profile's start lines out of the log-in script. A pure text edit decides which lines go,
 * and a wrapper around it locates, reads and rewrites the file. The wrapper takes the edit lock
 * before it looks for the file and holds it until it returns, so its read and write form one step
 * for others using that lock. A script from which no line goes is not written at all and keeps its
 * bytes, line ends included.
 */
#include "runtime/gateways/startup_script.h"

#include <system_error>
#include <vector>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "platform/folders.h"
#include "runtime/gateways/launchers.h"

namespace qv::gateways {

using json = nlohmann::json;

namespace {

// Bytes from 0x80 up count as name characters, so a UTF-8 letter next to a match makes it part of
// a longer name.
bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The pattern stands in the line as a whole name: no name character right before or after it.
bool names_whole(std::string_view line, std::string_view pattern) {
    // An empty pattern would be found at position 0 of an empty line and count as whole there, so
    // blank lines would be dropped.
    if (pattern.empty()) return false;
    // A rejected hit does not end the search: in "profiles/ab2 profiles/ab" the pattern
    // "profiles/ab" fails at the "2" and then matches at the second place.
    for (std::size_t at = line.find(pattern); at != std::string_view::npos;
         at = line.find(pattern, at + 1)) {
        // A path is whole only from its root: no longer path ends with it.
        const bool clean_before = at == 0 || (!name_char(line[at - 1]) &&
                                              !(pattern.front() == '/' && line[at - 1] == '/'));
        const std::size_t after = at + pattern.size();
        // The dot is a name character and the slash is not: "profiles/ab" is whole in
        // "profiles/ab/run.sh" but not in "profiles/ab.old".
        const bool clean_after = after == line.size() || !name_char(line[after]);
        if (clean_before && clean_after) return true;
    }
    return false;
}

}  // namespace

std::pair<std::string, int> startup_text_without(std::string_view text,
                                                 std::string_view launcher_path,
                                                 std::string_view slug) {
    std::vector<std::string> patterns;
    if (!launcher_path.empty()) patterns.emplace_back(launcher_path);
    if (!slug.empty()) {
        // A line may also start the profile by its folder (a runtime started with that home).
        patterns.push_back(profile_launcher_name(slug));
        patterns.push_back("profiles/" + std::string(slug));
        patterns.push_back("profiles\\" + std::string(slug));
    }

    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the "\r" of a "\r\n" pair goes; a lone "\r" stays in its line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unified += text[i];
    }
    std::string kept;
    int removed = 0;
    bool first = true;
    std::string_view rest(unified);
    for (;;) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        const std::string_view body = trim_view(line);
        // A line whose trimmed text starts with "#" stays even when it names the launcher, which
        // also keeps a "#!" first line.
        bool drop = !body.starts_with("#");
        if (drop) {
            drop = false;
            for (const auto& p : patterns) drop = drop || names_whole(line, p);
        }
        if (drop) {
            ++removed;
        } else {
            // The line end goes before every kept line but the first, so the empty piece after a
            // final "\n" restores that line end: "a\nb\n" without "b" becomes "a\n".
            if (!first) kept += '\n';
            kept += line;
            first = false;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return {kept, removed};
}

json remove_profile_from_startup_vbs(std::string_view launcher_path, std::string_view slug) {
    auto folder = platform::autostart_dir();
    if (!folder) {
        return json{{"ok", false},
                    {"error", "autostart folder unknown; cannot locate start_all_hidden.sh"}};
    }
    const fs::path path = *folder / kStartupScriptName;
    const std::string shown = path_text(path);
    std::error_code ec;
    FileEditLock edit_lock(path);
    if (!fs::exists(path, ec)) return json{{"ok", true}, {"skipped", true}, {"path", shown}};
    auto bytes = read_file_bytes(path);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return json{{"ok", false}, {"error", "無法讀取 start_all_hidden.sh"}, {"path", shown}};
    }
    auto [kept, removed] = startup_text_without(*bytes, launcher_path, slug);
    if (removed == 0) return json{{"ok", true}, {"skipped", true}, {"path", shown}};
    // The script is run at log-in: it keeps its permission bits.
    const auto mode = fs::status(path, ec).permissions();
    // The status call just above sets ec afresh, so a mode is passed on only when it was really
    // read.
    auto written = write_file_atomic(path, kept, ec ? std::nullopt : std::optional(mode));
    if (!written) {
        return json{{"ok", false}, {"error", "無法寫入 start_all_hidden.sh"}, {"path", shown}};
    }
    return json{{"ok", true}, {"path", shown}, {"removed", removed}};
}

}  // namespace qv::gateways
