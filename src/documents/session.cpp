#include "documents/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "documents/app_data.h"
#include "platform/data_protection.h"

namespace qv {

std::filesystem::path session_path() {
    return app_data_file("supabase_session.json");
}

Result<json> load_session(platform::SecretService& secrets) {
    auto bytes = read_file_bytes(session_path());
    if (!bytes) return json::object();
    std::string text = std::move(bytes).value();
    if (platform::DataProtection::is_protected(text)) {
        // A keyring that cannot be asked says nothing about the session: that is reported, and
        // the document stays as it is for when the keyring answers again.
        auto plain = platform::DataProtection(secrets).unprotect(text);
        if (!plain) return make_error("cannot read the session: " + plain.error());
        if (!plain->has_value()) return json::object();
        text = std::move(**plain);
    }
    auto value = parse_json_text(text);
    return value ? std::move(value).value() : json::object();
}

Status save_session(platform::SecretService& secrets, const json& session) {
    auto text = to_pretty_json(session);
    if (!text) {
        return make_error("save_session: cannot write " + session_path().string() + ": " +
                          text.error());
    }
    auto sealed = platform::DataProtection(secrets).protect(*text);
    if (!sealed) {
        // Never fall back to writing the tokens in clear.
        return make_error("cannot save the session securely: " + sealed.error());
    }
    // The protection adds a few bytes: the sealed form must still be readable.
    if (sealed->size() > kMaxDocumentBytes) {
        return make_error("save_session: cannot write " + session_path().string() +
                          ": the document is larger than the " +
                          std::to_string(kMaxDocumentBytes >> 20) + " MiB a document may have");
    }
    return write_file_atomic(session_path(), *sealed,
                             fs::perms::owner_read | fs::perms::owner_write);
}

Status clear_session() {
    const auto path = session_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    if (::unlink(path.c_str()) != 0) {
        return make_error("cannot delete " + path.string() + ": " + std::strerror(errno));
    }
    return {};
}

}  // namespace qv
