// Numbered errors: the one error context of a run, raising and re-raising, and
// the expansion of message templates.
//
// A guarded block is a try/catch on errframe. Raising throws an errframe that
// carries the facility, the code and up to ten arguments; a handler that cannot
// handle an error releases what it holds (normally through an RAII guard) and
// passes the same frame on with errrethrow. The control signals (ERR_EXIT to
// ERR_RESTART) travel the same way. The codes are those of err/errcode.h.
//
// The language gives the protocol its order for free: the innermost block
// catches first, the functions in between are left at once (only their
// destructors run), and a handler already runs outside its try block, so an
// error it raises goes to the enclosing block. Destructors of guards release
// and never raise: a raise during the unwinding would end the program.
//
// To raise with arguments, store them first (errargnum, errargstr,
// errargcnt), then call errthrowargs; the shorthands errsig1n and errsig1s do
// both for one argument.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "err/errcode.h"

// Facility of every error the run-time raises.
inline constexpr const char *ERR_VELK = "VELK";

// One error argument. Nothing in the cell says which half is meant: the
// message template decides ("%d" reads the number, "%s" the text).
struct errarg {
    int16_t errargint = 0;
    const char *errargstr = nullptr;
};

inline constexpr int ERR_MAXARGS = 10;

// The error caught by a guarded block: what was raised, with its arguments.
struct errframe {
    int16_t errfcode = 0;
    char errffacil[7] = {};
    errarg errfargv[ERR_MAXARGS] = {};
    int16_t errfargc = 0;
};

struct errcx;

// Display callback: callback context, facility, code, argument count, arguments.
using errdispfn = void (*)(void *dctx, const char *facil, int code, int argc, const errarg *argv);

inline constexpr int ERR_SAREA = 512;

// One entry of the message index: a code and where its text starts, counted
// from the first byte of the file that holds the index (plus errcxmbase).
struct errmsgent {
    uint16_t errmsgcode = 0;
    uint32_t errmsgpos = 0;
};

struct errfileclose {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};

struct errcx {
    // Arguments of the error about to be raised; raisers store them here first.
    errframe errcxpend;
    errdispfn errcxdisp = nullptr;
    void *errcxdctx = nullptr;
    uint16_t errcxsused = 0;
    char errcxsarea[ERR_SAREA] = {};

    // The message file in use, or none (see err/errmsg.h). When it is set the
    // index below is the loaded one (possibly empty); when it is none there is
    // no index and every lookup reads "unknown: no error message file".
    std::FILE *errcxmsgf = nullptr;
    // Owner of errcxmsgf when the context opened it; empty when the file is
    // borrowed (the game file, which stays the loader's to close).
    std::unique_ptr<std::FILE, errfileclose> errcxmown;
    // Set when errcxmsgf is borrowed: errcxmborrowed == (errcxmsgf && !errcxmown).
    bool errcxmborrowed = false;
    // In-memory message index, sorted by code as unsigned 16-bit numbers.
    std::vector<errmsgent> errcxmidx;
    uint16_t errcxmcnt = 0;     // entries in errcxmidx
    uint32_t errcxmbase = 0;    // added to every position of the index

    // Where in the game's source the last error raised was raised, when game
    // code that carries source-line records was running: the source file's
    // name (cut to fit, "" when the game names no file) and the line; line 0
    // when unknown. Every raise clears it and the interpreter fills it in as
    // the error leaves the innermost such body; a re-raise and the unwinding
    // of outer bodies keep it, and a report without unwinding clears it.
    uint32_t errcxsrcline = 0;
    char errcxsrcname[128] = {};

    errcx() = default;
    errcx(const errcx &) = delete;
    errcx &operator=(const errcx &) = delete;
};

// Store argument i of the error about to be raised, and the argument count.
void errargnum(errcx *ec, int i, int value);
void errargstr(errcx *ec, int i, const char *text);
void errargcnt(errcx *ec, int count);

// Raise with no arguments.
[[noreturn]] void errthrow(errcx *ec, const char *facil, int code);
// Raise with the arguments already stored by errargnum/errargstr/errargcnt.
[[noreturn]] void errthrowargs(errcx *ec, int code, const char *facil);
// Raise a caught error again, with the same code, facility and arguments.
[[noreturn]] void errrethrow(errcx *ec, const errframe &caught);

// Shorthands for the facility VELK; they take only codes of the table.
[[noreturn]] void errsig(errcx *ec, errcode code);
[[noreturn]] void errsig1n(errcx *ec, errcode code, int arg);
[[noreturn]] void errsig1s(errcx *ec, errcode code, const char *arg);

// Copy a transient text into the context's string area for use as an argument.
// The copy stays readable until the area is used again after the next raise
// or report. The copies of one error must fit the 512 bytes; one that does
// not is cut, never written past the area.
const char *errkeepstr(errcx *ec, const char *text, uint16_t len);

// Report without unwinding, through the display callback.
void errreport(errcx *ec, int code, const char *facil);      // with the stored arguments
void errreport0(errcx *ec, int code, const char *facil);     // with no arguments
// Report an error of the facility VELK whose one argument is a copy of text.
void errreport1s(errcx *ec, errcode code, const char *text);
// Show a caught error through the display callback.
void errshowframe(errcx *ec, const errframe &fr);

// Expand a message template into out (at most outsize bytes). Returns the length
// of the full expansion; a terminator is written only when room is left.
uint16_t errexpand(char *out, uint16_t outsize, const char *tpl, int argc, const errarg *argv);

// Internal consistency check: prints the condition, module and line, then aborts.
[[noreturn]] void errassertfail(const char *cond, const char *module, int line);
// What the program does before a failed check ends it (the driver gives the
// terminal back, so that the line is seen): called once, before the line is
// written. One for the process, as the end it prepares is; none at first.
void errsetfatal(void (*fn)());
#define ERR_ASSERT(cond, module) \
    ((cond) ? static_cast<void>(0) : errassertfail(#cond, module, __LINE__))
