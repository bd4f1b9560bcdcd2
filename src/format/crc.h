// CRC-32 as files commonly carry it (polynomial 0xEDB88320, bits taken
// lowest first, register started and finished inverted): the check value of
// "123456789" is 0xCBF43926. Saved games end with it so that a damaged file
// is known; the compiler derives a game's time stamp from it.
#pragma once
#include <array>
#include <cstdint>
#include <span>

inline constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

// The CRC of the bytes; a run in pieces passes each piece the CRC of those
// before it (0 for the first).
inline uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0)
{
    crc = ~crc;
    for (uint8_t b : bytes)
        crc = CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
