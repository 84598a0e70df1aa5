/*
 * Unpacks a ZIP archive below a destination folder, one entry at a time in directory order. Each
 * entry's name is judged first, then its kind and compression method, and only then is a file
 * created and the data sent to one of three decoders: the archive library, the Deflate64 inflater
 * or liblzma. The decoders read the archive by position from one shared descriptor and send their
 * output through a common writer, which keeps a running total over the whole archive and a
 * checksum for each entry. The first failure ends the work and leaves the files written so far in
 * place.
 */
#include "cloud/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "cloud/deflate64.h"
#include "cloud/zip_directory.h"
#include "platform/folder_writer.h"

namespace qv::cloud {

namespace {

using platform::FileDescriptor;

// The default argument is evaluated at each call, so os_error() must follow the failed system call
// before anything else can change errno.
std::string os_error(int err = errno) {
    return std::strerror(err);
}

// The most memory a decoder may take for one entry. xz and LZMA at their strongest settings
// need 64 MiB of dictionary; zstd's own default window limit is the same 128 MiB.
constexpr std::uint64_t kMaxDecoderMemory = std::uint64_t{128} << 20;

std::string too_much_memory() {
    return "extract: the entry needs more than " + std::to_string(kMaxDecoderMemory >> 20) +
           " MiB of memory to unpack";
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The file being written and the running total of unpacked bytes.
struct Output {
    int fd = -1;
    // Points at the one counter of the whole extraction, so many small entries meet the same limit
    // as a single large one.
    std::uint64_t* total = nullptr;
    std::uint64_t limit = 0;
    // Starts at 0 for each entry and covers the unpacked bytes; the xz and Deflate64 paths compare
    // it with the directory's value at the end.
    std::uint32_t crc = 0;

    // Counts before writing, so the piece that crosses the limit never reaches the disk. A total
    // exactly equal to the limit is still accepted.
    Status write(std::string_view piece) {
        *total += piece.size();
        if (*total > limit) return make_error("extract: size limit");
        crc = static_cast<std::uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                                                 static_cast<uInt>(piece.size())));
        if (auto written = platform::write_all(fd, piece); !written) {
            return make_error("extract: " + written.error());
        }
        return {};
    }
};

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xffff));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}

// One entry handed to the archive library as an archive of its own: a local header made from
// the directory's record (so a data descriptor or a lying local header changes nothing),
// followed by the entry's compressed bytes from the file.
struct EntryStream {
    std::string header;
    std::size_t header_pos = 0;
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    std::array<char, 65536> buf{};

    // Called by the library whenever it wants more input. The first call hands over the whole
    // made-up header, later ones up to 64 KiB of the entry's data, and 0 tells the library that
    // the input has ended. The returned pointer leads into this object, so it holds only until the
    // next call.
    static la_ssize_t read(struct archive* a, void* self, const void** out) {
        auto* s = static_cast<EntryStream*>(self);
        if (s->header_pos < s->header.size()) {
            *out = s->header.data() + s->header_pos;
            auto n = s->header.size() - s->header_pos;
            s->header_pos = s->header.size();
            return static_cast<la_ssize_t>(n);
        }
        if (s->remaining == 0) return 0;
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(s->remaining, s->buf.size()));
        ssize_t n = ::pread(s->fd, s->buf.data(), want, static_cast<off_t>(s->offset));
        // An end of file counts as a failure too, because remaining says that bytes are still due.
        if (n <= 0) {
            archive_set_error(a, EIO, "the archive cannot be read");
            return -1;
        }
        s->offset += static_cast<std::uint64_t>(n);
        s->remaining -= static_cast<std::uint64_t>(n);
        *out = s->buf.data();
        return n;
    }
};

// Builds a 31-byte header: 30 fixed bytes and the one-letter name "e", since the real name is
// never needed by the library. Both sizes are cut to 32 bits here, so the caller must have refused
// larger ones. Bit 3 of the flags is cleared because it would announce that the sizes follow the
// data.
std::string local_header_for(const ZipEntry& e) {
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 63);                                             // version needed
    put16(h, static_cast<std::uint16_t>(e.flags & ~0x0008));  // sizes are in this header
    put16(h, e.method);
    put16(h, 0);  // time
    put16(h, 0);  // date
    put32(h, e.crc32);
    put32(h, static_cast<std::uint32_t>(e.compressed_size));
    put32(h, static_cast<std::uint32_t>(e.uncompressed_size));
    put16(h, 1);  // name length
    put16(h, 0);  // extra length
    h += 'e';
    return h;
}

// The dictionary an LZMA entry (method 14) asks for, from its properties header: two bytes of
// version, two of properties size (5), then lc/lp/pb and the dictionary size. None when the
// header is not there.
std::optional<std::uint32_t> lzma_dictionary_size(int archive_fd, std::uint64_t data_offset,
                                                  const ZipEntry& e) {
    // The dictionary size is the little-endian number in bytes 5 to 8, after 2 + 2 + 1 bytes. The
    // bytes 00 00 00 04 give 0x04000000, which is 64 MiB.
    std::array<unsigned char, 9> header{};
    if (e.compressed_size < header.size() ||
        ::pread(archive_fd, header.data(), header.size(), static_cast<off_t>(data_offset)) !=
            static_cast<ssize_t>(header.size())) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(header[5] | header[6] << 8 | header[7] << 16 |
                                      std::uint32_t{header[8]} << 24);
}

