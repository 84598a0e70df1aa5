#pragma once
// The desktop's Secret Service (libsecret): store, look up, remove and search secrets. Every item
// carries the attributes "target" and "app"; the secret is kept as raw bytes, so binary blobs
// (such as UTF-16LE text) round-trip unchanged. Every call is synchronous for its caller, who
// waits a bounded time: the call itself runs on a thread of the service's own, so a keyring that
// never answers (for example one waiting on an unlock prompt that nobody answers) turns into the
// error kKeyringSilentText for the caller, while the abandoned call ends, or not, over there
// without holding back later calls.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::platform {

using namespace std::chrono_literals;

// Attribute name to value. Only "target" and "app" are known to the schema; other names are
// refused.
using SecretAttributes = std::map<std::string, std::string>;

struct SecretItem {
    SecretAttributes attributes;  // the item's "target" and "app"
    std::string label;
    std::string secret;  // raw bytes
};

inline constexpr std::chrono::milliseconds kSecretServiceWait = 10s;
inline constexpr std::string_view kKeyringSilentText = "the system keyring did not answer";

class SecretService {
  public:
    virtual ~SecretService() = default;

    // Creates or replaces the item whose attributes are exactly these.
    virtual Status store(const SecretAttributes& attributes, const std::string& label,
                         std::string_view secret) = 0;
    // The secret of the first item matching all the attributes; none when no item matches.
    virtual Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) = 0;
    // Removes every item matching all the attributes; removing nothing is no error.
    virtual Status remove(const SecretAttributes& attributes) = 0;
    // Every item matching all the attributes (an empty map matches every item of the schema),
    // with its secret.
    virtual Result<std::vector<SecretItem>> search(const SecretAttributes& attributes) = 0;
};

// The Secret Service of the user's D-Bus session. Errors name the failure, e.g.
// "Secret Service unavailable: ..."; a call without an answer within `wait` gives
// kKeyringSilentText. With no session bus at all, no bus is started on demand.
std::unique_ptr<SecretService> make_system_secret_service(
    std::chrono::milliseconds wait = kSecretServiceWait);

// One shared instance of the above, for code that is not handed a service.
SecretService& system_secret_service();

}  // namespace qv::platform
