// Start-up: configuration merging, the top level, options and finding the game.
#pragma once

int vqdmain(int argc, char **argv);
