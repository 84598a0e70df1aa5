#pragma once
// Unpacking a ZIP archive into a folder, writing only below it. Entries are read in the order of
// the archive's directory; the archive library decompresses stored, deflate, bzip2, LZMA and
// zstd entries, our own inflater Deflate64 ones and liblzma XZ ones. No decoder may take more
// than 128 MiB of memory (an LZMA entry asking for a larger dictionary is refused before it is
// decoded). Names are judged here: entries whose names would lead outside, links and other
// special files, and names with control characters are skipped; files are created by this code
// (no link followed, 0644, or 0755 where asked to keep execute bits). At most 10,000 entries and
// 256 MiB unpacked, counted as the bytes come out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::cloud {

struct ExtractOptions {
    bool keep_exec_bits = false;  // an entry made on Unix with an execute bit becomes 0755
    // An entry that would be skipped (see above) fails the unpacking with "zip entry: ..."
    // instead, for archives that must arrive whole.
    bool refuse_skipped = false;
    std::uint64_t max_total_bytes = std::uint64_t{256} << 20;
};

// The components of an entry's name below the destination ("/" and "\" both separate, "." and
// empty components dropped, ".." taking one back), or none when the entry is to be skipped: a
// NUL or other control character, an absolute name or drive prefix, a ".." that climbs out, or a
// name that leaves nothing.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name);

// Fails with "open zip: ...", "read zip: ...", "zip entry: ...", "mkdir: ...", "create: ..." or
// "extract: ..." (the first failure ends the work; what was written before stays).
Status extract_pack_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                        const ExtractOptions& options = {});

}  // namespace qv::cloud
