/*
 * Starts and cancels browser flows that end in a request to a loopback port. Both starts follow
 * one order: cancel the previous flow, draw fresh random values, record them in AppState, then
 * start a listener holding the same state value. The caller gets back only an address to open; the
 * flow's outcome arrives later through the event sink. The pending login and the listener's handle
 * sit in separate AppState slots, and cancelling empties both.
 */
#include "cloud/browser_login.h"

#include <openssl/rand.h>

#include "cloud/digest.h"

namespace qv::cloud {

namespace {

// Starts the listener and keeps its handle; an earlier handle still stored is let go without
// stopping its listener (the start has already cancelled the one it knew of).
void store_callback_task(AppState& app, CallbackFlow flow, const CallbackEventSink& emit,
                         const ListenerOptions& options) {
    // A port that cannot be bound is reported through emit as "oauth-error", not here, so the
    // start functions still return ok in that case.
    auto listener = CallbackListener::start(std::move(flow), emit, options);
    app.callback_task.with([&listener](std::optional<TaskHandle>& slot) {
        // The closure shares ownership of the listener, so abort stays callable for as long as the
        // handle exists.
        slot = TaskHandle{[listener] { listener->abort(); }};
    });
}

std::string loopback_url(std::string_view path, std::string_view state) {
    return "http://127.0.0.1:" + std::to_string(kBrowserCallbackPort) + std::string(path) +
           "?state=" + percent_encode(state);
}

}  // namespace

std::string random_urlsafe_token(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        // No random source: a sign-in cannot be made safe, so it gets a token that can never
        // match a state the browser sends back.
        return {};
    }
    return base64url(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    return base64url(sha256_bytes(verifier));
}

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            // The unsigned copy matters: a negative char would index outside the digits. Byte 0xE9
            // gives digits[14] and digits[9], so "%E9".
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string google_authorize_url(std::string_view supabase_url, std::string_view state,
                                 std::string_view challenge) {
    std::string_view base = supabase_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    // The callback address is encoded as a whole, so its own "?state=" becomes "%3Fstate%3D" and
    // stays inside redirect_to.
    return std::string(base) + "/auth/v1/authorize?provider=google&redirect_to=" +
           percent_encode(loopback_url("/auth/callback", state)) +
           "&code_challenge=" + percent_encode(challenge) + "&code_challenge_method=S256";
}

Result<json> start_google_login(AppState& app, const CallbackEventSink& emit,
                                std::string_view supabase_url, const ListenerOptions& options) {
    cancel_browser_callback(app);
    std::string verifier = random_urlsafe_token(48);
    std::string state = random_urlsafe_token(32);
    if (verifier.empty() || state.empty()) return make_error("no random source for the sign-in");
    // Only the challenge enters the address; the verifier stays in the pending login and the
    // listener's flow.
    std::string url = google_authorize_url(supabase_url, state, pkce_challenge(verifier));
    PendingBrowserLogin login{verifier, state, "google"};
    // Recorded before the listener starts, so no callback can arrive ahead of it; if this fails,
    // no listener is started.
    if (!app.pending_login.with([&login](auto& slot) { slot = login; })) {
        return make_error(std::string(kPoisonedLock));
    }
    store_callback_task(app, CallbackFlow{"google", state, verifier}, emit, options);
    return json{{"ok", true}, {"authorize_url", url}};
}

Result<json> start_composio_callback(AppState& app, const CallbackEventSink& emit,
                                     const ListenerOptions& options) {
    cancel_browser_callback(app);
    // The callback carries a state of its own, so that only the browser this flow sent can
    // end the wait.
    std::string state = random_urlsafe_token(32);
    if (state.empty()) return make_error("no random source for the callback");
    // This flow has no PKCE exchange, so its verifier is empty.
    PendingBrowserLogin login{"", state, "composio"};
    if (!app.pending_login.with([&login](auto& slot) { slot = login; })) {
        return make_error(std::string(kPoisonedLock));
    }
    store_callback_task(app, CallbackFlow{"composio", state, ""}, emit, options);
    return json{{"ok", true}, {"callback_url", loopback_url("/composio/callback", state)}};
}

void cancel_browser_callback(AppState& app) {
    app.pending_login.with([](auto& slot) { slot.reset(); });
    std::optional<TaskHandle> handle;
    app.callback_task.with([&handle](auto& slot) { handle = std::exchange(slot, std::nullopt); });
    // Called after the slot is released, because abort can wait up to five seconds for the
    // listener to end.
    if (handle && handle->abort) handle->abort();
}

}  // namespace qv::cloud