Status copy_with_library(int archive_fd, std::uint64_t data_offset, const ZipEntry& e,
                         Output& out) {
    // The made-up header has only 32-bit size fields and no extra field, and 0xffffffff there is
    // the ZIP64 marker. Such entries are refused whatever total limit the caller has set.
    if (e.compressed_size >= 0xffffffff || e.uncompressed_size >= 0xffffffff) {
        return make_error("extract: size limit");
    }
    // The library's LZMA decoder takes the dictionary the entry asks for, however large.
    if (e.method == 14) {
        auto dictionary = lzma_dictionary_size(archive_fd, data_offset, e);
        // An entry too short to hold the properties passes this check and is left for the library
        // to judge.
        if (dictionary && *dictionary > kMaxDecoderMemory) return make_error(too_much_memory());
    }
    // Declared before the archive handle so that it is destroyed after it: the library keeps a
    // pointer to the stream until the handle is freed.
    EntryStream stream;
    stream.header = local_header_for(e);
    stream.fd = archive_fd;
    stream.offset = data_offset;
    stream.remaining = e.compressed_size;
    std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                    &archive_read_free);
    if (!a) return make_error("zip entry: cannot start the archive reader");
    // The streamable reader works from local headers, front to back. That fits a stream which has
    // no central directory and cannot seek.
    archive_read_support_format_zip_streamable(a.get());
    archive_read_support_filter_none(a.get());
    auto lib_error = [&a](std::string_view prefix) {
        const char* text = archive_error_string(a.get());
        return make_error(std::string(prefix) + (text ? text : "unknown error"));
    };
    if (archive_read_open(a.get(), &stream, nullptr, &EntryStream::read, nullptr) != ARCHIVE_OK) {
        return lib_error("zip entry: ");
    }
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) return lib_error("zip entry: ");
    std::array<char, 65536> buf{};
    for (;;) {
        la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
        if (n < 0) return lib_error("extract: ");
        if (n == 0) return {};
        if (auto w = out.write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) {
            return w;
        }
    }
}

// An entry's compressed bytes, read piece by piece from the archive.
struct EntrySource {
    // The descriptor is borrowed and read with pread, so its file position is neither used nor
    // moved.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    bool read_failed = false;

    // Returns 0 both at the end of the entry and on a read error. Callers must look at read_failed
    // to tell the two apart.
    std::size_t operator()(char* buf, std::size_t cap) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, cap));
        if (want == 0) return 0;
        ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset));
        if (n <= 0) {
            read_failed = true;
            return 0;
        }
        offset += static_cast<std::uint64_t>(n);
        remaining -= static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
};

// XZ entries (method 95) are decoded here rather than by the archive library, which gives the
// decoder no memory limit: a hostile block header could make it allocate 4 GiB.
Status copy_xz(int archive_fd, std::uint64_t data_offset, const ZipEntry& e, Output& out) {
    lzma_stream xz = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&xz, kMaxDecoderMemory, 0) != LZMA_OK) {
        return make_error("extract: cannot start the xz decoder");
    }
    // From here on each return path has to release the decoder's memory, which this guard does; it
    // must not be set to run twice.
    std::unique_ptr<lzma_stream, decltype(&lzma_end)> ended(&xz, &lzma_end);
    EntrySource source{archive_fd, data_offset, e.compressed_size};
    std::array<char, 65536> in{};
    std::array<char, 65536> buf{};
    for (;;) {
        // New input is read only when the last piece is used up, as a refill would overwrite bytes
        // the decoder has not yet taken.
        if (xz.avail_in == 0 && source.remaining > 0) {
            xz.avail_in = source(in.data(), in.size());
            xz.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
            if (source.read_failed) return make_error("extract: the archive cannot be read");
        }
        xz.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
        xz.avail_out = buf.size();
        // LZMA_FINISH says that no input will follow what is already in the buffer. With it, data
        // that stops too early ends in an error from the decoder instead of an endless wait for
        // more.
        const lzma_ret ret = lzma_code(&xz, source.remaining == 0 ? LZMA_FINISH : LZMA_RUN);
        const std::size_t produced = buf.size() - xz.avail_out;
        // Output is written before the return code is examined, because the call that reports the
        // end of the stream or an error can also have produced bytes.
        if (auto w = out.write(std::string_view(buf.data(), produced)); !w) return w;
        if (ret == LZMA_STREAM_END) break;
        if (ret == LZMA_MEMLIMIT_ERROR) return make_error(too_much_memory());
        if (ret != LZMA_OK) return make_error("extract: damaged xz data");
    }
    if (out.crc != e.crc32) return make_error("extract: checksum mismatch");
    return {};
}

