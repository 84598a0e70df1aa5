/*
 * Binds command names to the functions that read and write the agents' persona, memory, metrics
 * and skills. A body unpacks its arguments by name, passes them on and returns the called
 * function's result or error unchanged. The bodies that must tell bundled skills from others share
 * one BundledSkillIds object, so they all work from the same card document.
 */
#include "runtime/profiles/profile_commands.h"

#include <memory>

#include "documents/runtime_home.h"
#include "runtime/profiles/agent_files.h"
#include "runtime/profiles/skill_commands.h"
#include "runtime/profiles/skill_display.h"

namespace qv::profiles {

using json = nlohmann::json;

void register_profile_commands(CommandBodies& bodies, BundledSkillIds::Loader load_bundled_cards) {
    // Shared ownership keeps this object alive inside the stored lambdas after the function has
    // returned; capturing a local by reference would dangle by the time a command runs.
    auto bundled = std::make_shared<const BundledSkillIds>(std::move(load_bundled_cards));

    bodies.add("read_soul_file", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return json(read_soul_file());
    });
    bodies.add("write_soul_file", [](CommandContext& ctx, const BoundArgs& a) -> Result<json> {
        return write_soul_file(ctx.confirmer, a.text("text"));
    });
    bodies.add("read_memory_file", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return json(read_memory_file());
    });
    bodies.add("profile_metrics",
               [](CommandContext&, const BoundArgs&) -> Result<json> { return profile_metrics(); });

    // An absent agentId is passed on as an empty optional, so the choice of agent is left to the
    // called function.
    bodies.add("list_all_skills", [bundled](CommandContext&, const BoundArgs& a) -> Result<json> {
        return list_all_skills(a.opt_text("agentId"), *bundled);
    });
    bodies.add("list_user_skills", [bundled](CommandContext&, const BoundArgs& a) -> Result<json> {
        return list_user_skills(a.opt_text("agentId"), *bundled);
    });
    bodies.add("read_skill_markdown", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return read_skill_markdown(a.text("skillId"), a.opt_text("agentId"));
    });
    bodies.add("delete_user_skill", [bundled](CommandContext&, const BoundArgs& a) -> Result<json> {
        return delete_user_skill(a.text("skillId"), a.opt_text("agentId"), *bundled);
    });

    bodies.add("load_skill_display", [](CommandContext&, const BoundArgs&) -> Result<json> {
        return load_skill_display();
    });
    bodies.add(
        "persist_skill_card", [bundled](CommandContext&, const BoundArgs& a) -> Result<json> {
            // The home is looked up on each call, not once at registration, and an absent
            // "replace" counts as false.
            return persist_skill_card(
                hermes_home(), *bundled,
                SkillCardRequest{a.text("skillId"), a.text("title"), a.text("content"),
                                 a.opt_text("locale"), a.opt_bool("replace").value_or(false)});
        });
    bodies.add("persist_skill_shortcut", [](CommandContext&, const BoundArgs& a) -> Result<json> {
        return persist_skill_shortcut(a.text("skillId"), a.text("shortcut"));
    });
}

}  // namespace qv::profiles
