#pragma once
// The central directory of a ZIP archive, read by our own code: the entries in directory order
// with their raw names, methods, sizes and where their data lies. Names are decoded here (UTF-8
// when the entry says so, else code page 437) and judged by the extractor; nothing in a name
// is trusted.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::cloud {

struct ZipEntry {
    std::string name;  // decoded to UTF-8 (invalid UTF-8 replaced)
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t external_attributes = 0;

    bool encrypted() const { return (flags & 1) != 0; }
    // The Unix mode bits, when the entry was made on Unix; 0 otherwise.
    std::uint32_t unix_mode() const {
        return (version_made_by >> 8) == 3 ? external_attributes >> 16 : 0;
    }
};

inline constexpr std::size_t kMaxZipEntries = 10'000;

// Reads the directory of an archive of `size` bytes through `read_at` (which fills the buffer
// from the offset and returns the bytes read). Errors name what is wrong with the archive.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t n)>;
Result<std::vector<ZipEntry>> read_zip_directory(const ReadAt& read_at, std::uint64_t size);

// Where an entry's compressed data starts: after its local header, which is read and checked.
Result<std::uint64_t> zip_entry_data_offset(const ReadAt& read_at, std::uint64_t size,
                                            const ZipEntry& entry);

// Code page 437 bytes as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace qv::cloud
