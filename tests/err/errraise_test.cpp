// Raising, re-raising, the string area, reporting and the consistency check.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "err/err.h"

namespace {

// Runs fn and returns the frame it raised; fails the test when nothing is raised.
template <class F>
errframe errcatch(F &&fn)
{
    try {
        fn();
    } catch (errframe &fr) {
        return fr;
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

struct faciltcase {
    const char *given;
    const char *stored;
};

void PrintTo(const faciltcase &c, std::ostream *os)
{
    *os << c.given;
}

class errfaciltest : public ::testing::TestWithParam<faciltcase> {};

TEST_P(errfaciltest, storesAtMostSix)
{
    errcx ec;
    errframe fr = errcatch([&] { errthrow(&ec, GetParam().given, 606); });
    EXPECT_STREQ(fr.errffacil, GetParam().stored);
    // Everything after the name, the seventh character included, is a terminator.
    for (size_t i = std::strlen(GetParam().stored); i < sizeof fr.errffacil; ++i)
        EXPECT_EQ(fr.errffacil[i], '\0') << i;
    EXPECT_EQ(fr.errfcode, 606);
}

// ABCDEF fills all six places, ABCDEFG is one too long and loses its G, and LONGFACILITY is cut to
// LONGFA. The empty name makes the loop in the test start at 0, so the whole field must be zero.
INSTANTIATE_TEST_SUITE_P(table, errfaciltest,
                         ::testing::Values(faciltcase{"VELK", "VELK"}, faciltcase{"ABCDEF", "ABCDEF"},
                                           faciltcase{"ABCDEFG", "ABCDEF"}, faciltcase{"LONGFACILITY", "LONGFA"},
                                           faciltcase{"", ""}));

TEST(errraise, throwClearsStoredArguments)
{
    errcx ec;
    errargnum(&ec, 0, 5);
    // Sets a count of one beforehand, so the errfargc of 0 below shows that errthrow drops stored
    // arguments instead of passing them on.
    errargcnt(&ec, 1);
    errframe fr = errcatch([&] { errthrow(&ec, ERR_VELK, 1003); });
    EXPECT_EQ(fr.errfcode, 1003);
    EXPECT_STREQ(fr.errffacil, "VELK");
    EXPECT_EQ(fr.errfargc, 0);
}

// The source position belongs to the last error raised: a raise forgets the
// one before, a re-raise of a caught error keeps it, a report clears it.
TEST(errraise, sourcePositionLastsUntilTheNextRaise)
{
    errcx ec;
    // Sets a position by hand. It is called again after each step that clears the position, so the
    // next step has something to keep or clear.
    auto place = [&] {
        ec.errcxsrcline = 12;
        std::strcpy(ec.errcxsrcname, "main.vq");
    };
    place();
    errframe fr = errcatch([&] { errsig(&ec, ERR_REQNUM); });
    EXPECT_EQ(ec.errcxsrcline, 0u);
    EXPECT_STREQ(ec.errcxsrcname, "");
    place();
    errcatch([&] { errrethrow(&ec, fr); });
    EXPECT_EQ(ec.errcxsrcline, 12u);
    EXPECT_STREQ(ec.errcxsrcname, "main.vq");
    errreport0(&ec, 1003, ERR_VELK);
    EXPECT_EQ(ec.errcxsrcline, 0u);
}

TEST(errraise, throwArgsCarriesStoredArguments)
{
    errcx ec;
    errargstr(&ec, 0, "substr");
    errargnum(&ec, 1, -3);
    errargcnt(&ec, 2);
    errframe fr = errcatch([&] { errthrowargs(&ec, 1024, ERR_VELK); });
    EXPECT_EQ(fr.errfcode, 1024);
    ASSERT_EQ(fr.errfargc, 2);
    EXPECT_STREQ(fr.errfargv[0].errargstr, "substr");
    EXPECT_EQ(fr.errfargv[1].errargint, -3);
}

TEST(errraise, shorthandsUseVelk)
{
    errcx ec;
    errframe a = errcatch([&] { errsig(&ec, ERR_QUIT); });
    EXPECT_EQ(a.errfcode, 1017);
    EXPECT_STREQ(a.errffacil, "VELK");
    EXPECT_EQ(a.errfargc, 0);
    errframe b = errcatch([&] { errsig1n(&ec, ERR_ASKIO, 77); });
    ASSERT_EQ(b.errfargc, 1);
    EXPECT_EQ(b.errfargv[0].errargint, 77);
    errframe c = errcatch([&] { errsig1s(&ec, ERR_XFNLOAD, "extfn"); });
    ASSERT_EQ(c.errfargc, 1);
    EXPECT_STREQ(c.errfargv[0].errargstr, "extfn");
}

// A resource that counts how often it is held.
struct errres {
    int held = 0;
};

struct errresguard {
    errres *r;
    explicit errresguard(errres *res) : r(res) { ++r->held; }
    ~errresguard() { --r->held; }
    // A copy would lower held a second time with no matching raise, so copying is ruled out.
    errresguard(const errresguard &) = delete;
    errresguard &operator=(const errresguard &) = delete;
};

// Raises from depth calls down, each call holding something of its own.
void errdeep(errcx *ec, int depth)
{
    // From a depth of 0 or more, this is reached only if the raise at depth 0 returned; it then
    // ends the recursion at -1 instead of letting it run on.
    if (depth < 0)
        return;
    // A std::string has a destructor to run at each level: from depth 5, strings of length 5, 4,
    // 3, 2, 1 and 0 exist when the error is raised, and unwinding has to pass them all.
    std::string local(static_cast<size_t>(depth), 'x');
    if (depth == 0)
        errsig1s(ec, ERR_BIFTYPE, "length");
    errdeep(ec, depth - 1);
}

TEST(errrethrow, keepsCodeFacilityAndArgumentsThroughReleasingHandler)
{
    errcx ec;
    errres res;
    bool released = false;
    errframe fr = errcatch([&] {
        // A guarded block that holds a resource, releases it in its handler
        // and passes the error on.
        ++res.held;
        try {
            errdeep(&ec, 5);
        } catch (errframe &inner) {
            // Released by hand before errrethrow, because nothing after that call runs in this
            // block.
            --res.held;
            released = true;
            errrethrow(&ec, inner);
        }
    });
    EXPECT_TRUE(released);
    EXPECT_EQ(res.held, 0);
    EXPECT_EQ(fr.errfcode, 1023);
    EXPECT_STREQ(fr.errffacil, "VELK");
    ASSERT_EQ(fr.errfargc, 1);
    EXPECT_STREQ(fr.errfargv[0].errargstr, "length");
}

TEST(errrethrow, keepsEveryArgumentAndForeignFacilityAcrossLevels)
{
    errcx ec;
    errres res;
    // Odd slots take a text and even slots a number: slot 0 gets -500, slot 1 "a", slot 2 -300,
    // slot 3 "b". The index is i / 2, so five texts serve an ERR_MAXARGS of up to 11; a larger one
    // needs more texts here.
    static const char *const texts[] = {"a", "b", "c", "d", "e"};
    errframe fr = errcatch([&] {
        try {
            errresguard g1(&res);
            try {
                errresguard g2(&res);
                for (int i = 0; i < ERR_MAXARGS; ++i) {
                    if (i % 2)
                        errargstr(&ec, i, texts[i / 2]);
                    else
                        errargnum(&ec, i, 100 * i - 500);
                }
                errargcnt(&ec, ERR_MAXARGS);
                errthrowargs(&ec, 2013, "DEBUGR");
            } catch (errframe &f) {
                EXPECT_EQ(res.held, 1) << "the inner guard is released before the handler runs";
                errrethrow(&ec, f);
            }
        } catch (errframe &f) {
            EXPECT_EQ(res.held, 0);
            errrethrow(&ec, f);
        }
    });
    EXPECT_EQ(fr.errfcode, 2013);
    EXPECT_STREQ(fr.errffacil, "DEBUGR");
    ASSERT_EQ(fr.errfargc, ERR_MAXARGS);
    for (int i = 0; i < ERR_MAXARGS; ++i) {
        if (i % 2)
            EXPECT_STREQ(fr.errfargv[i].errargstr, texts[i / 2]) << i;
        else
            EXPECT_EQ(fr.errfargv[i].errargint, 100 * i - 500) << i;
    }
}

TEST(errrethrow, keptTextSurvivesRethrow)
{
    errcx ec;
    std::string transient = "fuse.obj";
    errframe fr = errcatch([&] {
        try {
            const char *kept = errkeepstr(&ec, transient.data(), static_cast<uint16_t>(transient.size()));
            // Overwrites the source in place with eight x's. If the frame referred to this string
            // rather than to the copy made by errkeepstr, the final check would read xxxxxxxx.
            transient.assign(transient.size(), 'x');
            errsig1s(&ec, ERR_XFNFAIL, kept);
        } catch (errframe &f) {
            errrethrow(&ec, f);
        }
    });
    ASSERT_EQ(fr.errfargc, 1);
    EXPECT_STREQ(fr.errfargv[0].errargstr, "fuse.obj");
}

TEST(errhandler, errorRaisedInHandlerGoesOutward)
{
    errcx ec;
    int innerhandled = 0;
    int outerhandled = 0;
    int outercode = 0;
    try {
        try {
            errsig(&ec, ERR_ABORT);
        } catch (errframe &) {
            ++innerhandled;
            // A handler is outside its own try block, so this error cannot come back to the same
            // catch; it goes to the outer one with its own code, 1016, in place of the first.
            errsig1n(&ec, ERR_ASKIO, 9);
        }
    } catch (errframe &fr) {
        ++outerhandled;
        outercode = fr.errfcode;
        EXPECT_EQ(fr.errfargc, 1);
    }
    EXPECT_EQ(innerhandled, 1);
    EXPECT_EQ(outerhandled, 1);
    EXPECT_EQ(outercode, 1016);
}

TEST(errkeepstr, copiesTerminatesAndAdvances)
{
    errcx ec;
    // Only the first 6 characters are taken, so the y is left out. With the added terminator that
    // uses 7 bytes; "say" then takes 4 more, giving 11.
    const char *a = errkeepstr(&ec, "lengthy", 6);
    EXPECT_STREQ(a, "length");
    EXPECT_EQ(ec.errcxsused, 7);
    const char *b = errkeepstr(&ec, "say", 3);
    EXPECT_STREQ(b, "say");
    EXPECT_EQ(b, a + 7);
    EXPECT_EQ(ec.errcxsused, 11);
    EXPECT_STREQ(a, "length") << "a later copy leaves the earlier one alone";
}

TEST(errkeepstr, areaIsFreedByRaiseAndReport)
{
    errcx ec;
    const char *a = errkeepstr(&ec, "abc", 3);
    errcatch([&] { errsig(&ec, ERR_NOMEM); });
    EXPECT_EQ(ec.errcxsused, 0);
    EXPECT_STREQ(a, "abc") << "kept texts stay readable until the area is used again";
    // Fills the area again, because the raise has already emptied it and the report would
    // otherwise have nothing to free.
    errkeepstr(&ec, "abc", 3);
    errreport0(&ec, 1, ERR_VELK);
    EXPECT_EQ(ec.errcxsused, 0);
}

TEST(errkeepstr, overlongCopiesStayInsideTheArea)
{
    errcx ec;
    std::string big(400, 'q');
    const char *a = errkeepstr(&ec, big.data(), static_cast<uint16_t>(big.size()));
    EXPECT_EQ(std::strlen(a), 400u);
    const char *b = errkeepstr(&ec, big.data(), static_cast<uint16_t>(big.size()));
    // The first copy takes 401 bytes with its terminator. The second gets what is left, less one
    // byte for its own terminator. ERR_SAREA must lie between 402 and 802 for this sum to hold:
    // above that, the second copy would fit whole and be 400 long.
    EXPECT_EQ(std::strlen(b), static_cast<size_t>(ERR_SAREA - 1 - 401));
    const char *c = errkeepstr(&ec, "more", 4);
    // With the area full there is no room for even one character, but the result is still a
    // readable empty string inside the area, not null.
    EXPECT_STREQ(c, "");
    EXPECT_GE(c, ec.errcxsarea);
    EXPECT_LT(c, ec.errcxsarea + ERR_SAREA);
    EXPECT_LE(ec.errcxsused, ERR_SAREA);
}

struct errseen {
    std::string facil;
    int code = 0;
    std::vector<errarg> args;
    int calls = 0;
};

// A display callback that copies what it is given into the errseen behind ctx, so a test can look
// at it after the report has returned. The cast is unchecked: errcxdctx must point to an errseen
// whenever errcxdisp is this function.
void errrecord(void *ctx, const char *facil, int code, int argc, const errarg *argv)
{
    auto *s = static_cast<errseen *>(ctx);
    s->facil = facil;
    s->code = code;
    s->args.assign(argv, argv + argc);
    ++s->calls;
}

TEST(errreport, callsDisplayWithStoredArgumentsWithoutUnwinding)
{
    errcx ec;
    errseen seen;
    ec.errcxdisp = errrecord;
    ec.errcxdctx = &seen;
    errargstr(&ec, 0, "find");
    errargcnt(&ec, 1);
    errreport(&ec, 1023, ERR_VELK);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.facil, "VELK");
    EXPECT_EQ(seen.code, 1023);
    ASSERT_EQ(seen.args.size(), 1u);
    EXPECT_STREQ(seen.args[0].errargstr, "find");

    errargcnt(&ec, 1);
    errreport0(&ec, 201, ERR_VELK);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.code, 201);
    EXPECT_TRUE(seen.args.empty());
}

TEST(errreport, showFramePassesTheCaughtError)
{
    errcx ec;
    errseen seen;
    ec.errcxdisp = errrecord;
    ec.errcxdctx = &seen;
    errframe fr = errcatch([&] { errsig1n(&ec, ERR_ASKIO, 12); });
    // The raise alone has not called the display, so the single call counted below is this one.
    errshowframe(&ec, fr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, 1016);
    ASSERT_EQ(seen.args.size(), 1u);
    EXPECT_EQ(seen.args[0].errargint, 12);
}

TEST(errassertDeathTest, printsConditionModuleAndLineThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int n = 2;
    ERR_ASSERT(n == 2, "vqd"); // a check that holds does nothing
    // The file shown is the module text given to the macro, and the line is matched by any digits
    // so that edits above do not break the test.
    EXPECT_DEATH(ERR_ASSERT(n == 1, "vqd"), "^Assertion failed: n == 1, file vqd, line [0-9]+\n");
}

} // namespace
