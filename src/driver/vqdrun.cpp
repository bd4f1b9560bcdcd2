// Run-time set-up: creates the run-time's contexts in their fixed order, loads
// the game, runs the play loop and cleans up.
#include "driver/vqdrun.h"

#include "driver/vqd.h"

void vqdrun(vqdtopcx *top, vqdsettings *set)
{
    // The game file: by name, or the game bound to the program.
    vqdfile game;
    if (!set->gamename.empty())
        game.reset(std::fopen(set->gamename.c_str(), "rb"));
    else
        game = boundgame(top->progpath.empty() ? "VQX" : top->progpath);
    if (!game)
        errsig(&top->ec, 606);
}
