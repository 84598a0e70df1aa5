#pragma once
// The sign-in listener on 127.0.0.1:39147: bound when started, then served on a thread of its
// own until the browser's own callback arrives (the right state), ten minutes pass or it is
// aborted. Requests for other paths or with another state are answered and do not end it.
//
// It holds at most kMostCallbackConnections connections at a time: one more takes the place of
// the oldest that has not sent its request line yet (or is closed at once when every one is
// being answered), so idle connections can neither use up the process's descriptors nor keep the
// browser out. An accept that fails for want of descriptors first gives up the oldest such
// connection, else tries again shortly; one that fails for a network error on the new
// connection goes on at once; any other failure (the listening socket itself) ends the listener
// with `oauth-error`, so the page does not wait for a callback that can no longer come.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/callback_request.h"

namespace qv::cloud {

using CallbackEventSink = std::function<void(const std::string& name, const nlohmann::json&)>;

inline constexpr std::size_t kMostCallbackConnections = 8;

struct ListenerOptions {
    std::uint16_t port = kBrowserCallbackPort;
    std::chrono::milliseconds lifetime = std::chrono::minutes(10);
    std::chrono::milliseconds per_connection = std::chrono::seconds(5);
};

class CallbackListener {
  public:
    // Binds the port (a failure is sent as `oauth-error` and the listener is ended at once),
    // then serves on its own thread.
    static std::shared_ptr<CallbackListener> start(CallbackFlow flow, CallbackEventSink emit,
                                                   ListenerOptions options = {});
    ~CallbackListener();

    // Stops serving, sends nothing more, and returns once the port is released (bounded).
    void abort();
    // Waits until the listener has ended; true when it has.
    bool wait(std::chrono::milliseconds deadline);

    struct State;

  private:
    explicit CallbackListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Waits until every listener of the process has ended (a test driver's last step).
bool wait_for_callback_listeners(std::chrono::milliseconds deadline);

}  // namespace qv::cloud
