// Run-time set-up: turns the start-up settings into a loaded game and plays it.
#pragma once

struct vqdtopcx;
struct vqdsettings;

// Creates the run-time's contexts, loads the game (which may run its start
// function) and runs the play loop until the game quits or the input ends;
// raises on failure.
void vqdrun(vqdtopcx *top, vqdsettings *set);
