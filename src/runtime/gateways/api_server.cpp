/*
 * Prepares a home and a profile for the local API server: a key in the environment settings, an
 * "api_server" block in config.yaml and a fresh .env for the profile. ensure_api_server_env should
 * run before write_profile_env, which copies the home's key and leaves its line out when there is
 * none. The text work sits in functions that take and return strings, while the functions around
 * them do the locking, reading and atomic replacement.
 */
#include "runtime/gateways/api_server.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "documents/app_data.h"
#include "runtime/credentials/credentials.h"

namespace qv::gateways {

namespace {

// The profile's .env carries API_SERVER_KEY in plain text, so only the owner may read or write it.
constexpr auto kSecretFileMode = fs::perms::owner_read | fs::perms::owner_write;

constexpr std::string_view kProfileEnvHeader =
    "# Quorvinelda profile env \xE2\x80\x94 messaging tokens omitted; dedicated api_server for "
    "chat";
constexpr std::string_view kMessagingLines[] = {
    "DISCORD_BOT_TOKEN=", "WEIXIN_TOKEN=", "WECOM_BOT_ID=", "WECOM_SECRET="};

}  // namespace

Result<std::string> new_api_key() {
    std::array<std::uint64_t, 2> words{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(words.data()), sizeof words) != 1) {
        return make_error("cannot make an API key: no random bytes");
    }
    std::string key;
    for (std::uint64_t w : words) {
        char hex[17];
        // %llx drops leading zeros, so a word can print fewer than 16 digits; the resize below
        // fills the key up to the length ensure_api_server_env demands. The buffer holds 16 digits
        // and the terminator.
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(w));
        key += hex;
    }
    key.resize(kApiServerKeyLength, '0');
    return key;
}

namespace {

// The two leading spaces make the block a child of a "platforms:" header that starts its line, the
// only kind platforms_header finds.
std::string api_server_block(std::uint16_t port) {
    return "  api_server:\n    enabled: true\n    extra:\n      host: 127.0.0.1\n      port: " +
           std::to_string(port) + "\n";
}

std::size_t leading_spaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

// Where the port value of the first "api_server:" block sits: the line's start and end (without
// its line break), and the value's text. None when the block has no "port:" line.
struct PortLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t indent = 0;
    // Points into the searched text, so it must be compared before that text is edited.
    std::string_view value;
};

