#pragma once
// A private home for the profiles tests: the runtime home where the program finds it with no
// stored path, skill folders, the bundled card document the program carries, and helpers that
// write skills and the settings' current agent.

#include <filesystem>
#include <string>

#include "core/json_io.h"
#include "runtime/profiles/profiles.h"
#include "support/temp_home.h"

namespace qv::test {

class ProfileHome : public TempHome {
  protected:
    fs::path home() const { return local_dir() / "hermes"; }
    fs::path runtime_skills() const { return home() / "hermes-agent" / "skills"; }
    fs::path master_skills() const { return home() / "skills"; }
    fs::path profile(const std::string& slug) const { return home() / "profiles" / slug; }
    fs::path display_file() const { return data_dir() / "skill_display.json"; }
    fs::path outside() const { return root() / "outside"; }  // a folder no skill folder holds

    // A skill folder with a SKILL.md holding `text`.
    static void skill(const fs::path& root, const std::string& id, const std::string& text = "x") {
        write(root / id / "SKILL.md", text);
    }
    static std::string named(const std::string& name, const std::string& description = "") {
        return "---\nname: " + name + "\ndescription: " + description + "\n---\nbody\n";
    }
    void set_current_agent(const std::string& folder) {
        write(data_dir() / "settings.json", json{{"agent", {{"folder", folder}}}}.dump());
    }

    // The bundled ids as the program knows them, from the interface's card file.
    static const profiles::BundledSkillIds& bundled() {
        static const profiles::BundledSkillIds ids([] {
            return std::optional<std::string>(
                read(fs::path(QV_SOURCE_DIR) / "ui/public/data/hermes_bundled_skill_cards.json"));
        });
        return ids;
    }
};

}  // namespace qv::test
