// The numbers of the built-in functions: byte code names a built-in only by
// its index (OP_BUILTIN), so these numbers are a contract with every compiled
// game. The names are the game author's. Also the table's entry type, through
// which the interpreter calls a built-in without knowing the built-ins.
#pragma once
#include <cstdint>
#include <string_view>

// One row per built-in: X(name, index, handler, least arguments, most
// arguments (-1: any), pushes a result). The handler is the function of
// builtin/ that runs it (named here, declared there); the compiler checks
// calls against the argument counts and knows from the last column whether
// a call has a value.
#define BIF_TABLE(X) \
    X(say,          0, bifsay,         1,  2, false) \
    X(car,          1, bifcar,         1,  1, true ) \
    X(cdr,          2, bifcdr,         1,  1, true ) \
    X(length,       3, biflength,      1,  1, true ) \
    X(randomize,    4, bifrandomize,   0,  0, false) \
    X(rand,         5, bifrand,        1,  1, true ) \
    X(substr,       6, bifsubstr,      3,  3, true ) \
    X(cvtstr,       7, bifcvtstr,      1,  1, true ) \
    X(cvtnum,       8, bifcvtnum,      1,  1, true ) \
    X(upper,        9, bifupper,       1,  1, true ) \
    X(lower,       10, biflower,       1,  1, true ) \
    X(caps,        11, bifcaps,        0,  0, false) \
    X(find,        12, biffind,        2,  2, true ) \
    X(getarg,      13, bifgetarg,      1,  1, true ) \
    X(datatype,    14, bifdatatype,    1,  1, true ) \
    X(setdaemon,   15, bifsetdaemon,   2,  2, false) \
    X(setfuse,     16, bifsetfuse,     3,  3, false) \
    X(setversion,  17, bifsetversion,  1,  1, false) \
    X(notify,      18, bifnotify,      3,  3, false) \
    X(unnotify,    19, bifunnotify,    2,  2, false) \
    X(yorn,        20, bifyorn,        0,  0, true ) \
    X(remfuse,     21, bifremfuse,     2,  2, false) \
    X(remdaemon,   22, bifremdaemon,   2,  2, false) \
    X(incturn,     23, bifincturn,     0,  0, false) \
    X(quit,        24, bifquit,        0,  0, false) \
    X(save,        25, bifsave,        1,  1, true ) \
    X(restore,     26, bifrestore,     1,  1, true ) \
    X(logging,     27, biflogging,     1,  1, false) \
    X(input,       28, bifinput,       0,  0, true ) \
    X(setit,       29, bifsetit,       1,  1, false) \
    X(askfile,     30, bifaskfile,     1,  1, true ) \
    X(setscore,    31, bifsetscore,    1,  2, false) \
    X(firstobj,    32, biffirstobj,    0,  1, true ) \
    X(nextobj,     33, bifnextobj,     1,  2, true ) \
    X(isclass,     34, bifisclass,     2,  2, true ) \
    X(restart,     35, bifrestart,     0,  0, false) \
    X(debugTrace,  36, bifdebugtrace,  0,  0, true ) \
    X(undo,        37, bifundo,        0,  0, true ) \
    X(defined,     38, bifdefined,     2,  2, true ) \
    X(proptype,    39, bifproptype,    2,  2, true ) \
    X(outhide,     40, bifouthide,     1,  1, true ) \
    X(runfuses,    41, bifrunfuses,    0,  0, true ) \
    X(rundaemons,  42, bifrundaemons,  0,  0, false) \
    X(gettime,     43, bifgettime,     0,  0, true ) \
    X(getfuse,     44, bifgetfuse,     2,  2, true ) \
    X(intersect,   45, bifintersect,   2,  2, true ) \
    X(g_readpic,   46, bifgraphic,     0, -1, false) \
    X(g_showpic,   47, bifgraphic,     0, -1, false) \
    X(g_sethot,    48, bifgraphic,     0, -1, false) \
    X(g_inventory, 49, bifgraphic,     0, -1, false) \
    X(g_compass,   50, bifgraphic,     0, -1, false) \
    X(g_overlay,   51, bifgraphic,     0, -1, false) \
    X(g_mode,      52, bifgraphic,     0, -1, false) \
    X(g_music,     53, bifgraphic,     0, -1, false) \
    X(g_pause,     54, bifgraphic,     0, -1, false) \
    X(g_effect,    55, bifgraphic,     0, -1, false)

enum : uint16_t {
#define BIF_ENUM(name, index, ...) BIF_##name = index,
    BIF_TABLE(BIF_ENUM)
#undef BIF_ENUM
};

// The names by index.
inline constexpr std::string_view bifnames[] = {
#define BIF_NAME(name, ...) #name,
    BIF_TABLE(BIF_NAME)
#undef BIF_NAME
};
inline constexpr uint16_t BIF_COUNT = static_cast<uint16_t>(std::size(bifnames));
static_assert(BIF_COUNT == 56 && BIF_g_effect == 55);

// A row's index is its position in the table: the run-time's table of
// handlers is filled in table order.
constexpr bool bifindexesinorder()
{
    uint16_t pos = 0;
    bool ok = true;
#define BIF_POS(name, index, ...) ok = ok && (index) == pos++;
    BIF_TABLE(BIF_POS)
#undef BIF_POS
    return ok;
}
static_assert(bifindexesinorder(), "built-in rows must be in the order of their numbers");

// A built-in takes the built-in context and the argument count (see
// builtin/bif.h for the calling convention).
struct bifcx;
using biffn = void (*)(bifcx *ctx, int argc);

struct bifentry {
    biffn biffunc;
};
