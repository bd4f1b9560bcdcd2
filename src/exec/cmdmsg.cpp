// Showing command execution's numbered messages.
//
// This follows the parser's message operation: the game's hook receives the
// number and the default text and may return a replacement text; hidden
// output is made visible; the text goes to the formatter. Command execution's
// texts hold no conversions, so a text is printed as it is. When the parser's
// vocmsg is in the tree, cmdmsg is that call and this body goes.
#include "exec/cmdmsg.h"

#include <cstring>

#include "format/le.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"

namespace {
// A text from the game's hook is cut to this many bytes.
constexpr size_t CMDM_FMTMAX = 127;
} // namespace

void cmdmsg(voccx *ctx, const cmdmdef &m)
{
    char game[CMDM_FMTMAX + 1];
    const char *text = m.text;
    if (ctx->voccxperrfn != MCMON_NONE) {
        runcx *rc = ctx->voccxvm;
        runreset(rc);
        runstkpushtext(rc, m.text, static_cast<uint16_t>(std::strlen(m.text)));
        runstkpushnum(rc, m.num);
        runcallfunc(rc, ctx->voccxperrfn, 2);
        if (runstktype(rc) == DT_SSTRING) {
            const uint8_t *s = runstkpopstr(rc);
            uint16_t l = lerd16(s);
            size_t len = l >= 2 ? l - 2u : 0;
            if (len > CMDM_FMTMAX)
                len = CMDM_FMTMAX;
            std::memcpy(game, s + 2, len);
            game[len] = '\0';
            text = game;
        } else {
            runstkdiscard(rc);
        }
    }
    fmtcx *f = ctx->voccxvm->runcxout;
    fmtunhide(f);
    fmtputs(f, text);
}
