#pragma once
// The user's log-in start-up script, "start_all_hidden.sh" in the autostart folder. The program
// never creates it and never adds to it; before a profile's gateway starts (and when an agent is
// dismissed) it takes out the lines that would start that profile's launcher at the next log-in.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv::gateways {

inline constexpr std::string_view kStartupScriptName = "start_all_hidden.sh";

// Removes every line that is not a comment and names the launcher or the profile's folder: the
// launcher's full path, its file name "Hermes_Gateway_<slug>.sh", or "profiles/<slug>" (also with
// a backslash), each only as a whole name (a longer name that begins the same way does not count).
// Outcomes: {"error", "ok": false} without an autostart folder; {"ok": true, "path", "skipped":
// true} without the file or when no line goes; {"error", "ok": false, "path"} when the file is not
// UTF-8 text (then it is never written) or cannot be written; {"ok": true, "path", "removed"} after
// the write. Line ends become "\n" when the file is rewritten.
nlohmann::json remove_profile_from_startup_vbs(std::string_view launcher_path,
                                               std::string_view slug);

// The edit itself: the kept text and the number of lines removed.
std::pair<std::string, int> startup_text_without(std::string_view text,
                                                 std::string_view launcher_path,
                                                 std::string_view slug);

}  // namespace qv::gateways
