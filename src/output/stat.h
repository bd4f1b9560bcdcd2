// The status line: the player's location prints it, through the formatter,
// while the console is in its status mode. The status line lies below the
// interpreter and the parser, so it reaches game code only through call-outs
// the set-up installs: one that evaluates a property to an object, and the
// formatter's property call for the location's status method.
#pragma once
#include "format/dt.h"

struct fmtcx;
struct concx;

// Evaluates a property of an object with no arguments, leaving the stack as
// it was (game code may be waiting below for the player's line), and gives
// the object it returns, or MCMON_NONE when it returns a value of another
// type.
using statobjfn = mcmon (*)(void *ctx, mcmon obj, propid prop);

struct statcx {
    fmtcx *statcxfmt = nullptr;
    concx *statcxcon = nullptr;
    const mcmon *statcxplayer = nullptr; // the parser's player object, read at every redraw
    statobjfn statcxobj = nullptr;
    void *statcxobjctx = nullptr;
};

void statinit(statcx *ctx, fmtcx *fmt, concx *con, const mcmon *player, statobjfn obj, void *objctx);
// Redraws the status line; errors of the game's methods pass to the caller.
void statline(statcx *ctx);
// The same, as the hook the command reader calls (its context is a statcx).
void statlinehook(void *ctx);
