// The ZIP central directory of any bytes: entries or an error, never a crash or a read outside
// the archive; names decoded to UTF-8; an entry's data, where its local header is accepted, lies
// inside the archive. Each name as the extractor judges it: what is kept are components that
// stay below the destination (never empty, ".", "..", a separator or a control character).
//
// Input: the archive.

#include "cloud/zip_directory.h"

#include <cstring>

#include "cloud/zip_extract.h"
#include "core/text_util.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace qv;

void check_components(std::string_view name) {
    const auto comps = cloud::enclosed_components(name);
    if (!comps) return;
    fuzz::require(!comps->empty(), "a kept name has no components");
    for (const std::string& comp : *comps) {
        fuzz::require(!comp.empty() && comp != "." && comp != "..",
                      "a kept component is empty, . or ..");
        fuzz::require(comp.find_first_of("/\\") == std::string::npos,
                      "a kept component holds a separator");
        fuzz::require(!has_control_chars(comp), "a kept component holds a control character");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive = fuzz::as_text(data, size);
    const cloud::ReadAt read_at = [archive](std::uint64_t offset, char* buffer,
                                            std::size_t n) -> std::size_t {
        fuzz::require(offset <= archive.size() && n <= archive.size() - offset,
                      "a read past the archive's end");
        std::memcpy(buffer, archive.data() + offset, n);
        return n;
    };
    check_components(archive);
    const auto entries = cloud::read_zip_directory(read_at, archive.size());
    if (!entries) return 0;
    fuzz::require(entries->size() <= cloud::kMaxZipEntries, "too many entries read");
    for (const auto& entry : *entries) {
        fuzz::require(is_valid_utf8(entry.name), "a name is not UTF-8");
        check_components(entry.name);
        const auto offset = cloud::zip_entry_data_offset(read_at, archive.size(), entry);
        if (!offset) continue;
        fuzz::require(
            *offset <= archive.size() && entry.compressed_size <= archive.size() - *offset,
            "an entry's data lies outside the archive");
    }
    return 0;
}
