#include "lib/capabilities.h"

#include "lib/command_spec.h"

namespace qv {

CommandAuthority CommandAuthority::build() {
    CommandAuthority authority;
    for (const auto& spec : command_table()) authority.allowed_.emplace(spec.name);
    return authority;
}

bool CommandAuthority::allows(std::string_view full_name, const CallOrigin& origin) const {
    // Every grant is local to the window "main": no other window or origin may call anything.
    if (!origin.local || origin.window_label != "main") return false;
    return allowed_.find(full_name) != allowed_.end();
}

std::string acl_refusal(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

}  // namespace qv
