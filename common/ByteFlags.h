#pragma once
// Masks of one byte per row turned into one bit per row, eight rows at a time. Byte k of eight
// is read as bits 8k..8k+7 of a word, as on the little-endian machines the program runs on.

#include <cstdint>
#include <cstring>

namespace mapcomponent {

// 1 in each byte of `word` that is not 0, 0 in the others.
inline uint64_t nonZeroFlags(uint64_t word) {
    constexpr uint64_t kLow = 0x0101010101010101ull;
    constexpr uint64_t kSeven = 0x7f7f7f7f7f7f7f7full;
    return ((word | ((word & kSeven) + kSeven)) >> 7) & kLow;
}

// Byte k's low bit to bit k, for bytes of 0 or 1.
inline uint8_t bitsOfFlags(uint64_t flags) {
    return uint8_t((flags * 0x0102040810204080ull) >> 56);
}

// Bit k set when byte k of the eight at `bytes` is not 0.
inline uint8_t nonZeroBits(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return bitsOfFlags(nonZeroFlags(word));
}

}  // namespace mapcomponent
