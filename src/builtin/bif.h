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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "console/con.h"
#include "format/bifnum.h"
#include "format/dt.h"

struct errcx;
struct runcx;
struct mcmcx;
struct voccx;
struct fmtcx;
struct concx;
struct objucx;

// Room in the table; filling more raises 505.
inline constexpr uint16_t BIF_TABSIZE = 75;

// Buffers of the text arguments: file names and prompts (at most 127
// characters), status texts (at most 79); a longer text raises 1038.
inline constexpr size_t BIF_NAMESIZE = 128;
inline constexpr size_t BIF_STATSIZE = 80;
// Lines read by yorn and by input.
inline constexpr size_t BIF_YORNSIZE = 128;
inline constexpr size_t BIF_INPUTSIZE = 126;

// Reads the calendar clock in seconds (randomize, gettime).
using bifclockfn = uint32_t (*)(void *clockcx);

// Opens a file the player named for writing, as "w" does, unless it is one
// the run reads or keeps; none when it is refused or cannot be had.
using bifopenfn = std::FILE *(*)(void *opencx, const char *name);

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
    // The file name the player gave last time askfile asked (empty: none),
    // and what its prompt asked for (conaskpurpose). It is the player's
    // choice only for that use and only once: save takes it when a saved game
    // to write was asked for, logging when a transcript was, restore when a
    // saved game to read was, and that use forgets it; until then save and
    // logging refuse it for any other use. Any other name comes from the game
    // alone and is held to the current directory.
    char bifcxasked[BIF_NAMESIZE] = {};
    conask bifcxaskedfor = conask::read;
    // Opens the transcript the player names with logging; the driver installs
    // it so that no file the run reads is replaced. Without it the name is
    // opened as "w".
    bifopenfn bifcxopenout = nullptr;
    void *bifcxopenoutcx = nullptr;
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

// The constant list of the run-time's built-ins, in table order.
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

// The built-ins for play control. quit and restart end the command with
// 1017 and 1018; yorn, input and askfile read the player's line through the
// parser context's line reader, and the end of the input is a quit (1017).
void bifquit(bifcx *ctx, int argc);
void bifrestart(bifcx *ctx, int argc);
void bifsave(bifcx *ctx, int argc);
void bifrestore(bifcx *ctx, int argc);
void biflogging(bifcx *ctx, int argc);
void bifyorn(bifcx *ctx, int argc);
void bifinput(bifcx *ctx, int argc);
void bifaskfile(bifcx *ctx, int argc);
void bifsetit(bifcx *ctx, int argc);
void bifsetscore(bifcx *ctx, int argc);
void bifsetversion(bifcx *ctx, int argc);
void bifdebugtrace(bifcx *ctx, int argc);
void bifundo(bifcx *ctx, int argc);
void bifouthide(bifcx *ctx, int argc);
// The graphics functions of a text-only system: they look at nothing, pop
// nothing and push nothing.
void bifgraphic(bifcx *ctx, int argc);

// The game as it was loaded, for a restart: the undo log (when there is one)
// emptied, every object with an inheritance record reverted, every timer slot
// free. The vocabulary, the pronouns and the other tables stay.
void bifrestartreset(voccx *voc, objucx *undo);

// A file name that comes from game code alone stays in the current
// directory: not absolute, and no component that is empty or begins with a
// dot (so no "..").
bool bifnamelocal(const char *name);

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
