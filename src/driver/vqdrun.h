// Run-time set-up: turns the start-up settings into a loaded game.
#pragma once

struct vqdtopcx;
struct vqdsettings;

// Creates the run-time's contexts and loads the game, which may run its start
// function; raises on failure.
void vqdrun(vqdtopcx *top, vqdsettings *set);
