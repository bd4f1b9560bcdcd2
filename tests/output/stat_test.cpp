// The status line: the player's location, found through the evaluation
// call-out, prints it through the formatter's property call, in the console's
// status mode and outside the transcript, whatever the method does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/con.h"
#include "err/err.h"
#include "format/prp.h"
#include "output/fmt.h"
#include "output/stat.h"
#include "support/fakecon.h"
#include "support/run.h"

namespace {

// Game code stand-in: the player's location is `place`, and the location's
// status method prints `status` (or raises when `raises` is set).
struct statfix {
    scratchdir d;
    fakecon con;
    fmtcx f;
    statcx s;
    mcmon player = 7;
    mcmon place = 12;
    std::string status = "Kitchen";
    bool raises = false;
    std::vector<std::pair<mcmon, propid>> evals, calls;

    statfix()
    {
        fmtinit(&f, &con.cx);
        f.fmtcxcall = call;
        f.fmtcxcallctx = this;
        statinit(&s, &f, &con.cx, &player, eval, this);
    }
    static mcmon eval(void *ctx, mcmon obj, propid prop)
    {
        auto *x = static_cast<statfix *>(ctx);
        x->evals.emplace_back(obj, prop);
        return x->place;
    }
    static void call(void *ctx, mcmon obj, propid prop)
    {
        auto *x = static_cast<statfix *>(ctx);
        x->calls.emplace_back(obj, prop);
        fmtputs(&x->f, x->status.c_str());
        if (x->raises) {
            errframe fr;
            fr.errfcode = 1010;
            throw fr;
        }
    }
};

using evlist = std::vector<std::pair<mcmon, propid>>;

TEST(StatLine, LocationPrintsItOutsideTheTranscript)
{
    statfix x;
    ASSERT_EQ(fmtlogopen(&x.f, x.d.file("log.txt").c_str()), 0);
    statline(&x.s);
    EXPECT_EQ(x.evals, (evlist{{7, PRP_PLACE}}));
    EXPECT_EQ(x.calls, (evlist{{12, PRP_SHOWSTATUS}}));
    EXPECT_EQ(x.con.back->stat, "Kitchen|");
    EXPECT_EQ(x.con.cx.constatmode, 0);
    EXPECT_TRUE(x.f.fmtcxtrans);
    fmtputs(&x.f, "Story.\\n");
    fmtlogclose(&x.f);
    EXPECT_EQ(x.d.read("log.txt"), "Story.\n");
    EXPECT_EQ(x.con.back->out, "Story.\n");

    // The player is read at every redraw: the game may change it.
    x.player = 9;
    x.place = 13;
    x.status = "Cellar";
    statlinehook(&x.s);
    EXPECT_EQ(x.evals.back(), (std::pair<mcmon, propid>{9, PRP_PLACE}));
    EXPECT_EQ(x.calls.back(), (std::pair<mcmon, propid>{13, PRP_SHOWSTATUS}));
    EXPECT_EQ(x.con.back->stat, "Kitchen|Cellar|");
}

TEST(StatLine, LocationThatIsNoObjectDrawsNothing)
{
    statfix x;
    x.place = MCMON_NONE;
    statline(&x.s);
    EXPECT_EQ(x.evals.size(), 1u);
    EXPECT_TRUE(x.calls.empty());
    EXPECT_EQ(x.con.back->stat, "");
    EXPECT_EQ(x.con.back->out, "");
}

TEST(StatLine, ErrorInTheStatusMethodRestoresModeAndTranscript)
{
    statfix x;
    x.raises = true;
    EXPECT_THROW(statline(&x.s), errframe);
    EXPECT_EQ(x.con.cx.constatmode, 0);
    EXPECT_TRUE(x.f.fmtcxtrans);
}

} // namespace
