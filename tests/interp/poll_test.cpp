// The interpreter's poll: game code that never ends by itself reaches it,
// however it loops, and whatever the poll raises ends the code.
#include <gtest/gtest.h>

#include <string>

#include "ivm.h"

namespace {

struct pollcount {
    errcx *ec;
    int polls = 0;
    int limit = 0;
};

void pollcb(void *ctx)
{
    auto *p = static_cast<pollcount *>(ctx);
    if (++p->polls >= p->limit)
        errsig(p->ec, ERR_ABORT);
}

const char *const helpers =
    // Calls itself twice at every level: a tree of a million calls that
    // never nests more than 20 deep and has no backward jump.
    "function tree = 2\n  args n\n  chkargc 1\n  enter 0\n  getlcl n\n  pushnum 20\n  jge done\n"
    "  getlcl n\n  pushnum 1\n  add\n  call 1 tree\n  discard\n"
    "  getlcl n\n  pushnum 1\n  add\n  call 1 tree\n  discard\n"
    "done:\n  return\nend\n";

TEST(InterpPoll, EveryKindOfEndlessLoopIsPolled)
{
    struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"a backward jump", "top:\njmp top"},
        {"a conditional backward jump", "top:\npushnum 1\njt top\nleave"},
        {"a case of a switch leading back", "top:\npushnum 1\nswitch tbl\ntbl:\ncases\ncase 1 top\ndefault top"},
        {"a tree of calls", "pushnum 0\ncall 1 tree\nleave"},
    };
    for (auto &c : cases) {
        ivm m;
        m.load(ivmmain(c.body, helpers));
        pollcount p{&m.ec, 0, 3};
        m.rc.runcxpoll = pollcb;
        m.rc.runcxpollcx = &p;
        EXPECT_EQ(m.call(1), "error 1014") << c.what;
        EXPECT_EQ(p.polls, 3) << c.what;
        // The stack is whole again and the machine goes on.
        m.rc.runcxpoll = nullptr;
        EXPECT_EQ(m.rc.runcxdepth, 0) << c.what;
    }
}

TEST(InterpPoll, CodeThatEndsIsPolledEveryFewThousandJumps)
{
    ivm m;
    // 10,000 iterations of a loop: about ten polls, none raising.
    m.load(ivmmain("locals i\nenter 1\npushnum 0\nsetlcl i\ndiscard\ntop:\ngetlcl i\npushnum 10000\njge done\n"
                   "inclcl i\ndiscard\njmp top\ndone:\ngetlcl i\nretval"));
    pollcount p{&m.ec, 0, 1000};
    m.rc.runcxpoll = pollcb;
    m.rc.runcxpollcx = &p;
    EXPECT_EQ(m.call(1), "10000");
    EXPECT_GE(p.polls, 10000 / RUN_POLLTICKS);
    EXPECT_LE(p.polls, 10000 / RUN_POLLTICKS + 1);
}

} // namespace
