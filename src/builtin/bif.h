// Built-in functions: the table game code calls by number, the calling
// convention, and the contents-list builder.
//
// A built-in takes the built-in context and the argument count. Its arguments
// are on the value stack, the first on top; it pops exactly its arguments,
// checks the count first (1025) and the types as it pops (the typed pops of
// the run-time context), then pushes its result if it has one.
#pragma once
#include <cstdint>
#include <memory>

#include "format/bifnum.h"
#include "format/dt.h"

struct errcx;
struct runcx;
struct mcmcx;
struct voccx;
struct fmtcx;
struct bifcx;

using biffn = void (*)(bifcx *ctx, int argc);

struct bifentry {
    biffn biffunc;
};

// Room in the table; filling more raises 505.
inline constexpr uint16_t BIF_TABSIZE = 75;

// The built-in context, one per run.
struct bifcx {
    errcx *bifcxerr = nullptr;
    runcx *bifcxrun = nullptr;
    // State of the random-number generator: seeded by randomize; without it
    // the sequence is the same in every run.
    uint32_t bifcxrnd = 0;
    bool bifcxrndset = false;
};

// The table of built-ins, indexed by number; entries beyond the filled ones are null.
struct biftable {
    bifentry biftab[BIF_TABSIZE] = {};
    uint16_t bifcnt = 0;
};

// Fills the table from the constant list of built-ins (505 when it would overflow).
void bifinit(biftable *tab, errcx *ec);

// The contents-list builder: called when an object's contents property is
// still deferred; sets it to the list of the objects located in it.
struct supcontcx {
    errcx *supcxerr = nullptr;
    mcmcx *supcxmem = nullptr;
    voccx *supcxvoc = nullptr;
    runcx *supcxrun = nullptr;
    std::unique_ptr<uint8_t[]> supcxbuf;
    uint16_t supcxsize = 0;
};
void supcont(void *ctx, mcmon obj, propid prop);
