// Object cache (interface first; the heap follows).
#include "cache/mcm.h"

struct mcmgcx {
    errcx *mcmcxerr = nullptr;
};
struct mcmcx {
    mcmgcx *mcmcxgl = nullptr;
};

void mcmgcxdel::operator()(mcmgcx *gcx) const noexcept { delete gcx; }
void mcmcxdel::operator()(mcmcx *cx) const noexcept { delete cx; }

mcmgcxptr mcmini(uint32_t, uint16_t, uint32_t, std::FILE *, errcx *ec)
{
    mcmgcxptr g(new mcmgcx);
    g->mcmcxerr = ec;
    return g;
}
mcmcxptr mcmclient(mcmgcx *gcx, uint16_t, mcmloadfn, void *, mcmrevertfn, void *)
{
    mcmcxptr c(new mcmcx);
    c->mcmcxgl = gcx;
    return c;
}
void mcmsetload(mcmcx *, mcmloadfn, void *) {}
void mcmsetrevert(mcmcx *, mcmrevertfn, void *) {}
mcmgcx *mcmcxglobal(mcmcx *cx) { return cx->mcmcxgl; }
uint8_t *mcmnew(mcmcx *cx, uint16_t, mcmon *, mcmon) { errsig(cx->mcmcxgl->mcmcxerr, 11); }
void mcmreg(mcmcx *cx, uint16_t, mcmon, uint32_t) { errsig(cx->mcmcxgl->mcmcxerr, 14); }
uint8_t *mcmlock(mcmcx *cx, mcmon) { errsig(cx->mcmcxgl->mcmcxerr, 1010); }
void mcmunlock(mcmcx *, mcmon) noexcept {}
void mcmtouch(mcmcx *, mcmon) noexcept {}
uint8_t *mcmresize(mcmcx *cx, mcmon, uint16_t) { errsig(cx->mcmcxgl->mcmcxerr, 1010); }
uint16_t mcmsize(mcmcx *cx, mcmon) { errsig(cx->mcmcxgl->mcmcxerr, 1010); }
uint16_t mcmflags(mcmcx *, mcmon) noexcept { return 0; }
bool mcmknown(mcmcx *, mcmon) noexcept { return false; }
void mcmrevert(mcmcx *, mcmon) {}
std::string mcmverify(const mcmgcx *) { return {}; }
mcmstats mcmstat(const mcmgcx *) { return {}; }
