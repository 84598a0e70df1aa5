#pragma once
// What a command body is given besides its arguments: the shared records and the services of
// the platform it may use. Tests build one with fakes.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/shared_state.h"
#include "core/deployment.h"

namespace qv {

namespace platform {
class CredentialStore;
class Confirmer;
}  // namespace platform

// Sends a named event with a JSON payload to the page.
using EventSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct CommandContext {
    AppState* app_state = nullptr;
    RuntimeState* runtime = nullptr;
    EventSink emit = [](const std::string&, const nlohmann::json&) {};
    platform::CredentialStore* credentials = nullptr;  // the user's credential store
    platform::Confirmer* confirmer = nullptr;          // asks before sensitive actions; none = No
    const DeploymentRecord* deployment = nullptr;      // the hosts this build may talk to
    // Hides the windows and asks the program to end with code 0 (the self-updater's hand-over).
    std::function<void()> exit_app = [] {};
};

}  // namespace qv
