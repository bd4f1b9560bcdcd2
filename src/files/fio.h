// The game-file loader: reads a game file once at start-up, registers every
// object with the cache without reading its data, and fills the parser
// context with the vocabulary, inheritance records, required objects and
// tables. The cache later reads each object through fiogetobj.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format/dt.h"

struct errcx;
struct mcmcx;
struct voccx;
struct runcx;

// Load options.
enum : int {
    FIOL_RUNSTART = 1, // run the start function while loading, when the flags allow
    FIOL_PRELOAD = 2,  // read every object into memory right after registering it
};

struct fiofileclose {
    void operator()(std::FILE *f) const { if (f) std::fclose(f); }
};

// The loader context, the cache's load-callback context for the whole run.
struct fioldr {
    std::unique_ptr<std::FILE, fiofileclose> fiofp;
    errcx *fioec = nullptr;
    uint32_t fiobase = 0;  // the game file's first byte within the open file
    uint32_t fiolen = 0;   // the game file's length
    uint16_t fioflags = 0; // the header's flags word
    bool fiomsgs = false;  // the game file serves as the message file
    // The bytes of the game file from fiobufpos on (fiobuflen of them) as
    // last read for fiogetobj: the cache reloads objects mostly in the order
    // the file holds them, so one read serves the records that follow.
    std::unique_ptr<uint8_t[]> fiobuf;
    uint32_t fiobufpos = 0;
    uint32_t fiobuflen = 0;
};

// The size of fiogetobj's read-ahead.
inline constexpr uint32_t FIO_BUFSIZE = 8192;

// What the loader hands back besides the contexts it fills.
struct fioresult {
    mcmon preinit = MCMON_NONE;       // the preinitialisation function
    uint16_t flags = 0;               // the header's flags word
    std::vector<uint8_t> fmtstr;      // the format-string table (empty: none)
    bool hasfmtstr = false;
    uint16_t prpcnt = 0;              // the number of properties
};

// Runs the game's start function (empties the stack and heap first). Filled
// in by the interpreter; without it, nothing is run while loading.
using fiostartfn = void (*)(void *ctx, mcmon initfn);

// Receives the format-string table as soon as it is read, so that the start
// function, which may run while loading, already prints through it.
using fiofmtfn = void (*)(void *ctx, const uint8_t *table, size_t size);

struct fiohooks {
    fiostartfn runstart = nullptr;
    void *runstartcx = nullptr;
    fiofmtfn setfmt = nullptr;
    void *setfmtcx = nullptr;
    runcx *run = nullptr; // receives the external-function table, when given
};

// Opens the game file (by name, or the game bound to progpath when name is
// empty) and loads it. Raises 606 to 614, or 1 for memory; on failure the
// file is closed.
void fiord(fioldr *ldr, errcx *ec, mcmcx *mem, voccx *voc, const std::string &name, const std::string &progpath,
           int options, const fiohooks &hooks, fioresult *res);

// The cache's load callback: reads the object whose record is at pos.
void fiogetobj(void *ldr, uint32_t pos, uint8_t *dst, uint16_t size);

// Closes the game file (and stops using it as the message file).
void fioclose(fioldr *ldr);
