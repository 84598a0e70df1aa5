// Unpacking any archive into a folder: an error or files, never a crash; nothing is written
// outside the destination; what is written is only plain files and folders (no link, no special
// file) and never more bytes than the limit allows.
//
// Input: the archive.

#include "cloud/zip_extract.h"

#include <sys/stat.h>

#include <fstream>

#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    const fs::path root = fuzz::private_home() / "zip";
    const fs::path archive = root / "pack.zip";
    const fs::path dest = root / "skins" / "pack" / "current";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);
    std::ofstream(archive, std::ios::binary) << fuzz::as_text(data, size);

    (void)cloud::extract_pack_zip(archive, dest,
                                  {.keep_exec_bits = true, .max_total_bytes = kLimit});

    // Outside the destination: only what was there before.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& p = entry.path();
        if (p == archive || p == root / "skins" || p == root / "skins" / "pack" || p == dest)
            continue;
        fuzz::require(p.string().rfind(dest.string() + "/", 0) == 0,
                      "something was written outside the destination");
    }
    std::uint64_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        const auto status = entry.symlink_status();
        fuzz::require(fs::is_regular_file(status) || fs::is_directory(status),
                      "a link or special file was made");
        if (fs::is_regular_file(status)) {
            written += entry.file_size();
            const auto perms = status.permissions() & fs::perms::all;
            fuzz::require(
                perms == (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read) ||
                    perms == (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec),
                "a file was made with other permissions than 0644 or 0755");
        }
    }
    fuzz::require(written <= kLimit, "more was unpacked than the limit allows");
    return 0;
}
