#pragma once
// Where a new profile is built before it joins the roster, and where a dismissed one goes before
// it is deleted: ".profiles-staging" beside the runtime home's "profiles" folder (on the same
// file system, so one rename moves a whole profile in or out). The roster, the revival of the
// gateways and the runtime never look there, so an agent is listed whole or not at all whatever
// moment a crash or a kill hits. Each change has a folder of its own there, named after the run
// that made it, holding the profile as "profile" and kept until the change is done; the next
// start finishes or undoes what runs that have ended left there.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::profiles {

namespace fs = std::filesystem;

enum class StagedKind { New, Gone };

// The staging folder beside <home>/profiles (beside the folder a link named "profiles" leads to).
fs::path profile_staging_dir(const fs::path& home);

// A fresh, empty folder in staging for a change to the agent `name`, owned by this run.
Result<fs::path> make_staging(const fs::path& home, StagedKind kind, std::string_view name);
// Where the profile lies in that folder.
inline fs::path staged_profile(const fs::path& staging) {
    return staging / "profile";
}

// Moves `from` to `to` in one step, never over something that is there already (then fails with
// "exists").
Status move_into_place(const fs::path& from, const fs::path& to);

// Finishes or undoes what runs that have ended left in staging: the folder goes (a profile being
// built, or what was left of one being deleted, with the agent's data folder of a dismissal).
// Where the agent's profile folder is then gone, its registry entries go too, and the master
// becomes the current agent if it was that agent, as a finished dismissal leaves them. Returns
// the staging folders removed.
std::vector<fs::path> remove_unfinished_profiles(const fs::path& home);

}  // namespace qv::profiles
