#pragma once
// The native side of the browser flows: Google sign-in with PKCE and the tool-connection
// callback. Each start first cancels what is under way, records the new flow in AppState and
// starts the loopback listener; the interface opens the returned address itself.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cloud/callback_listener.h"
#include "commands/shared_state.h"
#include "core/result.h"

namespace qv::cloud {

using json = nlohmann::json;

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// n random bytes, base64url without padding (48 bytes: 64 characters; 32 bytes: 43).
std::string random_urlsafe_token(std::size_t n);
// The S256 challenge of a PKCE verifier (43 characters).
std::string pkce_challenge(std::string_view verifier);
// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case digits).
std::string percent_encode(std::string_view text);

// The backend's authorize address for a sign-in with this state and challenge.
std::string google_authorize_url(std::string_view supabase_url, std::string_view state,
                                 std::string_view challenge);

Result<json> start_google_login(AppState& app, const CallbackEventSink& emit,
                                std::string_view supabase_url, const ListenerOptions& options = {});
Result<json> start_composio_callback(AppState& app, const CallbackEventSink& emit,
                                     const ListenerOptions& options = {});
// Drops the sign-in under way and stops its listener (the port is free when this returns).
void cancel_browser_callback(AppState& app);

}  // namespace qv::cloud
