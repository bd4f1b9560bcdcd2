// The message file: the texts of the numbered errors and of the usage lines,
// kept outside the program in "VELKERR.MSG" (or in a game file's ERRMSG
// section) and looked up by code.
//
// Layout, little-endian: a 16-bit count n; n index entries of 6 bytes (16-bit
// code, 32-bit position of the text), sorted by code as unsigned numbers; then
// the texts, each ending with a line feed (a carriage return before it is
// allowed). Positions count from the first byte of the file that holds the
// index, plus the context's errcxmbase.
//
// Ownership. The context either owns its message file (it opened it through
// errmsgopen and closes it at errmsgclose or when the context goes) or borrows
// it (the game file, which the loader owns). A borrowed file is never closed
// here; the loader calls errmsgdetach before it closes the file, after which
// no lookup touches it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "err/err.h"

inline constexpr const char *ERRMSG_NAME = "VELKERR.MSG";
// Size of the buffer the program's path is copied into to build the name.
inline constexpr size_t ERRMSG_PATHMAX = 128;

// Whose file errmsgload is handed.
enum class errmsgown : uint8_t {
    owned,    // the context takes the file and closes it, even when it does not use it
    borrowed, // the caller keeps the file and closes it, after errmsgdetach
};

// Opens "VELKERR.MSG" for binary reading: beside the program when its path is
// given (the current directory is not tried then), in the current directory
// when it is nullptr. None when it cannot be opened, or when the directory
// and the name do not fit the 128-byte name buffer.
std::FILE *errmsgopen(const char *progpath);

// Reads the index from fp, positioned at the count word, and keeps the file
// for the lookups. fp nullptr: no message file (when none is loaded yet).
// When a message file is already loaded, the one in use stays and nothing
// changes. A damaged index (a count that the file cannot hold, a short read)
// leaves the file loaded with no entries: every lookup is "error not found".
// base is the offset of the holding file's first byte inside fp (a game bound
// to the executable starts after the program image); 0 otherwise.
// Raises 1 when the index cannot be allocated.
void errmsgload(errcx *ec, std::FILE *fp, errmsgown own = errmsgown::owned, uint32_t base = 0);

// Looks up the text of code into buf (size bytes with the terminator): the
// template, cut to size - 1 characters and without its line end; "unknown: no
// error message file" when no file is loaded; "error not found" when the code
// is not in the index or its text cannot be read. The file position of a
// borrowed file is restored afterwards.
void errmsgfind(errcx *ec, char *buf, size_t size, int code);

// Forgets the message file when it is fp (the loader, before it closes the
// game file); nothing otherwise. Lookups then read "unknown: no error
// message file".
void errmsgdetach(errcx *ec, std::FILE *fp);

// Ends the use of the message file: closes it when the context owns it.
void errmsgclose(errcx *ec);
