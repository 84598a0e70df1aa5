/*
 * Sorts the processes that an earlier run left behind into state.children, keyed by name, or into
 * state.let_go when a live process already holds that name.
 */
#include "runtime/gateways/left_children.h"

#include "documents/app_data.h"
#include "platform/child_marks.h"

namespace qv::gateways {

std::vector<std::string> adopt_left_children(RuntimeState& state) {
    std::vector<std::string> adopted;
    for (const auto& left : platform::left_children(app_data_dir())) {
        const bool taken =
            state.children
                .with([&](auto& map) {
                    auto found = map.find(left.name);
                    if (found != map.end() && platform::is_process_alive(found->second)) {
                        return false;
                    }
                    // An entry whose process has ended is overwritten here, so a dead handle does
                    // not block the adoption.
                    map[left.name] = left.handle;
                    return true;
                })
                .value_or(false);
        if (!taken) {
            state.let_go.with([&](auto& list) { list.push_back(left.handle); });
        }
        // Processes put on let_go are listed too.
        adopted.push_back(left.name + ":" + std::to_string(left.handle.pid));
    }
    return adopted;
}

}  // namespace qv::gateways
