// The status line.
#include "output/stat.h"

#include "console/con.h"
#include "format/prp.h"
#include "output/fmt.h"

void statinit(statcx *ctx, fmtcx *fmt, concx *con, const mcmon *player, statobjfn obj, void *objctx)
{
    ctx->statcxfmt = fmt;
    ctx->statcxcon = con;
    ctx->statcxplayer = player;
    ctx->statcxobj = obj;
    ctx->statcxobjctx = objctx;
}

namespace {

// Puts the console's status mode and the formatter's transcript switch back
// however the status method is left.
struct statrestore {
    statcx *ctx;
    bool trans;
    ~statrestore()
    {
        fmttrans(ctx->statcxfmt, trans ? 1 : 0);
        constatmode(ctx->statcxcon, 0);
    }
};

} // namespace

void statline(statcx *ctx)
{
    fmtcx *fmt = ctx->statcxfmt;
    mcmon loc = ctx->statcxobj(ctx->statcxobjctx, *ctx->statcxplayer, PRP_PLACE);
    if (loc == MCMON_NONE || !fmt->fmtcxcall)
        return;

    statrestore restore{ctx, fmt->fmtcxtrans};
    constatmode(ctx->statcxcon, 1);
    fmttrans(fmt, 0);
    fmt->fmtcxcall(fmt->fmtcxcallctx, loc, PRP_SHOWSTATUS);
    fmtputs(fmt, "\\n");
}

void statlinehook(void *ctx)
{
    statline(static_cast<statcx *>(ctx));
}
