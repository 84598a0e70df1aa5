/*
 * Reads a file under the size cap, checks its bytes as UTF-8, then hands back text, an error or an
 * empty string.
 */
#include "runtime/profiles/text_files.h"

#include "core/json_io.h"
#include "core/text_util.h"

namespace qv::profiles {

Result<std::string> whole_text_from(Result<std::string> bytes, const std::filesystem::path& shown) {
    // A read error passes through unchanged, so the check below dereferences only a present value.
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes)) {
        return make_error("cannot read " + shown.string() + ": the text is not valid UTF-8");
    }
    return bytes;
}

Result<std::string> read_whole_text(const std::filesystem::path& path) {
    return whole_text_from(read_file_bytes(path, kMaxWholeTextBytes), path);
}

std::string read_text_or_empty(const std::filesystem::path& path) {
    // The error is dropped here, so an empty file and a failed read look alike.
    return read_whole_text(path).value_or(std::string());
}

}  // namespace qv::profiles
