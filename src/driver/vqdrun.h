// Run-time set-up: turns the start-up settings into a running game.
#pragma once

struct vqdtopcx;
struct vqdsettings;

// Creates the run-time's contexts, loads the game and plays it; raises on failure.
void vqdrun(vqdtopcx *top, vqdsettings *set);
