/*
 * Keeps secrets in a map keyed by the complete attribute set, so storing, looking up and removing
 * need an exact match. Tests can plant or inspect items through the public map, and clearing the
 * flag makes those three calls fail without touching it.
 */
#pragma once
// A Secret Service that keeps its items in memory; it can be switched to answer like an
// unreachable service.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_service.h"

namespace qv::test {

class MemorySecrets : public platform::SecretService {
  public:
    bool reachable = true;
    std::map<platform::SecretAttributes, platform::SecretItem> items;

    Status store(const platform::SecretAttributes& a, const std::string& label,
                 std::string_view secret) override {
        if (!reachable) return make_error("Secret Service unavailable: test");
        // Storing under the same attributes replaces the earlier label and secret.
        items[a] = platform::SecretItem{a, label, std::string(secret)};
        return {};
    }
    Result<std::optional<std::string>> lookup(const platform::SecretAttributes& a) override {
        if (!reachable) return make_error("Secret Service unavailable: test");
        auto it = items.find(a);
        // A missing item is a success holding no value, which callers can tell from an unreachable
        // service.
        if (it == items.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second.secret};
    }
    Status remove(const platform::SecretAttributes& a) override {
        if (!reachable) return make_error("Secret Service unavailable: test");
        // Removing an absent item succeeds too.
        items.erase(a);
        return {};
    }
    Result<std::vector<platform::SecretItem>> search(const platform::SecretAttributes&) override {
        return make_error("not used");
    }
};

}  // namespace qv::test
