/*
 * Inflates a Deflate64 stream piece by piece, from a source callback to a sink callback. Inflater
 * reads block after block: stored bytes are copied, while fixed and dynamic blocks first get their
 * Huffman codes from build and then run through codes. Each output byte goes both into a 64 KiB
 * ring, from which later matches copy, and into a buffer that flush hands to the sink. Errors are
 * thrown as Failure from any depth and become a Status in run.
 */
#include "cloud/deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace qv::cloud {

namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 32;
constexpr std::size_t kWindow = 65536;
constexpr std::size_t kOutPiece = 65536;  // output handed to the receiver at a time

struct Failure {
    std::string text;
    bool from_sink = false;  // the receiver's own error, passed on as it is
};

// Canonical Huffman code: how many codes of each length, and the symbols in code order.
struct Huffman {
    std::array<short, kMaxBits + 1> count{};
    std::array<short, kMaxLitLen> symbol{};
};

// Builds the code from lengths. Returns the number of codes left unused: 0 for a complete
// code, above 0 for an incomplete one, below 0 for an over-subscribed one.
int build(Huffman& h, const short* length, int n) {
    h.count.fill(0);
    for (int s = 0; s < n; ++s) h.count[length[s]]++;
    if (h.count[0] == n) return 0;  // no codes: complete, decoding will fail if used
    // left counts the codes still free at each length: it doubles with every added bit and drops
    // by the codes used. Lengths {1, 2, 2} give 2 - 1 = 1, then 2 - 2 = 0, a complete code.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return left;
    }
    std::array<short, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int s = 0; s < n; ++s) {
        if (length[s] != 0) h.symbol[offs[length[s]]++] = static_cast<short>(s);
    }
    return left;
}

class Inflater {
  public:
    Inflater(const InflateSource& source, const InflateSink& sink) : source_(source), sink_(sink) {}

    Status run() {
        try {
            int last = 0;
            do {
                // The last flag comes before the block it belongs to, hence the loop test after
                // the block. A first byte of 0x05 gives last 1, then type 2, a dynamic block.
                last = bits(1);
                int type = bits(2);
                if (type == 0) {
                    stored();
                } else if (type == 1) {
                    fixed();
                } else if (type == 2) {
                    dynamic();
                } else {
                    throw Failure{"invalid block type"};
                }
            } while (!last);
            flush();
        } catch (const Failure& f) {
            return make_error(f.from_sink ? f.text : "deflate64: " + f.text);
        }
        return {};
    }

  private:
    // Callers ask only for bytes they still need, so a source that answers 0 has ended too early.
    int next_byte() {
        if (in_pos_ == in_len_) {
            in_len_ = source_(in_.data(), in_.size());
            in_pos_ = 0;
            if (in_len_ == 0) throw Failure{"the data ends early"};
        }
        return static_cast<unsigned char>(in_[in_pos_++]);
    }

    // Takes bits from the low end of each byte. Fewer than 8 stay in bit_buf_ afterwards, which
    // stored() relies on when it drops them; with need at most 16, val never holds more than 23
    // bits. A need of 0 reads nothing and gives 0.
    int bits(int need) {
        long val = bit_buf_;
        while (bit_cnt_ < need) {
            val |= static_cast<long>(next_byte()) << bit_cnt_;
            bit_cnt_ += 8;
        }
        bit_buf_ = static_cast<int>(val >> need);
        bit_cnt_ -= need;
        return static_cast<int>(val & ((1L << need) - 1));
    }

    void put(unsigned char byte) {
        window_[total_ % kWindow] = byte;
        ++total_;
        out_.push_back(static_cast<char>(byte));
        if (out_.size() >= kOutPiece) flush();
    }

    // Repeats `len` bytes from `dist` back in runs rather than byte by byte: one code can stand
    // for 65,538 bytes. A match repeats with period `dist`, so a run may copy from any multiple
    // of `dist` back that stays within the match's own source and the window; copying no more
    // than that distance reads only bytes already there, and a run never wraps the window.
    void copy_match(std::size_t dist, std::size_t len) {
        const std::size_t start = total_;
        const std::size_t farthest = kWindow / dist * dist;
        while (len > 0) {
            // With dist 3 and len 10, away from any boundary, the runs are 3, 6 and 1 bytes long,
            // taken from 3, 6 and 12 back.
            const std::size_t back = std::min(dist + (total_ - start) / dist * dist, farthest);
            const std::size_t from = (total_ - back) % kWindow;
            const std::size_t to = total_ % kWindow;
            const std::size_t run =
                std::min({len, back, kWindow - from, kWindow - to, kOutPiece - out_.size()});
            // When from lies ahead of to in the ring the two ranges can overlap, hence memmove.
            // The output is then taken at to, since the source bytes may have been overwritten.
            std::memmove(&window_[to], &window_[from], run);
            out_.append(reinterpret_cast<const char*>(&window_[to]), run);
            total_ += run;
            len -= run;
            if (out_.size() >= kOutPiece) flush();
        }
    }

    void flush() {
        if (out_.empty()) return;
        auto written = sink_(out_);
        out_.clear();
        if (!written) throw Failure{written.error(), true};
    }

    void stored() {
        bit_buf_ = 0;  // the rest of the current byte is padding
        bit_cnt_ = 0;
        int len = next_byte();
        len |= next_byte() << 8;
        int nlen = next_byte();
        nlen |= next_byte() << 8;
        // nlen is the complement of len: 05 00 is followed by FA FF. The mask drops the high bits
        // that ~ sets in an int.
        if (len != (~nlen & 0xffff)) throw Failure{"stored block length does not match"};
        while (len-- > 0) put(static_cast<unsigned char>(next_byte()));
    }

