#include "app/asset_hash.h"

#include <cstring>

namespace qv {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t len = data.size();
    const std::size_t whole = len - len % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = load_le64(in + i);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    std::uint64_t b = static_cast<std::uint64_t>(len) << 56;
    for (std::size_t i = 0; i < len % 8; ++i) {
        b |= static_cast<std::uint64_t>(in[whole + i]) << (8 * i);
    }
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xee;
    for (int i = 0; i < 3; ++i) s.round();
    Hash128 out;
    out.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    for (int i = 0; i < 3; ++i) s.round();
    out.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

KeyHashes key_hashes(std::string_view key, std::uint64_t seed) {
    Hash128 h = siphash13_128(0, seed, key);
    return KeyHashes{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                     static_cast<std::uint32_t>(h.high)};
}

}  // namespace qv
