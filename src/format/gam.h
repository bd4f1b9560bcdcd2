// The game file's fixed parts, shared by the loader and the tools that write
// and read game files: the header, the flags, the section names, the record
// types and the scrambling of data runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Header: signature (13 bytes), version (7), flags word, time stamp (26).
inline constexpr char GAM_SIGNATURE[13] = {'V', 'E', 'L', 'K', '2', ' ', 'b', 'i', 'n', '\n', '\r', '\x1a', '\0'};
inline constexpr char GAM_VERSION[7] = {'v', '2', '.', '0', '.', '0', '\0'};
inline constexpr size_t GAM_SIGLEN = 13;
inline constexpr size_t GAM_VERLEN = 7;
inline constexpr size_t GAM_STAMPLEN = 26;
inline constexpr size_t GAM_HEADERLEN = GAM_SIGLEN + GAM_VERLEN + 2 + GAM_STAMPLEN; // 48

// Header flags.
enum : uint16_t {
    GAMF_NOSTART1 = 0x0001,   // the start function is not run while loading
    GAMF_SCRAMBLED = 0x0008,  // data runs are scrambled (fioxor)
    GAMF_NOSTART10 = 0x0010,  // the start function is not run while loading
    GAMF_INDEXED = 0x0020,    // objects are found through FST; OBJ is skipped
};

// Sections, in the order of the loader's table. Each is introduced by a name
// length byte, the name and the 4-byte offset of the next section's header.
#define GAM_SECTIONS(X) \
    X(OBJ, "OBJ")           /* object records until the next offset */ \
    X(FST, "FST")           /* 11-byte index records of the objects */ \
    X(XFCN, "XFCN")         /* one external function's code */ \
    X(INH, "INH")           /* inheritance records */ \
    X(REQ, "REQ")           /* the required objects, an array of words */ \
    X(VOC, "VOC")           /* vocabulary records */ \
    X(FMTSTR, "FMTSTR")     /* size word, then the format-string table */ \
    X(CMPD, "CMPD")         /* size word, then the compound words */ \
    X(SPECWORD, "SPECWORD") /* size word, then the special words */ \
    X(SYMTAB, "SYMTAB")     /* symbol records, ended by a zero name length */ \
    X(SRC, "SRC")           /* source-line records */ \
    X(PREINIT, "PREINIT")   /* one word: the preinitialisation function */ \
    X(ERRMSG, "ERRMSG")     /* a message file image */ \
    X(EXTCNT, "EXTCNT")     /* one word: the number of external functions */ \
    X(PRPCNT, "PRPCNT")     /* one word: the number of properties */ \
    X(END, "$EOF")          /* end of the chain */

enum class gamsec : uint8_t {
#define GAM_SECENUM(id, name) id,
    GAM_SECTIONS(GAM_SECENUM)
#undef GAM_SECENUM
    NONE,
};

inline constexpr std::string_view gamsecnames[] = {
#define GAM_SECNAME(id, name) name,
    GAM_SECTIONS(GAM_SECNAME)
#undef GAM_SECNAME
};

inline gamsec gamsecfind(std::string_view name)
{
    for (size_t i = 0; i < std::size(gamsecnames); ++i)
        if (gamsecnames[i] == name)
            return static_cast<gamsec>(i);
    return gamsec::NONE;
}

// Object record types (OBJ and FST).
enum : uint8_t {
    GAMR_FUNC = 1,    // a function: its block size is loaded
    GAMR_OBJ = 2,     // an object: its stored count is loaded into a larger block
    GAMR_RES7 = 7,    // a number reserved for an object made at run time
    GAMR_RES8 = 8,
    GAMR_XFCN = 10,   // an external function's name
};

// Flags of a vocabulary record (VOC) and of an inheritance record (INH), as
// the file stores them and the parser keeps them.
enum : uint16_t {
    WRF_NOOBJ = 0x0001, // the word names no object: vocfindw and vocnextw skip it
};
enum : uint8_t {
    IRF_CLASS = 0x01,   // the object is a class
};

inline constexpr size_t GAM_FSTLEN = 11;
inline constexpr uint16_t GAM_REQWORDS = 10;
inline constexpr uint16_t GAM_RESBLOCK = 256; // block made for a reserved number
inline constexpr size_t GAM_XNAMELEN = 40;    // external function names, terminator included

// Scrambling: a running-key exclusive-or over one run of bytes. The key starts
// at the same value for every run and grows by a fixed step; the same
// operation scrambles and unscrambles.
inline constexpr uint8_t GAM_XORINIT = 0x3F;
inline constexpr uint8_t GAM_XORSTEP = 0x53;

inline void fioxor(uint8_t *p, size_t len)
{
    uint8_t key = GAM_XORINIT;
    for (size_t i = 0; i < len; ++i) {
        p[i] ^= key;
        key = static_cast<uint8_t>(key + GAM_XORSTEP);
    }
}