    // code grows one bit at a time; first is the lowest code of the current length and index the
    // place of its symbol. With lengths {1, 2, 2} the bits 1, 1 reach code 3 with first 2 and
    // index 1, so the result is symbol[1 + 1], which is 2.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= bits(1);
            int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw Failure{"invalid code"};
    }

    void codes(const Huffman& lencode, const Huffman& distcode) {
        // The last entry is where Deflate64 differs from Deflate: symbol 285 stands for 3 plus 16
        // extra bits, up to 65,538, not for a fixed 258.
        static constexpr short len_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                               15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                               67, 83, 99, 115, 131, 163, 195, 227, 3};
        static constexpr short len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
        // The last code reaches 49153 + 16383 = 65536, exactly the window. The bases above 32767
        // do not fit a short, hence int.
        static constexpr int dist_base[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                              17,   25,   33,   49,    65,    97,    129,   193,
                                              257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                              4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        static constexpr short dist_extra[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                 4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
        for (;;) {
            int symbol = decode(lencode);
            if (symbol < 256) {
                put(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == 256) return;
            symbol -= 257;
            // The fixed code also has symbols 286 and 287, which stand for no length and arrive
            // here as 29 and 30.
            if (symbol >= 29) throw Failure{"invalid length code"};
            long len = len_base[symbol] + bits(len_extra[symbol]);
            int dsym = decode(distcode);
            if (dsym >= 32) throw Failure{"invalid distance code"};
            std::size_t dist = static_cast<std::size_t>(dist_base[dsym]) + bits(dist_extra[dsym]);
            // A distance beyond total_ would read window bytes that were never written.
            if (dist > total_ || dist > kWindow) throw Failure{"distance too far back"};
            copy_match(dist, static_cast<std::size_t>(len));
        }
    }

    void fixed() {
        // Built on first use and kept for later fixed blocks, as the lengths do not depend on the
        // data. Both codes are complete, so build's result needs no check.
        if (!fixed_built_) {
            std::array<short, kMaxLitLen> lengths{};
            int s = 0;
            for (; s < 144; ++s) lengths[s] = 8;
            for (; s < 256; ++s) lengths[s] = 9;
            for (; s < 280; ++s) lengths[s] = 7;
            for (; s < kMaxLitLen; ++s) lengths[s] = 8;
            build(fixed_len_, lengths.data(), kMaxLitLen);
            std::array<short, kMaxDist> dist{};
            dist.fill(5);
            build(fixed_dist_, dist.data(), kMaxDist);
            fixed_built_ = true;
        }
        codes(fixed_len_, fixed_dist_);
    }

    void dynamic() {
        static constexpr short order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        int nlen = bits(5) + 257;
        int ndist = bits(5) + 1;
        int ncode = bits(4) + 4;
        if (nlen > 286) throw Failure{"too many length codes"};
        std::array<short, kMaxLitLen + kMaxDist> lengths{};
        int index = 0;
        for (; index < ncode; ++index) lengths[order[index]] = static_cast<short>(bits(3));
        for (; index < 19; ++index) lengths[order[index]] = 0;
        Huffman lencode, distcode;
        if (build(lencode, lengths.data(), 19) != 0) throw Failure{"incomplete code-length code"};
        index = 0;
        while (index < nlen + ndist) {
            int symbol = decode(lencode);
            if (symbol < 16) {
                lengths[index++] = static_cast<short>(symbol);
                continue;
            }
            short len = 0;
            int repeat = 0;
            if (symbol == 16) {
                if (index == 0) throw Failure{"repeat with no first length"};
                len = lengths[index - 1];
                repeat = 3 + bits(2);
            } else if (symbol == 17) {
                repeat = 3 + bits(3);
            } else {
                repeat = 11 + bits(7);
            }
            // Checked before writing: nlen + ndist is at most 286 + 32 = 318, so lengths has room
            // for all that passes.
            if (index + repeat > nlen + ndist) throw Failure{"too many lengths"};
            while (repeat-- > 0) lengths[index++] = len;
        }
        // nlen is at least 257, so entry 256 belongs to the literal/length code. Without that
        // symbol codes() could leave the block only by an error.
        if (lengths[256] == 0) throw Failure{"no end-of-block code"};
        int err = build(lencode, lengths.data(), nlen);
        // An incomplete code passes only when it consists of a single one-bit code: all lengths
        // are then 0 or 1, and two one-bit codes would already be complete.
        if (err && (err < 0 || nlen != lencode.count[0] + lencode.count[1])) {
            throw Failure{"bad literal/length code"};
        }
        err = build(distcode, lengths.data() + nlen, ndist);
        if (err && (err < 0 || ndist != distcode.count[0] + distcode.count[1])) {
            throw Failure{"bad distance code"};
        }
        codes(lencode, distcode);
    }

    const InflateSource& source_;
    const InflateSink& sink_;
    // Neither buffer is cleared first: only bytes read into it or written out are read back.
    std::array<char, 65536> in_;
    std::size_t in_len_ = 0, in_pos_ = 0;
    int bit_buf_ = 0, bit_cnt_ = 0;
    std::unique_ptr<unsigned char[]> window_ =
        std::make_unique_for_overwrite<unsigned char[]>(kWindow);
    // Counts the output of all blocks and is not reset between them, so a match may reach back
    // into an earlier block.
    std::size_t total_ = 0;
    std::string out_;
    Huffman fixed_len_, fixed_dist_;
    bool fixed_built_ = false;
};

}  // namespace

// Output goes to the sink while the input is still being read, so after a failure the sink may
// already have received part of it.
Status inflate_deflate64(const InflateSource& source, const InflateSink& sink) {
    return Inflater(source, sink).run();
}

}  // namespace qv::cloud
