// The built-in table: the constant list of (name, function) pairs that fills
// it at start-up, and the set-up that hands it to the run-time context.
#include "builtin/bif.h"

#include <array>

#include "err/err.h"
#include "interp/run.h"

namespace {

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
    {"setversion", &bifsetversion},
    {"notify", &bifnotify},
    {"unnotify", &bifunnotify},
    {"yorn", &bifyorn},
    {"remfuse", &bifremfuse},
    {"remdaemon", &bifremdaemon},
    {"incturn", &bifincturn},
    {"quit", &bifquit},
    {"save", &bifsave},
    {"restore", &bifrestore},
    {"logging", &biflogging},
    {"input", &bifinput},
    {"setit", &bifsetit},
    {"askfile", &bifaskfile},
    {"setscore", &bifsetscore},
    {"firstobj", &biffirstobj},
    {"nextobj", &bifnextobj},
    {"isclass", &bifisclass},
    {"restart", &bifrestart},
    {"debugTrace", &bifdebugtrace},
    {"undo", &bifundo},
    {"defined", &bifdefined},
    {"proptype", &bifproptype},
    {"outhide", &bifouthide},
    {"runfuses", &bifrunfuses},
    {"rundaemons", &bifrundaemons},
    {"gettime", &bifgettime},
    {"getfuse", &bifgetfuse},
    {"intersect", &bifintersect},
    {"g_readpic", &bifgraphic},
    {"g_showpic", &bifgraphic},
    {"g_sethot", &bifgraphic},
    {"g_inventory", &bifgraphic},
    {"g_compass", &bifgraphic},
    {"g_overlay", &bifgraphic},
    {"g_mode", &bifgraphic},
    {"g_music", &bifgraphic},
    {"g_pause", &bifgraphic},
    {"g_effect", &bifgraphic},
    {"", nullptr},
};

// Runs at compile time, so a list that is out of step with the numbers stops the build. Only names
// are compared; the function beside a name is not looked at.
constexpr bool biflistagrees()
{
    // The extra entry is the empty name that closes the list. Testing the size first keeps every
    // index used below inside the list.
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

// An entry's position becomes its number: "car", second in the list, lands in slot 1 and leaves
// bifcnt at 2. The table is cleared first, so filling it again starts from nothing.
void bifinitfrom(biftable *tab, errcx *ec, std::span<const bifdef> list)
{
    *tab = biftable{};
    for (const bifdef &d : list) {
        // A null name ends the list too, and a list without either ends with its span.
        if (!d.bifdname || !d.bifdname[0])
            break;
        // Tested before the write: 75 names fill slots 0 to 74, and a 76th raises the error.
        if (tab->bifcnt >= BIF_TABSIZE)
            errsig(ec, ERR_BIFTABLE);
        tab->biftab[tab->bifcnt++].biffunc = d.bifdfunc;
    }
}

void bifinit(biftable *tab, errcx *ec)
{
    bifinitfrom(tab, ec, biflist());
}

// Call after the table is filled, because its count is copied here while its entries are only
// pointed to; ctx and tab must therefore outlive run's use of them. An installed clock is left as
// it is.
void bifsetup(bifcx *ctx, errcx *ec, runcx *run, const biftable *tab, concx *con)
{
    ctx->bifcxerr = ec;
    ctx->bifcxrun = run;
    ctx->bifcxrnd = 0;
    ctx->bifcxrndset = false;
    ctx->bifcxcon = con;
    // Clearing the first byte is enough for bifplayername to match no name.
    ctx->bifcxasked[0] = '\0';
    run->runcxbcx = ctx;
    run->runcxbif = tab->biftab;
    run->runcxbifcnt = tab->bifcnt;
}
