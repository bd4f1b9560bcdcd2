// The status line: the player's location prints it, through the formatter,
// while the console is in its status mode.
#pragma once

struct voccx;
struct runcx;
struct fmtcx;
struct concx;

struct statcx {
    voccx *statcxvoc = nullptr;
    runcx *statcxrun = nullptr;
    fmtcx *statcxfmt = nullptr;
    concx *statcxcon = nullptr;
};

void statinit(statcx *ctx, voccx *voc, runcx *run, fmtcx *fmt, concx *con);
// Redraws the status line; errors of the game's methods pass to the caller.
void statline(statcx *ctx);
// The same, as the hook the command reader calls (its context is a statcx).
void statlinehook(void *ctx);
