// The numbers of the built-in functions: byte code names a built-in only by
// its index (OP_BUILTIN), so these numbers are a contract with every compiled
// game. The names are the game author's. Also the table's entry type, through
// which the interpreter calls a built-in without knowing the built-ins.
#pragma once
#include <cstdint>
#include <string_view>

// X(name, index)
#define BIF_TABLE(X) \
    X(say, 0)          X(car, 1)          X(cdr, 2)          X(length, 3)       \
    X(randomize, 4)    X(rand, 5)         X(substr, 6)       X(cvtstr, 7)       \
    X(cvtnum, 8)       X(upper, 9)        X(lower, 10)       X(caps, 11)        \
    X(find, 12)        X(getarg, 13)      X(datatype, 14)    X(setdaemon, 15)   \
    X(setfuse, 16)     X(setversion, 17)  X(notify, 18)      X(unnotify, 19)    \
    X(yorn, 20)        X(remfuse, 21)     X(remdaemon, 22)   X(incturn, 23)     \
    X(quit, 24)        X(save, 25)        X(restore, 26)     X(logging, 27)     \
    X(input, 28)       X(setit, 29)       X(askfile, 30)     X(setscore, 31)    \
    X(firstobj, 32)    X(nextobj, 33)     X(isclass, 34)     X(restart, 35)     \
    X(debugTrace, 36)  X(undo, 37)        X(defined, 38)     X(proptype, 39)    \
    X(outhide, 40)     X(runfuses, 41)    X(rundaemons, 42)  X(gettime, 43)     \
    X(getfuse, 44)     X(intersect, 45)   X(g_readpic, 46)   X(g_showpic, 47)   \
    X(g_sethot, 48)    X(g_inventory, 49) X(g_compass, 50)   X(g_overlay, 51)   \
    X(g_mode, 52)      X(g_music, 53)     X(g_pause, 54)     X(g_effect, 55)

enum : uint16_t {
#define BIF_ENUM(name, index) BIF_##name = index,
    BIF_TABLE(BIF_ENUM)
#undef BIF_ENUM
};

// The names by index.
inline constexpr std::string_view bifnames[] = {
#define BIF_NAME(name, index) #name,
    BIF_TABLE(BIF_NAME)
#undef BIF_NAME
};
inline constexpr uint16_t BIF_COUNT = static_cast<uint16_t>(std::size(bifnames));
static_assert(BIF_COUNT == 56 && BIF_g_effect == 55);

// A built-in takes the built-in context and the argument count (see
// builtin/bif.h for the calling convention).
struct bifcx;
using biffn = void (*)(bifcx *ctx, int argc);

struct bifentry {
    biffn biffunc;
};
