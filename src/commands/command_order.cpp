/*
 * Builds the rules that turn a call's payload into ordering keys. Each rule is a function stored
 * in a CommandOrder, which the dispatcher runs when a call arrives. Fixed rules ignore the
 * payload, while member-based ones look up one text and fall back to a preset list.
 */
#include "commands/command_order.h"

#include "core/text_util.h"

namespace qv::order {

CommandOrder on(std::initializer_list<std::string_view> keys) {
    // The keys are copied into owned strings because the initializer list's array does not outlive
    // this call, while the lambda does.
    OrderKeys fixed(keys.begin(), keys.end());
    return CommandOrder{[fixed](const nlohmann::json&) { return fixed; }, false};
}

CommandOrder documents() {
    return on({kDocuments});
}

CommandOrder at_once() {
    return CommandOrder{[](const nlohmann::json&) { return OrderKeys{}; }, false};
}

CommandOrder joining(CommandOrder order) {
    order.joins = true;
    return order;
}

CommandOrder by_member(std::string member, std::function<OrderKeys(const std::string&)> make,
                       OrderKeys absent) {
    return CommandOrder{[member = std::move(member), make = std::move(make),
                         absent = std::move(absent)](const nlohmann::json& payload) {
                            if (payload.is_object()) {
                                auto found = payload.find(member);
                                if (found != payload.end() && found->is_string()) {
                                    return make(found->get_ref<const std::string&>());
                                }
                            }
                            return absent;
                        },
                        false};
}

// With member "slug", {"slug": " Sales "} gives "gateway:sales"; {}, null or a number under "slug"
// gives "gateway:*".
CommandOrder gateway_named(std::string member) {
    return by_member(
        std::move(member), [](const std::string& name) { return OrderKeys{gateway_key(name)}; },
        OrderKeys{std::string(kAllGateways)});
}

std::string gateway_key(std::string_view agent) {
    return "gateway:" + ascii_lower(trim_unicode_view(agent));
}

}  // namespace qv::order
