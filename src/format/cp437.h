// The letters of a game's character set, code page 437, and their cases:
// the ASCII letters and the accented Latin letters of the set (Ç to Ü, á to
// Ñ, and ß). The parser reads them as letters of words, the compiler lowers
// vocabulary with the same table, and the formatter and the built-ins
// change case through it. A letter whose other case the set lacks (à, ß)
// keeps its one form.
#pragma once
#include <array>
#include <cstdint>

// Each byte's lower-case form (itself when it has none), and its upper-case
// form.
struct cp437case {
    std::array<uint8_t, 256> lower{}, upper{};
    std::array<bool, 256> letter{};
};

inline constexpr cp437case CP437_CASE = [] {
    cp437case t{};
    for (int c = 0; c < 256; ++c)
        t.lower[c] = t.upper[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) {
        t.upper[c] = static_cast<uint8_t>(c - 'a' + 'A');
        t.lower[c - 'a' + 'A'] = static_cast<uint8_t>(c);
        t.letter[c] = t.letter[c - 'a' + 'A'] = true;
    }
    // Ç ç, ü Ü, é É, ä Ä, å Å, æ Æ, ö Ö, ñ Ñ: the pairs of the set.
    const uint8_t pairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                                {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto &p : pairs) {
        t.upper[p[0]] = p[1];
        t.lower[p[1]] = p[0];
    }
    for (int c = 0x80; c <= 0x9A; ++c)
        t.letter[c] = true;
    for (int c = 0xA0; c <= 0xA5; ++c)
        t.letter[c] = true;
    t.letter[0xE1] = true;
    return t;
}();

inline bool cp437letter(uint8_t c) { return CP437_CASE.letter[c]; }
inline bool cp437upper(uint8_t c) { return CP437_CASE.letter[c] && CP437_CASE.lower[c] != c; }
// A lower-case letter: any letter that is not upper case (à and ß too).
inline bool cp437lower(uint8_t c) { return CP437_CASE.letter[c] && CP437_CASE.lower[c] == c; }
inline uint8_t cp437tolower(uint8_t c) { return CP437_CASE.lower[c]; }
inline uint8_t cp437toupper(uint8_t c) { return CP437_CASE.upper[c]; }
