// The game character set's glyphs (code page 437) as UTF-8, and UTF-8 read
// back into the set: what the consoles and the compiler need to turn the
// game's one-byte text into Unicode and back. Header-only data, so that the
// tools may share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// The UTF-8 of each byte from 128 up: the set's glyph as Unicode has it.
inline constexpr const char *CP437_UTF8[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// The length of the sound UTF-8 sequence at s (of n bytes), its code point in
// *u; 0 when s starts none (a lone follower, a cut, an overlong form, a
// surrogate, a number past Unicode).
inline size_t utf8decode(const unsigned char *s, size_t n, uint32_t *u)
{
    if (n == 0)
        return 0;
    unsigned char c = s[0];
    if (c < 0x80) {
        *u = c;
        return 1;
    }
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || len > n)
        return 0;
    uint32_t v = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
    for (size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[k] & 0x3Fu);
    }
    if ((len == 3 && (v < 0x800 || (v >= 0xD800 && v < 0xE000))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)))
        return 0;
    *u = v;
    return len;
}

// The byte of the set that shows code point u, or -1 when it has none.
inline int cp437of(uint32_t u)
{
    if (u < 0x80)
        return static_cast<int>(u);
    char enc[4];
    size_t len;
    if (u < 0x800) {
        enc[0] = static_cast<char>(0xC0 | (u >> 6));
        enc[1] = static_cast<char>(0x80 | (u & 0x3F));
        len = 2;
    } else if (u < 0x10000) {
        enc[0] = static_cast<char>(0xE0 | (u >> 12));
        enc[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        enc[2] = static_cast<char>(0x80 | (u & 0x3F));
        len = 3;
    } else {
        return -1;
    }
    for (int k = 0; k < 128; ++k)
        if (std::string_view(CP437_UTF8[k]) == std::string_view(enc, len))
            return 128 + k;
    return -1;
}
