// The built-in table: the constant list of (name, function) pairs that fills
// it at start-up, and the set-up that hands it to the run-time context.
#include "builtin/bif.h"

#include <array>

#include "err/err.h"
#include "interp/run.h"

namespace {

// The slots of built-ins that later parts of the run-time supply. The name
// comes from the one table of numbers, so the message names the right one.
template <uint16_t I>
void bifnotyet(bifcx *ctx, int)
{
    static_assert(I < BIF_COUNT);
    errsig1s(ctx->bifcxerr, ERR_BIFNOTYET, bifnames[I].data());
}

#define BIF_LATER(name) {#name, &bifnotyet<BIF_##name>}

// In table order: the index of an entry is its position. Checked below
// against the numbers of format/bifnum.h.
constexpr bifdef biflistdef[] = {
    {"say", &bifsay},
    {"car", &bifcar},
    {"cdr", &bifcdr},
    {"length", &biflength},
    {"randomize", &bifrandomize},
    {"rand", &bifrand},
    {"substr", &bifsubstr},
    {"cvtstr", &bifcvtstr},
    {"cvtnum", &bifcvtnum},
    {"upper", &bifupper},
    {"lower", &biflower},
    {"caps", &bifcaps},
    {"find", &biffind},
    {"getarg", &bifgetarg},
    {"datatype", &bifdatatype},
    {"setdaemon", &bifsetdaemon},
    {"setfuse", &bifsetfuse},
    BIF_LATER(setversion),  // play control
    {"notify", &bifnotify},
    {"unnotify", &bifunnotify},
    BIF_LATER(yorn),        // play control
    {"remfuse", &bifremfuse},
    {"remdaemon", &bifremdaemon},
    {"incturn", &bifincturn},
    BIF_LATER(quit),        // play control
    BIF_LATER(save),        // play control
    BIF_LATER(restore),     // play control
    BIF_LATER(logging),     // play control
    BIF_LATER(input),       // play control
    BIF_LATER(setit),       // play control
    BIF_LATER(askfile),     // play control
    BIF_LATER(setscore),    // play control
    {"firstobj", &biffirstobj},
    {"nextobj", &bifnextobj},
    {"isclass", &bifisclass},
    BIF_LATER(restart),     // play control
    BIF_LATER(debugTrace),  // play control
    BIF_LATER(undo),        // play control
    {"defined", &bifdefined},
    {"proptype", &bifproptype},
    BIF_LATER(outhide),     // play control
    {"runfuses", &bifrunfuses},
    {"rundaemons", &bifrundaemons},
    {"gettime", &bifgettime},
    {"getfuse", &bifgetfuse},
    {"intersect", &bifintersect},
    BIF_LATER(g_readpic),   // graphics
    BIF_LATER(g_showpic),   // graphics
    BIF_LATER(g_sethot),    // graphics
    BIF_LATER(g_inventory), // graphics
    BIF_LATER(g_compass),   // graphics
    BIF_LATER(g_overlay),   // graphics
    BIF_LATER(g_mode),      // graphics
    BIF_LATER(g_music),     // graphics
    BIF_LATER(g_pause),     // graphics
    BIF_LATER(g_effect),    // graphics
    {"", nullptr},
};

#undef BIF_LATER

constexpr bool biflistagrees()
{
    if (std::size(biflistdef) != BIF_COUNT + 1u)
        return false;
    for (uint16_t i = 0; i < BIF_COUNT; ++i)
        if (std::string_view(biflistdef[i].bifdname) != bifnames[i])
            return false;
    return biflistdef[BIF_COUNT].bifdname[0] == '\0';
}
static_assert(biflistagrees(), "the list of built-ins must follow the numbers of format/bifnum.h");

} // namespace

std::span<const bifdef> biflist()
{
    return biflistdef;
}

void bifinitfrom(biftable *tab, errcx *ec, std::span<const bifdef> list)
{
    *tab = biftable{};
    for (const bifdef &d : list) {
        if (!d.bifdname || !d.bifdname[0])
            break;
        if (tab->bifcnt >= BIF_TABSIZE)
            errsig(ec, ERR_BIFTABLE);
        tab->biftab[tab->bifcnt++].biffunc = d.bifdfunc;
    }
}

void bifinit(biftable *tab, errcx *ec)
{
    bifinitfrom(tab, ec, biflist());
}

void bifsetup(bifcx *ctx, errcx *ec, runcx *run, const biftable *tab, concx *con)
{
    ctx->bifcxerr = ec;
    ctx->bifcxrun = run;
    ctx->bifcxrnd = 0;
    ctx->bifcxrndset = false;
    ctx->bifcxcon = con;
    run->runcxbcx = ctx;
    run->runcxbif = tab->biftab;
    run->runcxbifcnt = tab->bifcnt;
}
