/*
 * Keeps credentials in a map inside the process, with one mutex that each method takes for its
 * whole body, so calls may come from several threads. Reading and listing fail with the text given
 * to fail_reads(), writing and removing with the one given to fail_writes(), until the same setter
 * is called again with none. The comment and size queries ignore both settings.
 */
#include "platform/credential_store.h"

namespace qv::platform {

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (read_error_) return make_error(*read_error_);
    auto it = entries_.find(target);
    // An unknown target is a success that holds no value, so a caller can tell it from a failed
    // read.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.blob);
}

Status MemoryCredentialStore::write(const std::string& target, const std::string& blob,
                                    const std::string& comment) {
    std::lock_guard lock(mutex_);
    if (write_error_) return make_error(*write_error_);
    // Writing to a target that exists replaces both its blob and its comment.
    entries_[target] = Entry{blob, comment};
    return {};
}

Status MemoryCredentialStore::remove(const std::string& target) {
    std::lock_guard lock(mutex_);
    if (write_error_) return make_error(*write_error_);
    // Erasing an absent target changes nothing and still counts as success.
    entries_.erase(target);
    return {};
}

Result<std::vector<StoredCredential>> MemoryCredentialStore::list() {
    std::lock_guard lock(mutex_);
    if (read_error_) return make_error(*read_error_);
    std::vector<StoredCredential> out;
    for (const auto& [target, entry] : entries_) out.push_back({target, entry.blob});
    return out;
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(error);
}

std::optional<std::string> MemoryCredentialStore::comment(const std::string& target) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target);
    if (it == entries_.end()) return std::nullopt;
    return it->second.comment;
}

std::size_t MemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace qv::platform
