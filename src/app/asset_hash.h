#pragma once
// The hash behind the embedded asset table's perfect-hash index: SipHash-1-3 with 128-bit output,
// keyed with 0 and the table's seed, split into three 32-bit parts. One part picks a displacement
// pair, the pair and the two other parts give the entry's position. Shared by the build-time
// generator and the lookup, so both place every key the same way.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

struct KeyHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// SipHash-1-3, 128-bit output, keys k0 and k1: the (low, high) 64-bit halves.
struct Hash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

KeyHashes key_hashes(std::string_view key, std::uint64_t seed);

// The entry position of a key under its bucket's displacement pair (32-bit wrapping arithmetic).
inline std::size_t displaced_index(const KeyHashes& h, Displacement d, std::size_t entries) {
    std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
    return static_cast<std::size_t>(mixed % static_cast<std::uint32_t>(entries));
}

}  // namespace qv
