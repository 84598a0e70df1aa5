#pragma once
// Chats the interface may stop: while a chat with a request id runs, the id stands in one
// process-wide registry with a shared cancel token. A cancel sets the token's flag for good,
// wakes every waiter and stops every HTTP exchange tied to the token, so a chat ends at once
// also while its peer is silent. A cancel for an id that is not registered is lost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace qv::llm {

class ChatCancelToken {
  public:
    bool cancelled() const { return cancelled_.load(); }
    // Sets the flag, wakes every waiter and cancels every tied exchange.
    void cancel();

    // Waits until the token is cancelled or the time has passed; true when cancelled. A cancel
    // between the caller's last look at the flag and this wait is not missed.
    bool wait_for(std::chrono::milliseconds timeout);

    // Ties an HTTP exchange to the token: a cancel stops it, and it is stopped at once when the
    // token is already cancelled. The token keeps it only weakly.
    void tie(const std::shared_ptr<platform::HttpCancel>& exchange);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mu_;
    std::condition_variable notifier_;
    std::vector<std::weak_ptr<platform::HttpCancel>> exchanges_;
};

// The token registered under the id, made and registered when there is none. Never replaces one.
std::shared_ptr<ChatCancelToken> register_plain_chat_request(const std::string& request_id);
void unregister_plain_chat_request(const std::string& request_id);

// The cancel command: the id is trimmed; a blank, unknown or finished id changes nothing.
// Always {"ok": true}.
nlohmann::json llm_cancel_plain_chat(std::string_view request_id);

// A request's hold on its registry entry: registers the trimmed id (when not blank) and removes
// it on every way out.
class ChatRegistration {
  public:
    explicit ChatRegistration(std::string_view request_id);
    ~ChatRegistration();
    ChatRegistration(const ChatRegistration&) = delete;
    ChatRegistration& operator=(const ChatRegistration&) = delete;

    bool registered() const { return token_ != nullptr; }
    const std::string& id() const { return id_; }  // trimmed; empty when none
    const std::shared_ptr<ChatCancelToken>& token() const { return token_; }  // null when none
    bool cancelled() const { return token_ && token_->cancelled(); }

  private:
    std::string id_;
    std::shared_ptr<ChatCancelToken> token_;
};

}  // namespace qv::llm
