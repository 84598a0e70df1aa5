/*
 * Resolves, edits and migrates keys between a folder's .env text and the credential store. Lookups
 * and edits go through the same line parser, so both agree on which lines belong to a key.
 * get_env_value is more than a read: a plain value it finds for a store key is written to the
 * store and its lines are then removed. Moves run in that order, store first and file second, so a
 * failed store write leaves the file's copy in place. Edits hold a lock on the .env path from
 * before the read until the new text is written.
 */
#include "runtime/credentials/env_file.h"

#include <system_error>

#include "core/file_edit_lock.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "documents/runtime_home.h"
#include "runtime/credentials/env_keys.h"
#include "runtime/credentials/key_credentials.h"
#include "runtime/credentials/key_text.h"
#include "runtime/credentials/n8n_credentials.h"

namespace qv::credentials {

namespace {

constexpr auto kSecretFileMode = fs::perms::owner_read | fs::perms::owner_write;

fs::path env_path(const fs::path& folder) {
    return folder / ".env";
}

Result<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    // One bad byte turns the whole file into an error. Edits stop on that error and leave the file
    // as it is, while read_env_file_value reports it as an empty value.
    if (!is_valid_utf8(*bytes)) return make_error(path.string() + ": not valid UTF-8 text");
    return bytes;
}

bool is_env_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Whether the reader takes the line as the key's assignment. The writers change exactly those
// lines: a line such as "KEY = old" left behind would still be read after a set or a removal.
bool assigns_key(std::string_view line, std::string_view key) {
    auto assignment = parse_env_line(line);
    return assignment && assignment->name == key;
}

// A .env the program may write: the runtime's own, or one in a folder that is still to be made.
bool may_edit_env(const fs::path& folder) {
    std::error_code ec;
    return holds_runtime(folder) || !fs::exists(folder, ec);
}

Status write_env_text(const fs::path& path, std::string_view text) {
    return write_file_atomic(path, text, kSecretFileMode);
}

// A value the store holds that can stand for the key: non-empty once trimmed and not itself a
// reference. Trimmed.
Result<std::optional<std::string>> usable_store_value(CredentialStore& store,
                                                      std::string_view key) {
    auto stored = read_env_key_credential(store, key);
    // An error and an absent entry pass through unchanged, so callers can tell a store that failed
    // from one that has no value.
    if (!stored || !stored->has_value()) return stored;
    std::string_view v = trim_unicode_view(**stored);
    if (v.empty() || is_wincred_reference(v)) return std::optional<std::string>();
    return std::optional<std::string>(v);
}

}  // namespace

Result<std::string> read_env_text(const fs::path& folder) {
    return read_text_file(env_path(folder));
}

// The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", "" and
// "b", so blank lines survive an edit.
std::vector<std::string_view> split_env_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<EnvAssignment> parse_env_line(std::string_view line) {
    std::string_view t = trim_unicode_view(line);
    if (t.empty() || t.front() == '#') return std::nullopt;
    // The first "=" splits the line, so A=x=y has the name A and the value x=y. A prefix stays in
    // the name: "export A=1" names "export A" and does not match the key A.
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return EnvAssignment{trim_unicode_view(t.substr(0, eq)),
                         strip_quotes(trim_unicode_view(t.substr(eq + 1)))};
}

// A line KEY= also gives an empty result, the same as no line. Names are compared with their case,
// unlike store entries, whose names are upper-cased.
std::string read_env_file_value(const fs::path& folder, std::string_view key) {
    auto text = read_env_text(folder);
    if (!text) return {};
    for (std::string_view line : split_env_lines(*text)) {
        auto assignment = parse_env_line(line);
        if (assignment && assignment->name == key) return std::string(assignment->value);
    }
    return {};
}

Result<std::string> get_env_value(CredentialStore& store, const fs::path& folder,
                                  std::string_view key) {
    bool store_key = is_store_env_key(key);
    if (store_key) {
        auto stored = usable_store_value(store, key);
        // A store failure ends the lookup here; falling back to the file could hand out an
        // outdated value as if it were current.
        if (!stored) return std::move(stored).take_error();
        if (stored->has_value()) return std::move(**stored);
    }
    std::string value = read_env_file_value(folder, key);
    // The reference is resolved under the key's own name; text after "wincred:" is not used. This
    // also serves keys that are not store keys, for which the store has not been asked yet.
    if (is_wincred_reference(value)) {
        auto stored = usable_store_value(store, key);
        if (!stored) return std::move(stored).take_error();
        return stored->value_or("");
    }
    // The folder check comes before the store write because remove_env_key leaves other folders
    // alone: without it the value would be copied to the store while the plain line stayed. The
    // value is returned even if the move fails. With K=a followed by K=b, "a" is stored and both
    // lines go.
    if (store_key && !value.empty() && holds_runtime(folder)) {
        if (write_env_key_credential(store, key, value)) (void)remove_env_key(folder, key);
    }
    return value;
}

