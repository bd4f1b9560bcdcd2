// Little-endian loads and stores for every byte that comes from a file or lives
// inside a cache block. Unaligned access goes through memcpy, never through a
// cast of a byte pointer to a wider type; on a little-endian host the copy is
// a single load or store.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t lerd16(const uint8_t *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
}

inline int16_t lerd16s(const uint8_t *p)
{
    return static_cast<int16_t>(lerd16(p));
}

inline uint32_t lerd32(const uint8_t *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
}

inline int32_t lerd32s(const uint8_t *p)
{
    return static_cast<int32_t>(lerd32(p));
}

inline void lewr16(uint8_t *p, uint16_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void lewr32(uint8_t *p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}
