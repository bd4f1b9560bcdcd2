// The status line.
#include "output/stat.h"

#include "console/con.h"
#include "format/prp.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"

void statinit(statcx *ctx, voccx *voc, runcx *run, fmtcx *fmt, concx *con)
{
    ctx->statcxvoc = voc;
    ctx->statcxrun = run;
    ctx->statcxfmt = fmt;
    ctx->statcxcon = con;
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
    runcx *run = ctx->statcxrun;
    // A top-level call into game code: it starts from an empty stack and
    // heap, so that whatever the last command left cannot make it fail.
    runreset(run);
    runppr(run, ctx->statcxvoc->voccxplayer, PRP_PLACE, 0);
    if (runstktype(run) != DT_OBJECT) {
        runstkdiscard(run);
        return;
    }
    mcmon loc = runstkpopobj(run);

    statrestore restore{ctx, ctx->statcxfmt->fmtcxtrans};
    constatmode(ctx->statcxcon, 1);
    fmttrans(ctx->statcxfmt, 0);
    runppr(run, loc, PRP_SHOWSTATUS, 0);
    fmtputs(ctx->statcxfmt, "\\n");
}

void statlinehook(void *ctx)
{
    statline(static_cast<statcx *>(ctx));
}