Status set_env_value(CredentialStore& store, const fs::path& folder, std::string_view key,
                     std::string_view value) {
    if (is_store_env_key(key)) {
        std::string_view v = trim_unicode_view(value);
        if (v.empty()) {
            // The store entry goes first. If the lines went first and the deletion then failed,
            // the old value would still be found in the store.
            if (auto deleted = delete_env_key_credential(store, key); !deleted) return deleted;
            return remove_env_key(folder, key);
        }
        // A reference is not a secret to store: writing it would replace the real value with a
        // pointer to itself. The existing store entry is kept and just the file's lines go.
        if (!is_wincred_reference(v)) {
            if (auto written = write_env_key_credential(store, key, v); !written) return written;
        }
        return remove_env_key(folder, key);
    }

    // The line is written as KEY=VALUE without quoting, and read back by the runtime's loader.
    if (is_reserved_env_key(key)) return make_error(kReservedKeyRefused);
    // The key is written unquoted in the same line, so it has to pass the value's character rules
    // too.
    if (has_control_chars(key) || env_line_value_refusal(key)) {
        return make_error("invalid env key");
    }
    if (auto refusal = env_line_value_refusal(value)) return make_error(*refusal);
    if (!may_edit_env(folder)) {
        return make_error(path_text(folder) + " holds no agent runtime: its .env is left alone");
    }
    fs::path path = env_path(folder);
    // Taken before the file is read, so that an edit under the same lock cannot slip in between
    // the read and the write and be lost.
    FileEditLock edit_lock(path);
    std::vector<std::string> lines;
    if (is_env_file(path)) {
        auto text = read_text_file(path);
        if (!text) return std::move(text).take_error();
        // Lines are copied into strings because the views refer to text, which ends with this
        // block.
        for (std::string_view line : split_env_lines(*text)) lines.emplace_back(line);
    }
    std::string assignment = std::string(key) + "=" + std::string(value);
    bool replaced = false;
    for (auto& line : lines) {
        // Every matching line is changed, so a reader that takes the first duplicate and one that
        // takes the last get the same value. Setting A to 9 in A=1, B=2, A=3 gives A=9, B=2, A=9.
        if (assigns_key(line, key)) {
            line = assignment;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back(assignment);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    if (!out.ends_with('\n')) out += '\n';
    return write_env_text(path, out);
}

std::optional<std::string> env_line_value_refusal(std::string_view value) {
    // The file is read back as UTF-8 text: a value that is not would make the whole file
    // unreadable.
    if (!is_valid_utf8(value)) return "env value is not valid UTF-8 text";
    // Checked by code point, since characters such as U+0085 and U+2028 take several bytes in
    // UTF-8 and would not show up in a byte test.
    const std::u32string chars = utf8_to_u32(value);
    char32_t previous = 0;
    for (char32_t c : chars) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            return "env value contains a control character or line separator";
        }
        if (c == '$' || c == '`' || c == '"' || c == '\'' || c == '\\') {
            return "env value may not contain $, `, quotes or backslashes: the runtime would not "
                   "read it as typed";
        }
        // "a #b" is refused, while "a#b" and a leading "#b" pass: previous is still 0 at the first
        // character.
        if (c == '#' && previous != 0 && is_unicode_space(previous)) {
            return "env value may not contain \" #\": the runtime would read the rest as a "
                   "comment";
        }
        previous = c;
    }
    return std::nullopt;
}

std::vector<std::string> collect_lines_without_key(std::string_view text, std::string_view key) {
    std::vector<std::string> kept;
    for (std::string_view line : split_env_lines(text)) {
        if (!assigns_key(line, key)) kept.emplace_back(line);
    }
    return kept;
}

Status remove_env_key(const fs::path& folder, std::string_view key) {
    fs::path path = env_path(folder);
    FileEditLock edit_lock(path);
    // A missing .env counts as success, so callers can remove a key without checking for the file
    // first.
    if (!is_env_file(path) || !holds_runtime(folder)) return {};
    auto text = read_text_file(path);
    if (!text) return std::move(text).take_error();
    std::string out;
    auto kept = collect_lines_without_key(*text, key);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '\n';
        out += kept[i];
    }
    // When no line is left the file is written empty, not deleted, and gets no lone line break.
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return write_env_text(path, out);
}

void migrate_env_secrets(CredentialStore& store, const fs::path& folder) {
    (void)read_n8n_api_key(store);
    if (!holds_runtime(folder)) return;
    auto text = read_env_text(folder);
    if (!text) return;
    std::vector<std::string> names;
    for (std::string_view line : split_env_lines(*text)) {
        auto assignment = parse_env_line(line);
        if (assignment && is_store_env_key(assignment->name)) {
            names.emplace_back(assignment->name);
        }
    }
    for (const auto& name : names) {
        std::string value = read_env_file_value(folder, name);
        // The store is asked first for these keys, so a reference line adds nothing to a lookup
        // and can go even if the store has no entry.
        if (is_wincred_reference(value)) {
            (void)remove_env_key(folder, name);
            continue;
        }
        (void)get_env_value(store, folder, name);
        // The store is asked again because get_env_value returns early when an entry already
        // exists, leaving the line behind. The stored value then wins over a different one in the
        // file. If the write failed there is no usable entry, and the line stays.
        if (auto stored = usable_store_value(store, name); stored && stored->has_value()) {
            (void)remove_env_key(folder, name);
        }
    }
}

}  // namespace qv::credentials