Status copy_deflate64(int archive_fd, std::uint64_t data_offset, const ZipEntry& e, Output& out) {
    EntrySource source{archive_fd, data_offset, e.compressed_size};
    // Passed by reference so that the flag read below belongs to the very source the inflater
    // used; with a copy a read failure would go unnoticed here.
    auto inflated = inflate_deflate64(std::ref(source),
                                      [&out](std::string_view piece) { return out.write(piece); });
    // Checked before the inflater's own result: to the inflater a failed read looks like the end
    // of the input, so its error would name the wrong cause.
    if (source.read_failed) return make_error("extract: the archive cannot be read");
    if (!inflated) {
        const auto& text = inflated.error();
        // Errors that come from the writer already start with "extract: " and pass through as they
        // are; the others get the prefix here.
        return make_error(text.rfind("extract: ", 0) == 0 ? text : "extract: " + text);
    }
    if (out.crc != e.crc32) return make_error("extract: checksum mismatch");
    return {};
}

// The name as it can be shown in a message: control characters become "?".
std::string printable(std::string name) {
    // Bytes from 0x80 up are left alone, so multi-byte UTF-8 characters stay whole.
    for (char& ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) ch = '?';
    }
    return name;
}

// A mode without type bits, which includes entries not made on Unix, does not count as special. A
// symbolic link with mode 0120777 does.
bool is_special_file(const ZipEntry& e) {
    std::uint32_t type = e.unix_mode() & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

}  // namespace

std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
    if (name.empty() || is_separator(name.front())) return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return std::nullopt;
    }
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    std::vector<std::string> comps;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is closed like the others.
    // "a/./b" gives a and b, and "a/../b" gives b, while "a/../../b" is refused because the second
    // ".." finds nothing left to take back.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(name[i])) continue;
        std::string_view comp = name.substr(start, i - start);
        start = i + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (comps.empty()) return std::nullopt;
            comps.pop_back();
            continue;
        }
        comps.emplace_back(comp);
    }
    if (comps.empty()) return std::nullopt;
    return comps;
}

Status extract_pack_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                        const ExtractOptions& options) {
    FileDescriptor file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return make_error("open zip: " + os_error());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return make_error("open zip: " + os_error());
    // Only for a regular file is st_size the length of the data, and the bounds checks of the
    // directory reader rest on it.
    if (!S_ISREG(st.st_mode)) return make_error("open zip: not a file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Holds just the descriptor's number, so file must stay open while this is in use. A failed
    // read becomes 0, which the directory reader reports as an error.
    ReadAt read_at = [fd = file.get()](std::uint64_t offset, char* buf,
                                       std::size_t n) -> std::size_t {
        ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    };
    auto entries = read_zip_directory(read_at, size);
    if (!entries) return make_error("read zip: " + entries.error());

    platform::FolderWriter out_dir;
    if (auto opened = out_dir.open(dest); !opened) return opened;
    std::uint64_t total = 0;
    for (const auto& e : *entries) {
        // Encryption fails the whole archive, even when refuse_skipped is off. Bit 6 marks strong
        // encryption, besides the general bit tested by encrypted().
        if (e.encrypted() || (e.flags & 0x0040) != 0) {
            return make_error("zip entry: encrypted entries are not supported");
        }
        auto comps = enclosed_components(e.name);
        // The name and type are judged before anything is created, so a skipped entry leaves no
        // trace, and its method or data position cannot fail the archive.
        if (!comps || is_special_file(e)) {
            if (!options.refuse_skipped) continue;
            return make_error(std::string("zip entry: ") +
                              (comps ? "a link or special file" : "an unsafe name") + ": " +
                              printable(e.name));
        }
        // A folder is known by a trailing separator or by its Unix type. Reading back() is fine
        // here: an empty name has no components and was handled above.
        if (is_separator(e.name.back()) || (e.unix_mode() & S_IFMT) == S_IFDIR) {
            auto made = out_dir.folder(*comps, comps->size());
            if (!made) return std::move(made).take_error();
            continue;
        }
        // The method and the data position are both checked before the file is created, so a
        // refusal does not leave an empty file behind.
        switch (e.method) {
            case 0:
            case 8:
            case 9:
            case 12:
            case 14:
            case 93:
            case 95:
                break;
            default:
                return make_error("zip entry: unsupported compression method " +
                                  std::to_string(e.method));
        }
        auto data = zip_entry_data_offset(read_at, size, e);
        if (!data) return make_error("zip entry: " + data.error());
        // Of the stored mode only the execute bits count, and any one of them is enough: 0100755
        // and 0100744 both become 0755. Set-user-ID and similar bits are never carried over.
        mode_t mode = (options.keep_exec_bits && (e.unix_mode() & 0111) != 0) ? 0755 : 0644;
        auto fd = out_dir.create(*comps, mode);
        if (!fd) return std::move(fd).take_error();
        Output out{fd->get(), &total, options.max_total_bytes};
        Status copied = e.method == 9    ? copy_deflate64(file.get(), *data, e, out)
                        : e.method == 95 ? copy_xz(file.get(), *data, e, out)
                                         : copy_with_library(file.get(), *data, e, out);
        if (!copied) return copied;
    }
    return {};
}

}  // namespace qv::cloud
