// The built-in table: the constant list of (name, function) pairs that fills
// it at start-up, and the set-up that hands it to the run-time context.
#include "builtin/bif.h"

#include <array>

#include "err/err.h"
#include "interp/run.h"

namespace {

// In table order (the index of an entry is its position), from the one
// table of format/bifnum.h.
constexpr bifdef biflistdef[] = {
#define BIF_DEF(name, index, handler, ...) {#name, &handler},
    BIF_TABLE(BIF_DEF)
#undef BIF_DEF
    {"", nullptr},
};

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
