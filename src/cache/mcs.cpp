// Swap file (interface first; segments follow).
#include "cache/mcs.h"

void mcsini(mcscx *sx, mcsmovedfn moved, void *movedcx, uint32_t limit, std::FILE *fp, errcx *ec)
{
    sx->mcscxfp = fp;
    sx->mcscxerr = ec;
    sx->mcscxroom = limit;
    sx->mcscxmoved = moved;
    sx->mcscxmovedcx = movedcx;
}
mcmon mcsout(mcscx *sx, mcmon, const uint8_t *, uint16_t, mcmon, bool) { errsig(sx->mcscxerr, 6); }
void mcsin(mcscx *sx, mcmon, uint8_t *, uint16_t) { errsig(sx->mcscxerr, 3); }
void mcsterm(mcscx *) noexcept {}
mcsdesc mcsgetdesc(const mcscx *, uint32_t) { return {}; }
mcsfile::~mcsfile() {}
std::unique_ptr<mcsfile> mcscreate(errcx *ec, const char *) { errsig(ec, 13); }
void mcsdelete(std::unique_ptr<mcsfile> &f) noexcept { f.reset(); }
