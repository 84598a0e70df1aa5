#pragma once
// Hiring a new agent: from a display name, a persona and optional model settings, the slug, the
// runtime profile folder with its files, the provider key (in the credential store only), the
// app-data agent folder, the profile's gateway started and waited for, and the registry entry.
// The steps are told to the page as "onboard-progress" events while they happen.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "core/deployment.h"
#include "core/result.h"

namespace qv::profiles {

using json = nlohmann::json;

inline constexpr const char* kOnboardProgressEvent = "onboard-progress";

struct OnboardRequest {
    std::string name;
    std::string soul;
    std::optional<std::string> provider = {};
    std::optional<std::string> model = {};
    std::optional<std::string> api_key = {};
    std::optional<double> temperature = {};
    std::optional<std::string> template_id = {};
};

struct OnboardServices {
    RuntimeState& state;
    platform::CredentialStore& store;
    const DeploymentRecord& record;
    EventSink emit;
};

// The slug of a trimmed name: ASCII letters lower-cased, digits, '-' and '_' kept, blanks as '_',
// characters from U+4E00 up kept, the rest dropped, '_' trimmed; failing that, the lower-cased
// name with every non-ASCII-alphanumeric as '-', '-' trimmed. May be empty.
std::string slug_from_name(std::string_view trimmed_name);
std::string alnum_or_dash(std::string_view text);
// The "gateway" value of a start that ended in an error text.
json onboard_failure_result(const std::string& error);

// The reply (ok true, also when the gateway did not come online) or a refusal {error, ok: false};
// an error text when a file of the new agent cannot be written, after which everything this call
// created is removed again.
Result<json> onboard_teammate(const OnboardServices& services, const OnboardRequest& request);

void register_onboarding_commands(CommandBodies& bodies);

}  // namespace qv::profiles
