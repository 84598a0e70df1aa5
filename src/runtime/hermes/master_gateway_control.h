#pragma once
// How the runtime tools reach the master agent's gateway: after a change of its MCP wiring or an
// update of the runtime it is stopped and started again. The gateway subsystem does both; the
// composition root hands its routines in here, and tests hand in fakes.

#include <filesystem>
#include <functional>

#include "commands/shared_state.h"
#include "platform/credential_store.h"

namespace qv::hermes {

// Without `start`, nothing is restarted and a running master is not stopped for a restart.
struct MasterGatewayControl {
    // Stops the tracked master gateway (not waiting for it to end).
    std::function<void(RuntimeState&)> stop;
    // Makes sure the home's API-server settings exist and starts the master gateway there. Its
    // outcome is the gateway subsystem's to report; callers here drop it.
    std::function<void(RuntimeState&, platform::CredentialStore&, const std::filesystem::path&)>
        start;
};

}  // namespace qv::hermes
