// CRC-32 as files commonly carry it (polynomial 0xEDB88320, bits taken
// lowest first, register started and finished inverted): the check value of
// "123456789" is 0xCBF43926. Saved games end with it so that a damaged file
// is known; the compiler derives a game's time stamp from it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// CRC_TABLE[0] is the usual table of one byte; CRC_TABLE[k] gives the CRC of
// a byte followed by k zero bytes, so that eight bytes are taken at a time
// (each table lookup independent of the others) instead of one.
inline constexpr std::array<std::array<uint32_t, 256>, 8> CRC_TABLE = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    return t;
}();

// The CRC of the bytes; a run in pieces passes each piece the CRC of those
// before it (0 for the first).
inline uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0)
{
    const auto &t = CRC_TABLE;
    crc = ~crc;
    size_t i = 0, n = bytes.size();
    const uint8_t *p = bytes.data();
    for (; i + 8 <= n; i += 8) {
        uint32_t lo = crc ^ (p[i] | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][p[i + 4]] ^ t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
    }
    for (; i < n; ++i)
        crc = t[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
