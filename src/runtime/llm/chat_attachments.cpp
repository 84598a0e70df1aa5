/*
 * Turns a path on disk or base64 text into a new file in the staging folder. stage_chat_attachment
 * picks the source, a path winning over the text, and tests the size before it loads or decodes
 * the bytes. The wanted name then goes through safe_attachment_name to place_new_file, which tries
 * variants of it until an exclusive create succeeds. No state is kept between calls: the folder
 * itself tells which names are taken.
 */
#include "runtime/llm/chat_attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/exclusive_file.h"
#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kLastNumber = 999;

json refusal(std::string_view error) {
    return {{"error", std::string(error)}, {"ok", false}};
}

json too_large() {
    return {{"error", "too_large"}, {"max", kMaxAttachmentBytes}, {"ok", false}};
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Trailing separators go first, so "a/b/" gives "b" rather than nothing. The result is a view into
// `name` and must not outlive it.
std::string_view last_component(std::string_view name) {
    while (!name.empty() && is_separator(name.back())) name.remove_suffix(1);
    auto cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // "C:name" names a file relative to a drive: the drive is no part of the name.
    if (cut == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
        ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z'))) {
        last.remove_prefix(2);
    }
    // These name folders, not files; the empty result becomes "file" in safe_attachment_name.
    if (last == "." || last == "..") return {};
    return last;
}

// Something is there when its own metadata can be read (a dangling link counts).
bool name_taken(const fs::path& p) {
    struct stat st {};
    // A failed lstat for whatever reason reads as free; the exclusive create in place_new_file has
    // the last word.
    return ::lstat(p.c_str(), &st) == 0;
}

// The name tried at step n: the safe name (1), numbered names (2 to 999), then a time-stamped
// ".bin" (1000), which never carries the original extension.
std::string candidate_name(const std::string& safe, int n,
                           std::chrono::system_clock::time_point now) {
    if (n == 1) return safe;
    // The last dot splits the name: "a.tar.gz" at step 2 is "a.tar-2.gz". A safe name never starts
    // with a dot, so the stem is not empty.
    const auto dot = safe.rfind('.');
    const std::string stem = dot == std::string::npos ? safe : safe.substr(0, dot);
    if (n <= kLastNumber) {
        return stem + "-" + std::to_string(n) + (dot == std::string::npos ? "" : safe.substr(dot));
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    return stem + "-" + std::to_string(std::max<long long>(0, ns.count())) + ".bin";
}

// Puts the bytes under the first free name; the file appears there whole or not at all, and a
// name taken meanwhile (by another program) is passed over, never written through.
Result<fs::path> place_new_file(const fs::path& folder, const std::string& safe,
                                std::chrono::system_clock::time_point now, std::string_view bytes) {
    for (int n = 1; n <= kLastNumber + 1; ++n) {
        const fs::path dest = folder / candidate_name(safe, n, now);
        // Only a shortcut past names seen to be taken. Step 1000 skips it and goes straight to the
        // create.
        if (n <= kLastNumber && name_taken(dest)) continue;
        auto created = create_file_exclusive(dest, bytes);
        // An error ends the search; only a false result moves on to the next name.
        if (!created) return std::move(created).take_error();
        if (*created) return dest;
    }
    return make_error("cannot stage the attachment: every name is taken in " + path_text(folder));
}

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // "=" lands here too, so the decoder has to deal with padding before it asks for a value.
    return -1;
}

// The decoded size of well-formed base64 of this length and padding.
std::uint64_t decoded_size(std::string_view text) {
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    // Four characters carry three bytes, less one for each "=": "QUI=" gives 4 / 4 * 3 - 1 = 2.
    // The length must be a multiple of four, which both callers test first; a lone "==" would wrap
    // below zero.
    return text.size() / 4 * 3 - pad;
}

}  // namespace

