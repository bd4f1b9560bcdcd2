// Value type codes: one byte before every stored value, list element and
// stack slot. The game file, the value stack, lists and saved games share them.
#pragma once
#include <cstdint>

enum : uint8_t {
    DT_NUMBER = 1,    // signed 32-bit
    DT_OBJECT = 2,    // 16-bit object number
    DT_SSTRING = 3,   // length word (counting itself) then text
    DT_FRAME = 4,     // stack only: a saved frame base
    DT_NIL = 5,
    DT_CODE = 6,      // property only: a method's byte code
    DT_LIST = 7,      // length word (counting itself) then elements
    DT_TRUE = 8,
    DT_DSTRING = 9,   // self-printing string, laid out like DT_SSTRING
    DT_FUNCPTR = 10,  // 16-bit object number of a function
    DT_TPL = 11,      // verb template table: count byte, then 10-byte records
    DT_PROPNUM = 13,  // 16-bit property number
    DT_DEFERRED = 14, // property only: the value is produced on first use
    DT_REDIRECT = 15, // property only: 16-bit property number standing in for this one
};

// Object numbers and property numbers.
using mcmon = uint16_t;
using propid = uint16_t;
inline constexpr mcmon MCMON_NONE = 0xFFFF;
