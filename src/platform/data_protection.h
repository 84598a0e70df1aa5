#pragma once
// Per-user protection of data at rest: AES-256-GCM under a random key that lives in the user's
// Secret Service, never on disk. Protected data starts with a versioned header, so data written
// before protection existed (plain text) is told apart and can still be read.
//
// Layout: "QVDP" | version 0x01 | 12-byte nonce | ciphertext | 16-byte tag. The five header
// bytes are authenticated with the ciphertext.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/secret_service.h"

namespace qv::platform {

class DataProtection {
  public:
    explicit DataProtection(SecretService& secrets) : secrets_(secrets) {}

    // Encrypts under the user's key, creating and storing the key on first use. Fails (and
    // produces nothing) when the Secret Service cannot be reached.
    Result<std::string> protect(std::string_view plain);
    // Decrypts data that protect() produced; none when the header, the key or the tag does not
    // match (wrong user, other key, damaged or altered data). Fails only when the Secret Service
    // cannot be asked for the key: then nothing is known about the data.
    Result<std::optional<std::string>> unprotect(std::string_view data);

    // True when the data carries the protection header (of any version).
    static bool is_protected(std::string_view data);

  private:
    // The stored key; none when there is none or it is damaged.
    Result<std::optional<std::string>> existing_key();
    Result<std::string> key_for_writing();

    SecretService& secrets_;
};

}  // namespace qv::platform