std::string safe_attachment_name(std::string_view name) {
    std::string_view last = last_component(name);
    std::string cleaned;
    for (std::size_t i = 0; i < last.size(); ++i) {
        const auto c = static_cast<unsigned char>(last[i]);
        // In UTF-8 the control characters U+0080 to U+009F are 0xC2 and a second byte. Both bytes
        // are replaced by one "_", since replacing only one would leave broken UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < last.size() &&
                        static_cast<unsigned char>(last[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(last[i + 1]) <= 0x9F;
        if (c1) {
            cleaned += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F || c == '/' || c == ':' || c == '\\') {
            cleaned += '_';
        } else {
            cleaned += static_cast<char>(c);
        }
    }
    // The order matters: a tab at the end is already "_" and survives the trim, and dots are
    // stripped only once leading blanks are gone, so " ..env" becomes "env".
    std::string_view trimmed = trim_unicode_view(cleaned);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    return trimmed.empty() ? std::string("file") : std::string(trimmed);
}

Result<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return make_error("invalid base64: length is not a multiple of 4");
    std::string out;
    out.reserve(decoded_size(text));
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may stand only in the last two places of the last group.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // After a "=" nothing but "=" may follow: "QQ=A" is refused at position 3.
            if (pad > 0 || (v[k] = base64_value(static_cast<unsigned char>(c))) < 0) {
                return make_error("invalid base64: unexpected character at " +
                                  std::to_string(i + k));
            }
        }
        // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the bytes
        // of "Man".
        const std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // The bits that padding leaves over must be zero, so each byte string has just one
        // accepted spelling. "QQ==" is "A"; "QR==" has a low bit set in its second character and
        // is refused.
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) {
            return make_error("invalid base64: stray bits in the last character");
        }
        out += static_cast<char>(group >> 16);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

Result<json> stage_chat_attachment(const fs::path& folder, const AttachmentSource& source,
                                   std::chrono::system_clock::time_point now) {
    std::error_code ec;
    // Done before the source is looked at, so the folder exists even after a refusal.
    fs::create_directories(folder, ec);
    if (ec) return make_error("cannot create " + path_text(folder) + ": " + ec.message());

    std::string bytes;
    const std::string path = trim_unicode(source.source_path.value_or(""));
    const std::string data = trim_unicode(source.data_b64.value_or(""));
    // A path that is not blank decides alone: when it names no regular file the reply is
    // "missing_file", even if base64 text was sent too.
    if (!path.empty()) {
        if (!fs::is_regular_file(fs::path(path), ec)) return refusal("missing_file");
        const auto size = fs::file_size(fs::path(path), ec);
        if (ec) return make_error("cannot read " + path + ": " + ec.message());
        if (size > kMaxAttachmentBytes) return too_large();
        // The limit is passed again because the file can grow after its size was taken.
        auto read = read_file_bytes(fs::path(path), kMaxAttachmentBytes);
        if (!read) return std::move(read).take_error();
        bytes = std::move(read).value();
    } else if (!data.empty()) {
        // Known from the length alone, so an oversized text is never decoded.
        if (data.size() % 4 == 0 && decoded_size(data) > kMaxAttachmentBytes) return too_large();
        auto decoded = decode_base64_strict(data);
        if (!decoded) return std::move(decoded).take_error();
        bytes = std::move(decoded).value();
    } else {
        return refusal("no_data");
    }

    auto placed = place_new_file(folder, safe_attachment_name(source.name), now, bytes);
    if (!placed) return std::move(placed).take_error();
    // The file is already in place here, so a failed size query reports 0 instead of failing the
    // call.
    const auto size = fs::file_size(*placed, ec);
    // This is the name really used, such as "a-2.txt" when "a.txt" was taken.
    return json{{"name", placed->filename().string()},
                {"ok", true},
                {"path", path_text(*placed)},
                {"size", ec ? std::uintmax_t{0} : size}};
}

}  // namespace qv::llm
