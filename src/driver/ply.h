// The play loop: starts the game (again after a restart), then turn after
// turn shows the prompt, reads a command line and hands it to the command
// entry. Each turn is guarded: an error is shown on a line of its own and
// the next turn follows; quit ends the loop and restart starts the game
// again.
#pragma once

#include "format/dt.h"

struct runcx;
struct voccx;
struct scrcx;

// The line of the play loop, terminator included.
inline constexpr unsigned PLY_LINESIZE = 128;

// Runs the game until it quits or the input ends. The preinitialisation
// function (MCMON_NONE: none) and the start function run first, unless
// startdone says the loader has already run the start function; after a
// restart both run again. Errors of the start functions pass to the caller.
// The line "$$ABEND" ends the process at once with status 2.
void plyrun(runcx *run, voccx *voc, scrcx *scr, mcmon preinit, bool startdone);
