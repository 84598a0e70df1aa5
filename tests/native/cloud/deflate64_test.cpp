#include "cloud/deflate64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::cloud {
namespace {

// Writes a Deflate64 stream bit by bit: stored blocks and fixed-code blocks whose matches all
// use length code 285 (16 extra bits, so one code can repeat up to 65,538 bytes).
class StreamWriter {
  public:
    void stored(std::string_view bytes, bool last) {  // in blocks of at most 65,535 bytes
        do {
            const std::string_view block = bytes.substr(0, 65535);
            bytes.remove_prefix(block.size());
            header(last && bytes.empty(), 0);
            if (bits_ != 0) flush_byte();
            const auto len = static_cast<std::uint16_t>(block.size());
            put(len, 16);
            put(static_cast<std::uint16_t>(~len), 16);
            out_ += block;
        } while (!bytes.empty());
    }
    void fixed_begin(bool last) { header(last, 1); }
    void literal(unsigned char byte) {
        if (byte < 144) {
            code(0x30 + byte, 8);
        } else {
            code(0x190 + (byte - 144), 9);
        }
    }
    void match(std::size_t length, std::size_t distance) {
        code(0xc0 + (285 - 280), 8);
        put(static_cast<std::uint32_t>(length - 3), 16);
        static constexpr std::uint32_t base[32] = {
            1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
            49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
            2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
        int symbol = 31;
        while (base[symbol] > distance) --symbol;
        code(static_cast<std::uint32_t>(symbol), 5);
        put(static_cast<std::uint32_t>(distance - base[symbol]), symbol < 4 ? 0 : symbol / 2 - 1);
    }
    void fixed_end() { code(0, 7); }
    std::string done() {
        if (bits_ != 0) flush_byte();
        return out_;
    }

  private:
    void header(bool last, int type) {
        put(last ? 1 : 0, 1);
        put(static_cast<std::uint32_t>(type), 2);
    }
    void put(std::uint32_t value, int count) {  // least significant bit first
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << bits_;
            if (++bits_ == 8) flush_byte();
        }
    }
    void code(std::uint32_t value, int count) {  // Huffman codes go most significant bit first
        for (int i = count - 1; i >= 0; --i) put((value >> i) & 1u, 1);
    }
    void flush_byte() {
        out_ += static_cast<char>(acc_);
        acc_ = 0;
        bits_ = 0;
    }
    std::string out_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
};

std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245 + 12345;
        out += static_cast<char>((seed >> 16) & 0xff);
    }
    return out;
}

// Inflates from a source handing over at most `piece` bytes at a time; also the pieces the
// receiver got.
Result<std::string> inflate(const std::string& stream, std::size_t piece,
                            std::vector<std::size_t>* pieces = nullptr) {
    std::size_t at = 0;
    std::string out;
    auto status = inflate_deflate64(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min({capacity, piece, stream.size() - at});
            std::copy_n(stream.data() + at, n, buffer);
            at += n;
            return n;
        },
        [&](std::string_view bytes) -> Status {
            if (pieces) pieces->push_back(bytes.size());
            out.append(bytes);
            return {};
        });
    if (!status) return make_error(status.error());
    return out;
}

// Matches of every reach: a short period repeated past the window's wrap-around and the
// receiver's 64 KiB pieces, the whole window back, and far matches whose source and
// destination wrap at different points. The expected output is the byte-by-byte definition:
// each byte of a match is the byte `distance` back.
TEST(Deflate64, MatchesRepeatWhatLiesTheirDistanceBack) {
    struct Match {
        std::size_t length, distance;
    };
    struct Case {
        const char* what;
        std::string prefix;  // stored, before the matches
        std::vector<Match> matches;
    } cases[] = {
        {"one byte run", "x", {{65538, 1}, {65538, 1}}},
        {"short period over the wrap", "abc", {{65538, 3}, {40000, 3}}},
        {"the whole window back", noise(65535, 7) + "z", {{65538, 65536}, {65538, 65536}}},
        {"far, wrapping apart", noise(60000, 9), {{30000, 50001}, {65538, 40000}, {1000, 49153}}},
        {"period longer than one run", noise(5000, 11), {{65538, 4999}, {3, 65536}}},
        {"short period cut by the wrap", noise(65530, 13), {{1000, 7}, {65538, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamWriter w;
        w.stored(c.prefix, false);
        w.fixed_begin(true);
        std::string expected = c.prefix;
        for (const auto& m : c.matches) {
            w.match(m.length, m.distance);
            for (std::size_t i = 0; i < m.length; ++i) {
                expected += expected[expected.size() - m.distance];
            }
            w.literal('#');
            expected += '#';
        }
        w.fixed_end();
        const std::string stream = w.done();
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
            std::vector<std::size_t> pieces;
            auto out = inflate(stream, piece, &pieces);
            ASSERT_TRUE(out) << out.error();
            EXPECT_TRUE(*out == expected)
                << "output differs, " << out->size() << " bytes against " << expected.size();
            EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), 65536u);
        }
    }
}

TEST(Deflate64, DamagedStreamsFail) {
    struct Case {
        const char* what;
        std::string stream;
        const char* error;
    } cases[] = {
        {"a match before any output",
         [] {
             StreamWriter w;
             w.fixed_begin(true);
             w.literal('a');
             w.match(10, 2);
             w.fixed_end();
             return w.done();
         }(),
         "deflate64: distance too far back"},
        {"the stream ends inside a match",
         [] {
             StreamWriter w;
             w.fixed_begin(true);
             w.literal('a');
             w.match(70000 - 3, 1);
             return w.done().substr(0, 3);
         }(),
         "deflate64: the data ends early"},
        {"block type 3", std::string(1, '\x07'), "deflate64: invalid block type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = inflate(c.stream, c.stream.size());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error);
    }
}

// The receiver's own error ends the inflation as it is, also in the middle of a long match.
TEST(Deflate64, TheReceiversErrorEndsTheInflation) {
    StreamWriter w;
    w.fixed_begin(true);
    w.literal('a');
    for (int i = 0; i < 4; ++i) w.match(65538, 1);
    w.fixed_end();
    const std::string stream = w.done();
    std::size_t at = 0, received = 0;
    auto status = inflate_deflate64(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, stream.size() - at);
            std::copy_n(stream.data() + at, n, buffer);
            at += n;
            return n;
        },
        [&](std::string_view bytes) -> Status {
            if (received + bytes.size() > 100000) return make_error("receiver full");
            received += bytes.size();
            return {};
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "receiver full");
    EXPECT_EQ(received, 65536u);
}

}  // namespace
}  // namespace qv::cloud
