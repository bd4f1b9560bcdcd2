// Built-ins called by game code through the interpreter: the frame getarg
// reads is the one the interpreter builds, results come back on the stack,
// and errors unwind through the running code.
#include "biffix.h"
#include "format/opc.h"

namespace {

struct code {
    bytes b;
    code &op(uint8_t o)
    {
        b.push_back(o);
        return *this;
    }
    code &byte(uint8_t v) { return op(v); }
    code &word(uint16_t w)
    {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
        return *this;
    }
    code &num(int32_t n)
    {
        op(OP_PUSHNUM);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
        return *this;
    }
    code &lit(uint8_t o, const bytes &val)
    {
        op(o);
        b.insert(b.end(), val.begin(), val.end());
        return *this;
    }
    code &bif(uint16_t idx, uint8_t argc) { return op(OP_BUILTIN).byte(argc).word(idx); }
};

// A function object holding the code.
void bifmakefn(biffix &f, mcmon n, const bytes &b)
{
    mcmon got = MCMON_NONE;
    uint8_t *p = mcmnew(f.cx(), static_cast<uint16_t>(b.size()), &got, n);
    mcmlockg l = mcmlockg::adopt(f.cx(), got, p);
    std::memcpy(p, b.data(), b.size());
    l.touch();
}

// function(a1, a2) { return find(getarg(2), cvtstr(getarg(1))); }
TEST(BifThroughInterpreter, GetargReadsTheInterpretersFrame)
{
    biffix f;
    code c;
    c.op(OP_CHKARGC).byte(2).op(OP_ENTER).word(1); // two arguments, one local
    c.num(1).bif(BIF_getarg, 1).bif(BIF_cvtstr, 1);  // the second argument of find
    c.num(2).bif(BIF_getarg, 1);                   // the first, on top
    c.bif(BIF_find, 2).op(OP_RETVAL);
    bifmakefn(f, 30, c.b);

    f.str("x42y"); // argument 2
    f.num(42);     // argument 1
    runcallfunc(&f.rc, 30, 2);
    EXPECT_EQ(f.depth(), 1);
    EXPECT_EQ(f.popnum(), 2);
}

TEST(BifThroughInterpreter, GetargBeyondTheCountIs1024)
{
    biffix f;
    code c;
    c.op(OP_CHKARGC).byte(1).op(OP_ENTER).word(0).num(2).bif(BIF_getarg, 1).op(OP_RETVAL);
    bifmakefn(f, 31, c.b);
    f.num(5); // lies below the argument: the caller's
    f.num(1);
    bifraise r = bifraised([&] { runcallfunc(&f.rc, 31, 1); });
    EXPECT_EQ(r.code, 1024);
    EXPECT_EQ(r.arg, "getarg");
}

// say("\^rand gives "); say(rand(100)); quit();
TEST(BifThroughInterpreter, SayThenQuit)
{
    biffix f;
    code c;
    c.op(OP_CHKARGC).byte(0).op(OP_ENTER).word(0);
    bytes text = estr("\\^rand gives ");
    c.lit(OP_PUSHSTR, bytes(text.begin() + 1, text.end())).bif(BIF_say, 1);
    c.num(100).bif(BIF_rand, 1).bif(BIF_say, 1);
    c.bif(BIF_quit, 0).op(OP_RETURN);
    bifmakefn(f, 32, c.b);

    bifraise r = bifraised([&] { runcallfunc(&f.rc, 32, 0); });
    EXPECT_EQ(r.code, 1017);
    EXPECT_EQ(f.cap->out, "Rand gives 6\n") << "quit finishes the line";
}

} // namespace
