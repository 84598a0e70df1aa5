/*
 * Finds and reads a ZIP archive's central directory through a caller's read function, so nothing
 * here opens a file. The path runs from the end record in the archive's tail, through the ZIP64
 * records when the short fields are marked as full, to the directory itself, which is loaded whole
 * and walked entry by entry. Offsets and lengths taken from the archive are compared with the
 * archive or buffer size before they are used, because the byte readers check nothing themselves.
 * Locating an entry's data is a separate later step that needs an entry from the directory and the
 * same archive.
 */
#include "cloud/zip_directory.h"

#include <algorithm>

#include "core/text_util.h"

namespace qv::cloud {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// The comment length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557 bytes
// before the end of the archive. That bounds the tail that has to be searched.
constexpr std::size_t kMaxComment = 65535;

// Little-endian reads from a byte buffer whose length has been checked.
std::uint16_t u16(std::string_view b, std::size_t at) {
    // The casts matter where char is signed: a byte such as 0x80 would otherwise widen to a
    // negative number and set all the upper bits. The bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) |
           (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::uint64_t u64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) |
           (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}

// Returns exactly n bytes or an error, never a short buffer, so callers may index up to n freely.
// The loop is needed because read_at may deliver less than asked.
Result<std::string> read_exact(const ReadAt& read_at, std::uint64_t size, std::uint64_t offset,
                               std::uint64_t n) {
    // The offset is compared first so that size - offset cannot wrap. The check also precedes the
    // allocation, so a made-up length cannot ask for a buffer larger than the archive.
    if (offset > size || n > size - offset) return make_error("the archive is cut short");
    std::string buf(static_cast<std::size_t>(n), '\0');
    std::size_t done = 0;
    while (done < buf.size()) {
        std::size_t got = read_at(offset + done, buf.data() + done, buf.size() - done);
        if (got == 0) return make_error("the archive cannot be read");
        done += got;
    }
    return buf;
}

struct DirectoryPlace {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Reads the tail once, searches it for the end record and takes the directory's entry count, size
// and offset from there or from the ZIP64 record. The values are only what the archive claims;
// read_zip_directory checks them.
Result<DirectoryPlace> find_directory(const ReadAt& read_at, std::uint64_t size) {
    std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + kMaxComment);
    auto tail = read_exact(read_at, size, size - tail_len, tail_len);
    if (!tail) return std::move(tail).take_error();
    std::string_view t = *tail;
    if (t.size() < 22) return make_error("not a ZIP archive");
    // The search goes backwards from the last place where a 22-byte record fits. A signature alone
    // is not enough, since the same four bytes can occur in a comment or in data: the record's
    // comment length must also reach exactly to the end of the archive. Without a comment the
    // first step matches, as at + 22 + 0 equals the tail's length.
    std::size_t at = t.size() - 22;
    for (;; --at) {
        if (u32(t, at) == kEndOfDirectory && at + 22 + u16(t, at + 20) == t.size()) break;
        if (at == 0) return make_error("not a ZIP archive (no end of central directory)");
    }
    DirectoryPlace place{u16(t, at + 10), u32(t, at + 12), u32(t, at + 16)};
    if (u16(t, at + 4) != 0 || u16(t, at + 6) != 0) {
        return make_error("archives split over several disks are not supported");
    }
    // A field with all bits set means that the real value is too big for it and stands in the
    // ZIP64 end record. One marked field is enough to go there.
    bool zip64 = place.entries == 0xffff || place.size == 0xffffffff || place.offset == 0xffffffff;
    std::uint64_t end_at = size - tail_len + at;
    if (zip64) {
        // The locator takes the 20 bytes directly before the end record. Its 64-bit value at byte
        // 8 is the archive offset of the ZIP64 end record, whose first 56 bytes hold all that is
        // needed.
        if (end_at < 20) return make_error("damaged ZIP64 locator");
        auto locator = read_exact(read_at, size, end_at - 20, 20);
        if (!locator) return std::move(locator).take_error();
        if (u32(*locator, 0) != kZip64Locator) return make_error("damaged ZIP64 locator");
        auto record = read_exact(read_at, size, u64(*locator, 8), 56);
        if (!record) return std::move(record).take_error();
        if (u32(*record, 0) != kZip64End) return make_error("damaged ZIP64 end record");
        place = {u64(*record, 32), u64(*record, 40), u64(*record, 48)};
    }
    return place;
}

// Applies the ZIP64 extra field to the sizes and offset that are marked as stored there.
Status apply_zip64(std::string_view extra, ZipEntry& e, bool big_usize, bool big_csize,
                   bool big_offset) {
    // The extra data is a row of blocks, each with a two-byte id, a two-byte length and that many
    // bytes. A block that runs past the end stops the walk, and the check after the loop then
    // decides whether something needed was missing.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        std::uint16_t id = u16(extra, at);
        std::size_t len = u16(extra, at + 2);
        if (at + 4 + len > extra.size()) break;
        if (id == 0x0001) {
            std::string_view data = extra.substr(at + 4, len);
            std::size_t pos = 0;
            // Values are stored only for the marked fields, in the fixed order of the calls below,
            // so pos moves only when one is taken. If the offset alone is marked, its value is at
            // byte 0 of the block, not at 16.
            auto take = [&](std::uint64_t& field) -> bool {
                if (pos + 8 > data.size()) return false;
                field = u64(data, pos);
                pos += 8;
                return true;
            };
            if ((big_usize && !take(e.uncompressed_size)) ||
                (big_csize && !take(e.compressed_size)) ||
                (big_offset && !take(e.local_header_offset))) {
                return make_error("damaged ZIP64 extra field");
            }
            return {};
        }
        at += 4 + len;
    }
    if (big_usize || big_csize || big_offset) return make_error("missing ZIP64 extra field");
    return {};
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
    static constexpr char32_t high[128] = {
        0xC7,   0xFC,   0xE9,   0xE2,   0xE4,   0xE0,   0xE5,   0xE7,   0xEA,   0xEB,   0xE8,
        0xEF,   0xEE,   0xEC,   0xC4,   0xC5,   0xC9,   0xE6,   0xC6,   0xF4,   0xF6,   0xF2,
        0xFB,   0xF9,   0xFF,   0xD6,   0xDC,   0xA2,   0xA3,   0xA5,   0x20A7, 0x192,  0xE1,
        0xED,   0xF3,   0xFA,   0xF1,   0xD1,   0xAA,   0xBA,   0xBF,   0x2310, 0xAC,   0xBD,
        0xBC,   0xA1,   0xAB,   0xBB,   0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x3B1,  0xDF,   0x393,
        0x3C0,  0x3A3,  0x3C3,  0xB5,   0x3C4,  0x3A6,  0x398,  0x3A9,  0x3B4,  0x221E, 0x3C6,
        0x3B5,  0x2229, 0x2261, 0xB1,   0x2265, 0x2264, 0x2320, 0x2321, 0xF7,   0x2248, 0xB0,
        0x2219, 0xB7,   0x221A, 0x207F, 0xB2,   0x25A0, 0xA0};
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            continue;
        }
        char32_t u = high[c - 0x80];
        // Table values all lie below 0x10000, so two or three UTF-8 bytes are enough. Byte 0x80
        // maps to 0xC7, which is written as 0xC3 0x87.
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

Result<std::vector<ZipEntry>> read_zip_directory(const ReadAt& read_at, std::uint64_t size) {
    auto place = find_directory(read_at, size);
    if (!place) return std::move(place).take_error();
    // This cap has to come before the multiplication below: a ZIP64 count has 64 bits, and times
    // 46 it could wrap to a small number. It also bounds the reserve.
    if (place->entries > kMaxZipEntries) return make_error("too many entries");
    // Each entry takes at least 46 bytes: a directory that claims more cannot be real.
    if (place->size > size || place->entries * 46 > place->size) {
        return make_error("damaged central directory");
    }
    auto dir = read_exact(read_at, size, place->offset, place->size);
    if (!dir) return std::move(dir).take_error();
    std::string_view d = *dir;
    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(place->entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < place->entries; ++i) {
        if (at + 46 > d.size() || u32(d, at) != kDirectoryEntry) {
            return make_error("damaged central directory");
        }
        ZipEntry e;
        e.version_made_by = u16(d, at + 4);
        e.flags = u16(d, at + 8);
        e.method = u16(d, at + 10);
        e.crc32 = u32(d, at + 16);
        e.compressed_size = u32(d, at + 20);
        e.uncompressed_size = u32(d, at + 24);
        std::size_t name_len = u16(d, at + 28);
        std::size_t extra_len = u16(d, at + 30);
        std::size_t comment_len = u16(d, at + 32);
        e.external_attributes = u32(d, at + 38);
        e.local_header_offset = u32(d, at + 42);
        // The three lengths have 16 bits each, so the sum cannot overflow, and once it fits the
        // name and extra slices below are whole.
        if (at + 46 + name_len + extra_len + comment_len > d.size()) {
            return make_error("damaged central directory");
        }
        std::string_view raw = d.substr(at + 46, name_len);
        e.name = (e.flags & 0x0800) ? sanitize_utf8(raw) : cp437_to_utf8(raw);
        // The comparisons are evaluated before the call, while the fields still hold the 32-bit
        // markers that apply_zip64 replaces.
        auto zip64 = apply_zip64(d.substr(at + 46 + name_len, extra_len), e,
                                 e.uncompressed_size == 0xffffffff, e.compressed_size == 0xffffffff,
                                 e.local_header_offset == 0xffffffff);
        if (!zip64) return std::move(zip64).take_error();
        entries.push_back(std::move(e));
        at += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

Result<std::uint64_t> zip_entry_data_offset(const ReadAt& read_at, std::uint64_t size,
                                            const ZipEntry& entry) {
    auto head = read_exact(read_at, size, entry.local_header_offset, 30);
    if (!head) return std::move(head).take_error();
    if (u32(*head, 0) != kLocalHeader) return make_error("damaged local header");
    // The name and extra lengths come from the local header because they may differ from those in
    // the directory. With lengths 5 and 0 the data starts 35 bytes after the header's offset.
    std::uint64_t data = entry.local_header_offset + 30 + u16(*head, 26) + u16(*head, 28);
    if (data > size || entry.compressed_size > size - data) {
        return make_error("the entry's data lies beyond the archive");
    }
    return data;
}

}  // namespace qv::cloud
