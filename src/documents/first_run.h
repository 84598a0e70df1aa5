#pragma once
// Whether the first-run wizard must be shown, and the document the wizard keeps its progress in
// ("quorvinelda_setup.json"; its content belongs to the interface).

namespace qv {

// The terms-of-service version the first-run wizard asks the user to accept.
inline constexpr const char* kTosVersion = "2026-08-22";

// True when QUORVINELDA_FORCE_SETUP is exactly "1", when the setup document's "completed" is
// not the boolean true, when the runtime home has no "config.yaml" file, or when the runtime's
// interpreter is missing. Never fails.
bool needs_first_run();

}  // namespace qv
