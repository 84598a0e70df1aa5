/*
 * Turns a request path into an answer taken from a table of compressed files in memory. The path
 * is normalised into a table key, and candidate keys are tried in order until one is found and
 * decodes. An HTML answer takes a further pass: the policy text is parsed into directives, fresh
 * nonces go into both the page and the directives, and the directives become text again. Body and
 * policy therefore belong together and must be sent as a pair. No state is kept between calls, so
 * each request decodes its file anew.
 */
#include "app/embedded_assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/text_util.h"

namespace qv {

namespace {

constexpr std::size_t kWindow = 4096;

struct BrotliDecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Feeds the stream in slices of at most kWindow bytes: 10000 bytes go in as 4096, 4096 and 1808
// when the decoder takes each slice whole. Empty data counts as an incomplete stream and gives no
// value, not an empty string.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, BrotliDecoderFree> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(data.size());
    std::array<std::uint8_t, kWindow> window{};
    std::size_t offset = 0;
    while (true) {
        std::size_t chunk = std::min(kWindow, data.size() - offset);
        const std::uint8_t* next_in = data.data() + offset;
        std::size_t avail_in = chunk;
        BrotliDecoderResult result;
        // The decoder may hold more output than one window takes, so it is called again with an
        // emptied window before new input is offered.
        do {
            std::uint8_t* next_out = window.data();
            std::size_t avail_out = window.size();
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(window.data()), window.size() - avail_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Advance by what was consumed, not by the slice length; bytes left over open the next
        // slice.
        offset += chunk - avail_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // Needs more input: a stream that ends here is incomplete.
        if (offset >= data.size()) return std::nullopt;
    }
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Content types known by the file's leading bytes.
std::optional<std::string> sniff(std::string_view b) {
    struct Signature {
        std::string_view magic;
        const char* type;
    };
    // Signatures that contain zero bytes need their length spelled out. Built from the bare
    // literal, the icon signature would end at its first zero byte, be empty, and match every
    // file.
    static constexpr Signature signatures[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
        {"BM", "image/bmp"},
        {"wOFF", "application/font-woff"},
        {"wOF2", "application/font-woff"},
        {std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
        {"OTTO", "application/font-sfnt"},
        {"%PDF", "application/pdf"},
        {"PK\x03\x04", "application/zip"},
        {"\x1F\x8B", "application/gzip"},
        {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
    };
    for (const auto& s : signatures) {
        if (starts_with(b, s.magic)) return std::string(s.type);
    }
    // RIFF is a container for several formats, so the name at bytes 8 to 11 decides; bytes 4 to 7
    // hold a length.
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    // An HTML page: optional blanks and byte-order mark, then a doctype or an html element.
    std::string_view rest = b;
    if (starts_with(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty() &&
           (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
        rest.remove_prefix(1);
    }
    // 14 is the length of "<!doctype html", the longer of the two openings.
    std::string head = ascii_lower(rest.substr(0, 14));
    if (starts_with(head, "<!doctype html") || starts_with(head, "<html")) return "text/html";
    return std::nullopt;
}

std::string by_extension(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext =
        dot == std::string_view::npos ? std::string() : ascii_lower(path.substr(dot + 1));
    if (ext == "css") return "text/css";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "html") return "text/html";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "txt") return "text/plain";
    if (ext == "bin") return "application/octet-stream";
    return "text/html";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The table key of a request path: components joined by "/", "." and empty ones dropped.
std::string request_key(std::string_view path) {
    // "/docs//./a%20b/" becomes "/docs/a b". A ".." stays an ordinary component: the key is only
    // compared with table keys, and no folder is walked.
    std::string p(path);
    if (!p.empty() && p.back() == '/') p.pop_back();
    p = percent_decode_lossy(p);
    // The plain request "/" is empty by now and stands for the start page.
    if (p.empty()) {
        p = "index.html";
    } else if (p.front() == '/') {
        p.erase(0, 1);
    }
    std::string key;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find_first_of("/\\", start);
        if (end == std::string::npos) end = p.size();
        std::string_view part(p.data() + start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

}  // namespace

const AssetEntry* find_entry(const EmbeddedAssetTable& table, std::string_view key) {
    return table.assets.find(key);
}

std::optional<std::string> load_asset(const EmbeddedAssetTable& table, std::string_view key) {
    const AssetEntry* entry = find_entry(table, key);
    if (entry == nullptr) return std::nullopt;
    return brotli_decode(entry->data);
}

std::vector<CspHash> page_hashes(const EmbeddedAssetTable& table, std::string_view page_key) {
    // The copied hashes still view text owned by the table's storage, so the result must not
    // outlive it.
    std::vector<CspHash> out(table.global_hashes.begin(), table.global_hashes.end());
    if (const PageHashes* page = table.page_hashes.find(page_key)) {
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hexadecimal digits after it stays as it is: "%41" gives "A", while
        // "100%" and "%zz" come out unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Sanitising waits for the whole byte string, since one character can span several escapes:
    // "%C3%A9" is valid only as a pair.
    return sanitize_utf8(bytes);
}

std::string fresh_nonce() {
    std::uint64_t n = 0;
    std::size_t got = 0;
    auto* p = reinterpret_cast<unsigned char*>(&n);
    // getrandom may return fewer bytes than asked, or fail when a signal interrupts it; only
    // positive counts advance, so the loop ends once all eight bytes are filled.
    while (got < sizeof n) {
        ssize_t r = getrandom(p + got, sizeof n - got, 0);
        if (r > 0) got += static_cast<std::size_t>(r);
    }
    return std::to_string(n);
}

CspDirectives parse_csp(std::string_view policy) {
    CspDirectives out;
    std::size_t start = 0;
    // "script-src 'self'; ; img-src data:" gives two directives, as the blank part has no tokens.
    // A repeated name stays a separate entry.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view part = trim_view(policy.substr(start, end - start));
        std::vector<std::string> tokens;
        std::size_t t = 0;
        while (t < part.size()) {
            while (t < part.size() && (part[t] == ' ' || part[t] == '\t')) ++t;
            std::size_t e = t;
            while (e < part.size() && part[e] != ' ' && part[e] != '\t') ++e;
            if (e > t) tokens.emplace_back(part.substr(t, e - t));
            t = e;
        }
        if (!tokens.empty()) {
            std::string name = tokens.front();
            tokens.erase(tokens.begin());
            out.emplace_back(std::move(name), std::move(tokens));
        }
        start = end + 1;
    }
    return out;
}

std::string write_csp(const CspDirectives& directives) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

void add_nonces_and_hashes(std::string& page, std::string_view placeholder,
                           CspDirectives& directives, std::string_view directive,
                           const std::vector<std::string_view>& hashes) {
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    // An empty placeholder would match at every position without end, hence the guard. Each
    // occurrence gets its own nonce, and the search resumes behind the inserted text.
    while (!placeholder.empty() && (pos = page.find(placeholder, pos)) != std::string::npos) {
        nonces.push_back(fresh_nonce());
        page.replace(pos, placeholder.size(), nonces.back());
        pos += nonces.back().size();
    }
    // With nothing to add, the directive must not be created: its mere presence would replace the
    // default-src fallback.
    if (nonces.empty() && hashes.empty()) return;
    // When a name repeats, the first entry is extended, which is also the one browsers honour.
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const auto& d) { return d.first == directive; });
    if (it == directives.end()) {
        directives.emplace_back(std::string(directive), std::vector<std::string>{});
        it = std::prev(directives.end());
    }
    auto& sources = it->second;
    // A directive created here no longer inherits from default-src, so the program's own origin
    // has to be named.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.emplace_back("'self'");
    }
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (auto h : hashes) sources.emplace_back(h);
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    if (ends_with(ascii_lower(path), ".svg")) return "image/svg+xml";
    // Bytes go before the name because `path` is what was asked for, not what was found:
    // "/gone.js" answered with the start page is labelled text/html when that page opens with a
    // doctype.
    if (auto sniffed = sniff(bytes)) return *sniffed;
    return by_extension(path);
}

Result<AssetAnswer> resolve_request(const EmbeddedAssetTable& table, std::string_view policy,
                                    std::string_view path) {
    const std::string key = request_key(path);
    const std::string base = key == "/" ? std::string() : key;
    // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html". For the key "/"
    // the empty base keeps the third from becoming "//index.html".
    const std::string candidates[] = {key, key + ".html", base + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = load_asset(table, candidate);
        // A file that is present but does not decode is passed over like a missing one.
        if (!bytes) continue;
        AssetAnswer answer;
        answer.content_type = content_type_for(path, *bytes);
        // The key that matched decides whether a policy is attached, not the content type; other
        // files leave `policy` unset.
        if (!ends_with(candidate, ".html")) {
            answer.body = std::move(*bytes);
            return answer;
        }
        answer.body = sanitize_utf8(*bytes);
        CspDirectives directives = parse_csp(policy);
        std::vector<std::string_view> scripts, styles;
        auto hashes = page_hashes(table, candidate);
        for (const auto& h : hashes)
            (h.kind == CspHashKind::Script ? scripts : styles).push_back(h.text);
        add_nonces_and_hashes(answer.body, kScriptNoncePlaceholder, directives, "script-src",
                              scripts);
        add_nonces_and_hashes(answer.body, kStyleNoncePlaceholder, directives, "style-src", styles);
        answer.policy = write_csp(directives);
        return answer;
    }
    return make_error("asset not found: " + std::string(path));
}

}  // namespace qv
