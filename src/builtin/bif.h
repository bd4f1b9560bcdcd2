// Built-in functions: the table game code calls by number, the calling
// convention, and the contents-list builder.
//
// A built-in takes the built-in context and the argument count. Its arguments
// are on the value stack, the first on top; it pops exactly its arguments,
// checks the count first (1025) and the types as it pops (the typed pops of
// the run-time context), then pushes its result if it has one.
//
// Every string or list a built-in pops still lies in the heap, but only stack
// slots keep heap blocks alive: a built-in that needs heap room after popping
// counts the slots it popped as protected and reads its operands again
// through them once the room is made.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "format/bifnum.h"
#include "format/dt.h"

struct errcx;
struct runcx;
struct mcmcx;
struct voccx;
struct fmtcx;
struct concx;

// Room in the table; filling more raises 505.
inline constexpr uint16_t BIF_TABSIZE = 75;

// Error codes of the built-ins (besides the typed-pop codes of the run-time).
// Reads the calendar clock in seconds (randomize, gettime).
using bifclockfn = uint32_t (*)(void *clockcx);

// The built-in context, one per run.
struct bifcx {
    errcx *bifcxerr = nullptr;
    runcx *bifcxrun = nullptr;
    // State of the random-number generator: seeded by randomize; without it
    // the sequence is the same in every run.
    uint32_t bifcxrnd = 0;
    bool bifcxrndset = false;
    // The clock is the console's (contime), unless another one is installed.
    concx *bifcxcon = nullptr;
    bifclockfn bifcxclock = nullptr;
    void *bifcxclockcx = nullptr;
};

// The table of built-ins, indexed by number; entries beyond the filled ones are null.
struct biftable {
    bifentry biftab[BIF_TABSIZE] = {};
    uint16_t bifcnt = 0;
};

// One entry of a constant list of built-ins; a list ends with an empty name.
struct bifdef {
    const char *bifdname;
    biffn bifdfunc;
};

// The constant list of the run-time's built-ins, in table order. The slots
// whose built-ins come with later parts of the run-time (play control,
// graphics) hold a handler that raises 1045 with the built-in's name
// and touches nothing on the stack; each is to be replaced in the list by the
// real function when it exists.
std::span<const bifdef> biflist();

// Fills the table from the constant list of built-ins (505 when it would overflow).
void bifinit(biftable *tab, errcx *ec);
// Fills the table from the given list, up to its empty name (505 beyond 75).
void bifinitfrom(biftable *tab, errcx *ec, std::span<const bifdef> list);

// Makes the context ready and hands it and the table to the run-time context.
void bifsetup(bifcx *ctx, errcx *ec, runcx *run, const biftable *tab, concx *con);

// The built-ins for values, strings and lists.
void bifsay(bifcx *ctx, int argc);
void bifcar(bifcx *ctx, int argc);
void bifcdr(bifcx *ctx, int argc);
void biflength(bifcx *ctx, int argc);
void bifrandomize(bifcx *ctx, int argc);
void bifrand(bifcx *ctx, int argc);
void bifsubstr(bifcx *ctx, int argc);
void bifcvtstr(bifcx *ctx, int argc);
void bifcvtnum(bifcx *ctx, int argc);
void bifupper(bifcx *ctx, int argc);
void biflower(bifcx *ctx, int argc);
void bifcaps(bifcx *ctx, int argc);
void biffind(bifcx *ctx, int argc);
void bifgetarg(bifcx *ctx, int argc);
void bifdatatype(bifcx *ctx, int argc);
void bifgettime(bifcx *ctx, int argc);
void bifintersect(bifcx *ctx, int argc);

// The built-ins for objects.
void biffirstobj(bifcx *ctx, int argc);
void bifnextobj(bifcx *ctx, int argc);
void bifisclass(bifcx *ctx, int argc);
void bifdefined(bifcx *ctx, int argc);
void bifproptype(bifcx *ctx, int argc);

// The built-ins for fuses, daemons and notifiers.
void bifsetfuse(bifcx *ctx, int argc);
void bifremfuse(bifcx *ctx, int argc);
void bifsetdaemon(bifcx *ctx, int argc);
void bifremdaemon(bifcx *ctx, int argc);
void bifnotify(bifcx *ctx, int argc);
void bifunnotify(bifcx *ctx, int argc);
void bifgetfuse(bifcx *ctx, int argc);
void bifincturn(bifcx *ctx, int argc);
void bifrundaemons(bifcx *ctx, int argc);
void bifrunfuses(bifcx *ctx, int argc);

// True when cls is among obj's superclasses at any depth, by the parser
// context's inheritance records (depth first, in record order). An object is
// not its own class; an object without a record belongs to no class. A
// hierarchy deeper than OBJ_MAXDEPTH or wider than OBJ_MAXVISITS visits (a
// cycle in the game's records) raises 1043.
bool bifisclassof(voccx *voc, errcx *ec, mcmon obj, mcmon cls);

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
// Largest contents list, in bytes with its length word; a longer one is 502.
inline constexpr uint32_t SUP_MAXLIST = 32767;
// ctx is a supcontcx; the run-time context's deferred-value callback.
void supcont(void *ctx, mcmon obj, propid prp);
// Fills the builder's context and installs supcont as the run-time context's
// deferred-value callback.
void supsetup(supcontcx *ctx, errcx *ec, mcmcx *mem, voccx *voc, runcx *run);
