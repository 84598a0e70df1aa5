/*
 * Lets one thread stop a chat that another one runs. A ChatRegistration keeps its id and token in
 * the map while it lives, and llm_cancel_plain_chat finds the token there and fires it. One mutex
 * guards the map and one in each token guards its exchanges; a cancel locks the map first, and the
 * token's methods never lock the map.
 */
#include "runtime/llm/chat_registry.h"

#include <map>

#include "core/text_util.h"

namespace qv::llm {

namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<ChatCancelToken>, std::less<>> requests;
};

Registry& plain_chat_requests() {
    static Registry registry;
    return registry;
}

}  // namespace

void ChatCancelToken::cancel() {
    std::vector<std::shared_ptr<platform::HttpCancel>> live;
    {
        std::lock_guard lock(mu_);
        // Set under the mutex although it is atomic: otherwise a waiter that has just tested the
        // flag but does not sleep yet would miss the wake-up.
        cancelled_.store(true);
        notifier_.notify_all();
        for (const auto& weak : exchanges_) {
            if (auto exchange = weak.lock()) live.push_back(std::move(exchange));
        }
        exchanges_.clear();
    }
    // Runs after the token's lock is released, on strong references that keep the exchanges alive.
    for (const auto& exchange : live) exchange->cancel();
}

bool ChatCancelToken::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return notifier_.wait_for(lock, timeout, [this] { return cancelled_.load(); });
}

void ChatCancelToken::tie(const std::shared_ptr<platform::HttpCancel>& exchange) {
    {
        std::lock_guard lock(mu_);
        // Test and insertion share the lock with cancel(), so an exchange is either in its list or
        // sees the flag here.
        if (!cancelled_.load()) {
            std::erase_if(exchanges_, [](const auto& weak) { return weak.expired(); });
            exchanges_.push_back(exchange);
            return;
        }
    }
    exchange->cancel();
}

std::shared_ptr<ChatCancelToken> register_plain_chat_request(const std::string& request_id) {
    auto& registry = plain_chat_requests();
    std::lock_guard lock(registry.mu);
    // A new id gets a null entry, filled below.
    auto& token = registry.requests[request_id];
    if (!token) token = std::make_shared<ChatCancelToken>();
    return token;
}

void unregister_plain_chat_request(const std::string& request_id) {
    auto& registry = plain_chat_requests();
    std::lock_guard lock(registry.mu);
    registry.requests.erase(request_id);
}

nlohmann::json llm_cancel_plain_chat(std::string_view request_id) {
    const std::string id = trim_unicode(request_id);
    if (!id.empty()) {
        auto& registry = plain_chat_requests();
        std::lock_guard lock(registry.mu);
        if (auto found = registry.requests.find(id); found != registry.requests.end()) {
            found->second->cancel();
        }
    }
    return nlohmann::json{{"ok", true}};
}

ChatRegistration::ChatRegistration(std::string_view request_id) : id_(trim_unicode(request_id)) {
    if (!id_.empty()) token_ = register_plain_chat_request(id_);
}

ChatRegistration::~ChatRegistration() {
    if (token_) unregister_plain_chat_request(id_);
}

}  // namespace qv::llm
