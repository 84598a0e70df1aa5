// Our Deflate64 inflater on any bytes: output or an error, never a crash, a hang or a read
// outside its window; the output it gives before an error stays within what the receiver takes.
// And on streams it must read like deflate (stored blocks and Huffman-coded literals, which the
// two formats share), the bytes come back as they went in.
//
// Input: the compressed stream (first byte: how many bytes the source hands over at a time);
// the same bytes are also compressed by zlib and inflated back.
// fuzz-links: z

#include "cloud/deflate64.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using namespace qv;

// What the receiver takes per stream. Four windows: enough for copies that reach back across the
// window's wrap-around and for the receiver's refusal in the middle of a piece, while one short
// input of long matches (65,538 bytes a code) no longer writes megabytes per run.
constexpr std::size_t kMaxOutput = std::size_t{4} << 16;

// Inflates `stream`, handed over in pieces of at most `piece` bytes; none on an error.
std::optional<std::string> inflate(std::string_view stream, std::size_t piece) {
    std::size_t at = 0;
    std::string out;
    const cloud::InflateSource source = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, piece, stream.size() - at});
        std::copy_n(stream.data() + at, n, buffer);
        at += n;
        return n;
    };
    const cloud::InflateSink sink = [&out](std::string_view bytes) -> Status {
        if (out.size() + bytes.size() > kMaxOutput) return make_error("receiver full");
        out.append(bytes);
        return {};
    };
    if (!cloud::inflate_deflate64(source, sink)) return std::nullopt;
    return out;
}

// zlib's raw deflate of `bytes` with no matches (level 0: stored blocks; otherwise Huffman
// coding of literals only). One compressor per level for the whole run, reset for each input:
// setting one up and ending it took longer than the rest of the run.
std::string deflate_without_matches(std::string_view bytes, int level) {
    struct Compressor {
        z_stream z{};
        explicit Compressor(int level) {
            fuzz::require(deflateInit2(&z, level, Z_DEFLATED, -15, 8,
                                       level == 0 ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY) == Z_OK,
                          "zlib does not start");
        }
        ~Compressor() { deflateEnd(&z); }
    };
    static Compressor stored(0), huffman(6);
    z_stream& z = (level == 0 ? stored : huffman).z;
    fuzz::require(deflateReset(&z) == Z_OK, "zlib does not start over");
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    fuzz::require(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib does not finish");
    out.resize(z.total_out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] * 257;
    const std::string_view bytes = fuzz::as_text(data + 1, size - 1);

    const auto whole = inflate(bytes, bytes.size() + 1);
    const auto pieces = inflate(bytes, piece);
    fuzz::require(whole == pieces, "the output depends on how the input was handed over");

    for (int level : {0, 6}) {
        const auto back = inflate(deflate_without_matches(bytes, level), piece);
        fuzz::require(back && *back == bytes, "a deflate stream without matches reads back wrong");
    }
    return 0;
}
