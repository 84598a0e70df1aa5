#pragma once
// The user's credential store as the program sees it: generic credentials, each a target name
// with an opaque blob and a comment. What a target or a blob means is the caller's business; the
// store only keeps them. Two implementations: the Secret Service of the desktop session (the
// program's store) and an in-memory store for tests, which can be told to fail. A store that
// cannot be asked (no keyring, or a locked one that does not answer) is an error, never the
// same as an empty store.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace qv::platform {

class SecretService;

struct StoredCredential {
    std::string target;
    std::string blob;
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // The blob of the credential with exactly this target; none when there is none.
    virtual Result<std::optional<std::string>> read(const std::string& target) = 0;
    // Creates the credential or replaces the one with the same target. On failure the previous
    // credential, if any, is unchanged and the error names the cause.
    virtual Status write(const std::string& target, const std::string& blob,
                         const std::string& comment) = 0;
    // Removes the credential if there is one; removing nothing is no error.
    virtual Status remove(const std::string& target) = 0;
    // Every credential of this program, in no particular order.
    virtual Result<std::vector<StoredCredential>> list() = 0;
};

// Items carry the attributes "target" and "app" ("Quorvinelda"), the comment as label and the
// blob as the secret's bytes.
std::unique_ptr<CredentialStore> make_secret_service_credential_store(SecretService& service);

// A store that lives in memory, for tests and for building without a desktop session.
class MemoryCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read(const std::string& target) override;
    Status write(const std::string& target, const std::string& blob,
                 const std::string& comment) override;
    Status remove(const std::string& target) override;
    Result<std::vector<StoredCredential>> list() override;

    // While set, every write and removal fails with this text and changes nothing.
    void fail_writes(std::optional<std::string> error);
    // While set, every read and listing fails with this text.
    void fail_reads(std::optional<std::string> error);
    // The comment stored with a target, for checking what was written.
    std::optional<std::string> comment(const std::string& target) const;
    std::size_t size() const;

  private:
    struct Entry {
        std::string blob;
        std::string comment;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::optional<std::string> write_error_;
    std::optional<std::string> read_error_;
};

}  // namespace qv::platform
