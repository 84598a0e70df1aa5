// What a start does with the staging folder that runs which ended left behind: a profile being
// built goes, what a dismissal cut short left is finished, a running copy's work and anything
// else there is left alone.

#include "runtime/profiles/profile_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "native/profiles/profile_home.h"
#include "platform/process.h"
#include "runtime/profiles/registry.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace qv;
using namespace qv::profiles;

namespace {

class Staging : public qv::test::ProfileHome {
  protected:
    fs::path staging() const { return profile_staging_dir(home()); }
    // A staging folder named as a run that has ended would have named it.
    fs::path left_by_ended_run(const std::string& kind, const std::string& name) {
        auto run = platform::spawn_detached("true", {});
        EXPECT_TRUE(run.ok());
        for (int i = 0; i < 500 && platform::is_process_alive(*run); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        const fs::path folder =
            staging() / (std::to_string(run->pid) + "." + std::to_string(run->start) + ".0." +
                         kind + "." + name);
        fs::create_directories(folder);
        return folder;
    }
    std::vector<std::string> registry_ids() {
        std::vector<std::string> ids;
        for (const auto& e : read_registry_agents()) ids.push_back(registry_entry_id(e));
        return ids;
    }
};

}  // namespace

TEST_F(Staging, ARunThatEndedIsFinishedOrUndoneAndNothingElseIsTouched) {
    // An onboarding killed before its profile was moved into place (its entry was written).
    const fs::path building = left_by_ended_run("new", "ann");
    write(staged_profile(building) / "SOUL.md", "x");
    // An onboarding killed after the move: only the empty staging folder is left.
    const fs::path moved = left_by_ended_run("new", "cy");
    write(profile("cy") / "SOUL.md", "x");
    // A dismissal killed after its profile was deleted, and one killed during the deletion.
    const fs::path dismissed = left_by_ended_run("gone", "bo");
    write(data_dir() / "agents/bo/AGENT.md", "x");
    const fs::path deleting = left_by_ended_run("gone", "di");
    write(staged_profile(deleting) / "memories/MEMORY.md", "x");
    // This running copy's own work, and what is not ours at all.
    auto mine = make_staging(home(), StagedKind::New, "eve");
    ASSERT_TRUE(mine) << mine.error();
    write(staging() / "notes/keep", "x");
    write(agents_registry_path(), json{{"agents", json::array({{{"id", "ann"}},
                                                               {{"id", "BO"}},
                                                               {{"id", "cy"}},
                                                               {{"id", "di"}},
                                                               {{"id", "zed"}}})}}
                                      .dump());
    set_current_agent("bo");

    auto removed = remove_unfinished_profiles(home());
    std::sort(removed.begin(), removed.end());
    std::vector<fs::path> expected{building, moved, dismissed, deleting};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& gone : expected) EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(fs::exists(*mine));
    EXPECT_TRUE(fs::exists(staging() / "notes/keep"));
    EXPECT_TRUE(fs::exists(profile("cy") / "SOUL.md"));
    EXPECT_FALSE(fs::exists(data_dir() / "agents/bo"));
    EXPECT_EQ(registry_ids(), (std::vector<std::string>{"cy", "zed"}));
    EXPECT_EQ(settings_agent_folder(), std::string(kMasterSlug));

    // A registry that does not read is the user's record: it stays as it is.
    left_by_ended_run("gone", "zed");
    write(agents_registry_path(), "{broken");
    EXPECT_EQ(remove_unfinished_profiles(home()).size(), 1u);
    EXPECT_EQ(read(agents_registry_path()), "{broken");
}
