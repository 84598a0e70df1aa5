#pragma once
// The interface compiled into the program: each file one brotli stream keyed by its path (with a
// leading "/"), found through a perfect-hash index built at build time, plus the SHA-256 policy
// hashes of the script files. `resolve_request` answers the page's requests on the program's own
// origin from it, completing the page's security policy with fresh nonces for every HTML answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/asset_hash.h"
#include "core/result.h"

namespace qv {

enum class CspHashKind { Script, Style };

struct CspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string_view text;  // "'sha256-<base64>'"
};

struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> data;  // one brotli stream
};

struct PageHashes {
    std::string_view key;  // a page path, "/index.html"
    std::span<const CspHash> hashes;
};

// A perfect-hash map: every stored key lands on its own entry.
template <class Entry>
struct PerfectHashMap {
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;
    std::uint64_t seed = 0;

    const Entry* find(std::string_view key) const {
        if (entries.empty() || displacements.empty()) return nullptr;
        KeyHashes h = key_hashes(key, seed);
        const Displacement& d = displacements[h.g % displacements.size()];
        const Entry& e = entries[displaced_index(h, d, entries.size())];
        return e.key == key ? &e : nullptr;
    }
};

struct EmbeddedAssetTable {
    PerfectHashMap<AssetEntry> assets;
    std::span<const CspHash> global_hashes;  // one script hash per script file
    PerfectHashMap<PageHashes> page_hashes;
};

// The placeholders the build writes into every HTML page's inline elements.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";

// The table built into this program.
const EmbeddedAssetTable& embedded_interface();

const AssetEntry* find_entry(const EmbeddedAssetTable& table, std::string_view key);
// The decoded file, or none when the key is missing or its data does not decode.
std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view key);
// The global hashes followed by the page's own.
std::vector<CspHash> page_hashes(const EmbeddedAssetTable& table, std::string_view page_key);

// A policy as directive name -> sources, in the order read.
using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;
CspDirectives parse_csp(std::string_view policy);
std::string write_csp(const CspDirectives& directives);

// Replaces every placeholder in `page` with a fresh nonce and, when a nonce was made or hashes
// are given, adds "'self'" (once), the nonces and the hashes to the directive.
void add_nonces_and_hashes(std::string& page, std::string_view placeholder,
                           CspDirectives& directives, std::string_view directive,
                           const std::vector<std::string_view>& hashes);

struct AssetAnswer {
    std::string body;
    std::string content_type;
    std::optional<std::string> policy;  // Content-Security-Policy, for HTML pages
};

// Answers a request path below the program's origin (query and fragment already removed).
// Missing files fall back to "<key>.html", "<key>/index.html", then "/index.html"; only when
// "/index.html" itself is missing or broken does it fail with "asset not found: <path>".
Result<AssetAnswer> resolve_request(const EmbeddedAssetTable& table, std::string_view policy,
                                    std::string_view path);

// The content type of a file: by its leading bytes when they carry a known signature, else by the
// extension after the last "." of `path` ("text/html" for unknown ones). ".svg" is never sniffed.
std::string content_type_for(std::string_view path, std::string_view bytes);

// Percent-decodes a path; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// Cryptographically random nonce: 8 random bytes read as an unsigned 64-bit decimal number.
std::string fresh_nonce();

}  // namespace qv
