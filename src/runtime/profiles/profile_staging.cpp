/*
 * Keeps half-built and half-deleted profiles apart from the finished ones and clears up after runs
 * that ended midway. make_staging creates a folder whose name records the run, a counter, the kind
 * of change and the agent, and move_into_place renames a profile without overwriting. Later,
 * remove_unfinished_profiles parses those names back, skips folders whose run is still alive and
 * deletes the others. The folder name is the only record of the change, so its writer and its
 * parser must stay in step.
 */
#include "runtime/profiles/profile_staging.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/text_util.h"
#include "platform/process.h"
#include "runtime/profiles/agent_identity.h"
#include "runtime/profiles/dismissal.h"
#include "runtime/profiles/registry.h"

namespace qv::profiles {

namespace {

constexpr const char* kStagingName = ".profiles-staging";

// "<pid>.<start>.<n>.<kind>.<name>": the run that staged it first, the agent's folder name last
// (a folder name may hold any character but '/').
struct StagedName {
    platform::ProcessHandle run;
    bool gone = false;
    std::string name;
};

// Accepts digits only, over the whole text: "12" gives 12, while "", "-1", "12x" and a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Cuts four fields at the first four dots and takes the rest as the name, so "41.900.0.gone.a.b"
// gives process 41 started at 900, gone, and the name "a.b".
std::optional<StagedName> parse_staged_name(std::string_view text) {
    std::string_view parts[4];
    for (auto& part : parts) {
        const auto dot = text.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        part = text.substr(0, dot);
        text.remove_prefix(dot + 1);
    }
    const auto pid = number(parts[0]);
    const auto start = number(parts[1]);
    // A process id beyond 32 bits is refused here because the cast below would cut it down to the
    // id of another process.
    if (!pid || !start || *pid == 0 || *pid > 0xFFFFFFFFu || !number(parts[2]) ||
        (parts[3] != "new" && parts[3] != "gone") || text.empty()) {
        return std::nullopt;
    }
    return StagedName{
        {static_cast<std::uint32_t>(*pid), *start}, parts[3] == "gone", std::string(text)};
}

// Looks at the entry itself, not at what a link leads to, so a link with a missing target still
// counts as present.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

fs::path profile_staging_dir(const fs::path& home) {
    std::error_code ec;
    fs::path profiles = fs::weakly_canonical(home / "profiles", ec);
    if (ec || !profiles.has_parent_path()) profiles = (home / "profiles").lexically_normal();
    // A path ending in a slash has no filename, and its parent is the same folder without the
    // slash. Without this step the staging folder would land inside "profiles".
    if (!profiles.has_filename()) profiles = profiles.parent_path();
    return profiles.parent_path() / kStagingName;
}

Result<fs::path> make_staging(const fs::path& home, StagedKind kind, std::string_view name) {
    static std::atomic<unsigned> counter{0};
    const auto self = platform::process_handle(static_cast<std::uint32_t>(::getpid()));
    const fs::path staging = profile_staging_dir(home);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return make_error("cannot create " + staging.string() + ": " + ec.message());
    for (;;) {
        const fs::path folder =
            staging / (std::to_string(::getpid()) + "." + std::to_string(self ? self->start : 0) +
                       "." + std::to_string(counter++) + "." +
                       (kind == StagedKind::New ? "new" : "gone") + "." + std::string(name));
        // mkdir fails on a folder that exists, so success proves that this one is new. A taken
        // name only moves on to the next counter value.
        if (::mkdir(folder.c_str(), 0755) == 0) return folder;
        if (errno != EEXIST) {
            return make_error("cannot create " + folder.string() + ": " + std::strerror(errno));
        }
    }
}

Status move_into_place(const fs::path& from, const fs::path& to) {
    // The flag makes the test for an existing target and the move one step. A separate test would
    // leave a gap, and a plain rename can replace an empty folder.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST) return make_error("exists");
    return make_error("cannot move " + from.string() + " to " + to.string() + ": " +
                      std::strerror(errno));
}

std::vector<fs::path> remove_unfinished_profiles(const fs::path& home) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(profile_staging_dir(home), ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto staged = parse_staged_name(it->path().filename().native());
        if (!staged || platform::is_process_alive(staged->run) ||
            !is_plain_folder_name(staged->name)) {
            continue;
        }
        std::error_code gone;
        fs::remove_all(it->path(), gone);
        // A folder that could not be removed completely keeps its name, so a later start can try
        // again; the agent's entries are not touched until then.
        if (present(it->path())) continue;
        removed.push_back(it->path());
        if (find_profile_dir(home, staged->name)) continue;
        // The agent is gone: its data folder goes as the dismissal would have removed it, and
        // nothing may name it any more.
        if (auto data = find_agent_data_dir(staged->name); staged->gone && data) {
            fs::remove_all(*data, gone);
        }
        // The agent is gone: nothing may name it any more.
        const auto agents = read_registry_agents();
        // Dropping rewrites the registry even when nothing matches, so this test spares a needless
        // write.
        if (std::any_of(agents.begin(), agents.end(), [&](const nlohmann::json& e) {
                return ascii_iequals(registry_entry_id(e), staged->name);
            })) {
            (void)drop_registry_entries(staged->name);
        }
        if (ascii_iequals(settings_agent_folder(), staged->name)) {
            (void)set_settings_agent(std::string(kMasterSlug), std::nullopt);
        }
    }
    return removed;
}

}  // namespace qv::profiles