std::optional<PortLine> api_server_port_line(std::string_view text) {
    std::size_t pos = 0;
    std::optional<std::size_t> block_indent;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        // A CR is left out of the line's end, so replacing the line keeps a CRLF break whole.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t indent = leading_spaces(line);
        std::string_view body = line.substr(indent);
        if (!block_indent) {
            if (body.starts_with("api_server:")) block_indent = indent;
        } else if (!body.empty() && body.front() != '#') {
            // Indentation at or left of the header ends the block. Blank and comment lines are
            // passed over before this test, so an unindented comment does not end it. With "
            // api_server:" at 2, a line "      port: 8642" at 6 still belongs and gives the value
            // "8642".
            if (indent <= *block_indent) return std::nullopt;
            if (body.starts_with("port:")) {
                std::string_view value = trim_view(body.substr(5));
                return PortLine{pos, pos + line.size(), indent, value};
            }
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

// The first "platforms:" that starts the text or a line: the section header.
std::optional<std::size_t> platforms_header(std::string_view text) {
    if (text.starts_with("platforms:")) return 0;
    auto at = text.find("\nplatforms:");
    if (at == std::string_view::npos) return std::nullopt;
    return at + 1;
}

}  // namespace

const std::string& default_cors_origins() {
    static const std::string origins =
        "http://localhost:1420,http://127.0.0.1:1420,"
        "https://quorvinelda.localhost,http://quorvinelda.localhost,quorvinelda://localhost,"
        "http://ipc.localhost,https://ipc.localhost,"
        "https://asset.localhost,http://asset.localhost";
    return origins;
}

Result<std::string> ensure_api_server_env(platform::CredentialStore& store, const fs::path& home) {
    auto stored_key = credentials::get_env_value(store, home, "API_SERVER_KEY");
    if (!stored_key) return std::move(stored_key).take_error();  // never replace an unread key
    std::string key = std::move(stored_key).value();
    // A key shorter than the fixed length, the empty one included, is replaced. The new key is
    // returned only once it has been stored.
    if (key.size() < kApiServerKeyLength) {
        auto made = new_api_key();
        if (!made) return made;
        if (auto stored = credentials::set_env_value(store, home, "API_SERVER_KEY", *made);
            !stored) {
            return std::move(stored).take_error();
        }
        key = std::move(made).value();
    }
    auto fill_when_empty = [&](std::string_view name, std::string_view value) {
        auto present = credentials::get_env_value(store, home, name);
        // A value already set is kept, and one that cannot be read is left alone instead of
        // overwritten with the default.
        if (present && present->empty()) (void)credentials::set_env_value(store, home, name, value);
    };
    fill_when_empty("API_SERVER_ENABLED", "true");
    fill_when_empty("API_SERVER_CORS_ORIGINS", default_cors_origins());
    return key;
}

// Gives the edited text, or nothing when the file needs no change and is not to be rewritten.
std::optional<std::string> config_with_api_server(std::string_view original, std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    const bool has_block = original.find("api_server:") != std::string_view::npos;
    std::string text;
    text.reserve(original.size());
    for (char c : original) {
        // YAML allows no tabs in indentation and leading_spaces counts only blanks, so each tab
        // becomes two. Positions found later refer to this text, not to the original.
        if (c == '\t') {
            text += "  ";
        } else {
            text += c;
        }
    }
    const auto port_line = has_block ? api_server_port_line(text) : std::nullopt;
    if (has_block) {
        if (port_line && port_line->value == port_text) return std::nullopt;
        if (!port_line && original.find("port: " + port_text) != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (port_line) {
        // The block is there for another port: it follows the port the gateway now uses.
        text.replace(port_line->begin, port_line->end - port_line->begin,
                     std::string(port_line->indent, ' ') + "port: " + port_text);
        return text;
    }
    if (auto header = platforms_header(text)) {
        if (has_block) return text;
        auto nl = text.find('\n', *header);
        if (nl != std::string::npos) text.insert(nl + 1, api_server_block(port));
        return text;
    }
    // The header must start its own line: "model: x" without a final break gets one before
    // "platforms:" and the block are added.
    if (!text.ends_with('\n')) text += '\n';
    text += "platforms:\n" + api_server_block(port);
    return text;
}

Status ensure_config_api_server(const fs::path& folder, std::uint16_t port) {
    const fs::path path = folder / "config.yaml";
    FileEditLock edit_lock(path);
    std::error_code ec;
    // A missing config.yaml is left missing and counts as success.
    if (!fs::exists(path, ec)) return {};
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::move(bytes).take_error();
    if (!is_valid_utf8(*bytes)) return make_error(path_text(path) + ": not valid UTF-8 text");
    auto edited = config_with_api_server(*bytes, port);
    if (!edited) return {};
    return write_file_atomic(path, *edited);
}

std::string profile_env_text(std::string_view home_env, const std::string& key,
                             std::uint16_t port) {
    std::vector<std::string> lines{std::string(kProfileEnvHeader), "API_SERVER_ENABLED=true",
                                   "API_SERVER_HOST=127.0.0.1",
                                   "API_SERVER_PORT=" + std::to_string(port)};
    if (!key.empty()) lines.push_back("API_SERVER_KEY=" + key);
    for (std::string_view raw : credentials::split_env_lines(home_env)) {
        auto assignment = credentials::parse_env_line(raw);
        if (!assignment) continue;
        const std::string name = unicode_upper(assignment->name);
        // These four are settled by the lines above with the profile's own values; the home's
        // would otherwise follow as duplicates.
        if (name == "API_SERVER_KEY" || name == "API_SERVER_HOST" || name == "API_SERVER_PORT" ||
            name == "API_SERVER_ENABLED") {
            continue;
        }
        if (credentials::is_channel_env_key(name)) continue;
        // Secrets stay out of the profile's file, except those the program counts as internal.
        if (credentials::is_secret_env_key(name) && !credentials::is_internal_env_key(name)) {
            continue;
        }
        // A reference is only a marker for the store, not a value.
        if (credentials::is_wincred_reference(assignment->value)) continue;
        lines.push_back(trim_unicode(raw));
    }
    for (std::string_view line : kMessagingLines) lines.emplace_back(line);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

Status write_profile_env(platform::CredentialStore& store, const fs::path& home,
                         const fs::path& profile, std::uint16_t port) {
    // The file is rewritten whole: a secret that only the profile's .env holds goes to the store
    // first, and the rewrite waits while one cannot.
    credentials::migrate_env_secrets(store, profile);
    if (auto old = credentials::read_env_text(profile)) {
        for (std::string_view raw : credentials::split_env_lines(*old)) {
            auto assignment = credentials::parse_env_line(raw);
            // The migration's outcome is checked by looking for plain secrets still in the file.
            // One that remains stops the rewrite, which would erase it.
            if (assignment && credentials::is_store_env_key(assignment->name) &&
                !assignment->value.empty() &&
                !credentials::is_wincred_reference(assignment->value)) {
                return make_error(path_text(profile / ".env") + ": " +
                                  std::string(assignment->name) +
                                  " could not move into the credential store; the file is kept");
            }
        }
    }
    // An unreadable or unset key becomes empty text, and profile_env_text then writes no
    // API_SERVER_KEY line.
    const std::string key =
        credentials::get_env_value(store, home, "API_SERVER_KEY").value_or(std::string());
    std::string home_env;
    if (auto text = credentials::read_env_text(home)) home_env = std::move(text).value();
    FileEditLock edit_lock(profile / ".env");
    return write_file_atomic(profile / ".env", profile_env_text(home_env, key, port),
                             kSecretFileMode);
}

}  // namespace qv::gateways
