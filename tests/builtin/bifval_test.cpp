// The built-ins for values, strings and lists, with their edge cases, and
// their results under heap pressure.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "biffix.h"

namespace {

// The state starts at 0 and steps as state = (state * 1033 + 5) mod 16384; the result is state mod
// bound, plus 1. The states are therefore 5, 5170 and 15815, which with a bound of 100 give 6, 71
// and 16.
TEST(BifRand, FixedSequenceWithoutRandomize)
{
    biffix f;
    int got[3];
    for (int &g : got) {
        f.num(100);
        f.call(BIF_rand, 1);
        g = f.popnum();
    }
    EXPECT_EQ(got[0], 6);
    EXPECT_EQ(got[1], 71);
    EXPECT_EQ(got[2], 16);
    EXPECT_EQ(f.bcx.bifcxrnd, 15815u);

    // A bound of 0 cannot serve as a divisor, so rand answers 0 for it, a value outside the usual
    // range that starts at 1.
    f.num(0);
    f.call(BIF_rand, 1);
    EXPECT_EQ(f.popnum(), 0);
    EXPECT_EQ(f.depth(), 0);
}

TEST(BifRand, RandomizeSeedsFromTheClockAndBoundIsUnsigned)
{
    biffix f;
    f.clock = 12345;
    f.call(BIF_randomize, 0);
    EXPECT_EQ(f.depth(), 0) << "randomize pushes nothing";
    EXPECT_EQ(f.bcx.bifcxrnd, 12345u);
    f.num(100);
    f.call(BIF_rand, 1);
    // 5638 mod 100 is 38, and results count from 1, hence 39.
    EXPECT_EQ(f.popnum(), 39); // (12345 * 1033 + 5) mod 16384 = 5638

    // -1 is the largest unsigned bound: the result is the state plus one.
    biffix g;
    // A fresh state steps to 5. Read as unsigned, the bound is 4294967295, so 5 mod bound stays 5
    // and the result is 6; a signed remainder by -1 would be 0 and give 1.
    g.num(-1);
    g.call(BIF_rand, 1);
    EXPECT_EQ(g.popnum(), 6);
}

// Positions count from 1 and the count is clipped to the text: from position 4 of "hello" two
// characters remain, so a count of 10 gives "lo". A start past the end gives an empty string, not
// nil. The last row tests the clipping itself: 3 + 0x7FFFFFFF does not fit in 32 signed bits, so a
// limit computed by adding start and count first would go wrong.
TEST(BifSubstr, Cases)
{
    struct tcase {
        const char *text;
        int32_t start, count;
        const char *want;
    } cases[] = {
        {"hello", 4, 10, "lo"}, {"hello", 6, 1, ""},  {"hello", 1, 0, ""},   {"hello", 2, 3, "ell"},
        {"hello", 5, 1, "o"},   {"hello", 1, 5, "hello"}, {"", 1, 5, ""},   {"hello", 100000, 2, ""},
        {"hello", 3, 0x7FFFFFFF, "llo"},
    };
    for (const tcase &c : cases) {
        biffix f;
        // Arguments are pushed last to first, which leaves the first one, the text, on top of the
        // stack.
        f.num(c.count);
        f.num(c.start);
        f.str(c.text);
        f.call(BIF_substr, 3);
        EXPECT_EQ(f.popstr(), c.want) << c.text << " " << c.start << " " << c.count;
        EXPECT_EQ(f.depth(), 0);
    }
}

// Found positions count from 1, which leaves 0 free to stand for nil in the table. An empty
// pattern is found at 1, even in an empty string. In "aab" the attempt at position 1 fails on its
// second character, and the search must resume at position 2 rather than after the characters
// already compared.
TEST(BifFind, Strings)
{
    struct tcase {
        const char *in, *what;
        int want; // 0: nil
    } cases[] = {
        {"hello", "", 1}, {"", "", 1},       {"hi", "hello", 0}, {"hello", "llo", 3},
        {"hello", "lx", 0}, {"aab", "ab", 2}, {"abc", "abc", 1}, {"abc", "c", 3},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.str(c.what);
        f.str(c.in);
        f.call(BIF_find, 2);
        if (c.want) {
            EXPECT_EQ(f.popnum(), c.want) << c.in << " / " << c.what;
        } else {
            EXPECT_EQ(f.toptype(), DT_NIL) << c.in << " / " << c.what;
            // The nil result still occupies a slot; it has to go before the depth check below can
            // expect an empty stack.
            runstkdiscard(&f.rc);
        }
        EXPECT_EQ(f.depth(), 0);
    }
}

// An element matches when both type and value agree, and the result is its index from 1. Elements
// differ in size (nil is a bare type, a string carries its text), so the search has to step by
// each element's own size. The nested list counts as one element: number 3 is at index 9, after
// it.
TEST(BifFind, ListsByTypeAndValue)
{
    const bytes l = lst({enum_(1), ebare(DT_NIL), estr("3"), eobj(3), eword(DT_FUNCPTR, 9), eword(DT_PROPNUM, 4),
                         elst({enum_(2)}), ebare(DT_TRUE), enum_(3)});
    struct tcase {
        const char *what;
        bytes value;
        int want; // 0: nil
    } cases[] = {
        {"nil", ebare(DT_NIL), 2},
        {"the number 3 is not the string 3", enum_(3), 9},
        {"the string 3", estr("3"), 3},
        {"object 3", eobj(3), 4},
        {"function 9", eword(DT_FUNCPTR, 9), 5},
        {"object 9 is not function 9", eobj(9), 0},
        {"property 4", eword(DT_PROPNUM, 4), 6},
        {"nested list", elst({enum_(2)}), 7},
        {"other nested list", elst({enum_(3)}), 0},
        {"true", ebare(DT_TRUE), 8},
        {"string 33", estr("33"), 0},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.elem(c.value);
        f.list(l);
        f.call(BIF_find, 2);
        if (c.want) {
            EXPECT_EQ(f.popnum(), c.want) << c.what;
        } else {
            EXPECT_EQ(f.toptype(), DT_NIL) << c.what;
            runstkdiscard(&f.rc);
        }
        EXPECT_EQ(f.depth(), 0);
    }
    // An empty list offers nothing to compare and gives nil; so does a number looked up in a list
    // whose one element is the string of the same digit.
    biffix f;
    f.num(1);
    f.list(lst({}));
    f.call(BIF_find, 2);
    EXPECT_EQ(f.toptype(), DT_NIL);
    runstkdiscard(&f.rc);
    f.num(3);
    f.list(lst({estr("3")}));
    f.call(BIF_find, 2);
    EXPECT_EQ(f.toptype(), DT_NIL);
}

// Leading blanks, a minus sign and blanks after it are accepted, then digits up to the first other
// character. The value wraps at 32 bits: 4294967297 is 2^32 + 1 and gives 1. The words nil and
// true must be the whole text, so "nil " with a trailing blank is a number with no digits, 0. A
// plus is not taken as a sign.
TEST(BifCvtnum, Cases)
{
    struct tcase {
        // A std::string, because the last row has a zero byte inside: '5', 0, '9', length 3. A
        // plain C string would end at that byte and lose the case.
        std::string text;
        std::optional<int32_t> want; // none: nil
        uint8_t type = DT_NUMBER;
    } cases[] = {
        {"  -12ab", -12},  {"nil", std::nullopt, DT_NIL}, {"true", std::nullopt, DT_TRUE},
        {"", 0},           {"abc", 0},                    {"- 7", -7},
        {"\t42", 42},      {"4294967297", 1},             {"nil ", 0},
        {"-", 0},          {"12 34", 12},                 {"+5", 0},
        {"2147483648", INT32_MIN}, {"007", 7},            {std::string("5\0009", 3), 5},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.str(c.text);
        f.call(BIF_cvtnum, 1);
        // Asserted before the value is read: a wrong type leaves the test here, so popnum does not
        // meet a slot of another type. The rows for nil and true have no number to dereference.
        ASSERT_EQ(f.toptype(), c.type) << c.text;
        if (c.type == DT_NUMBER)
            EXPECT_EQ(f.popnum(), *c.want) << c.text;
        else
            runstkdiscard(&f.rc);
        EXPECT_EQ(f.depth(), 0);
    }
}

// The smallest 32-bit number has no positive counterpart in 32 bits, so its digits cannot come
// from a plain signed negation, and its 11 characters are the longest text an int32 needs. It is
// written as a subtraction because the literal 2147483648 does not fit in an int.
TEST(BifCvtstr, Cases)
{
    struct tcase {
        bytes value;
        const char *want;
    } cases[] = {
        {enum_(0), "0"},
        {enum_(-2147483647 - 1), "-2147483648"},
        {enum_(42), "42"},
        {ebare(DT_NIL), "nil"},
        {ebare(DT_TRUE), "true"},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.elem(c.value);
        f.call(BIF_cvtstr, 1);
        EXPECT_EQ(f.popstr(), c.want);
        EXPECT_EQ(f.depth(), 0);
    }
}

// A backslash and the character after it pass through as a pair, otherwise the newline escape
// would turn into another one. After two backslashes the pair is already complete, so the
// following n is an ordinary letter and changes. A backslash at the very end has no partner and is
// kept.
TEST(BifCase, EscapesSurvive)
{
    struct tcase {
        uint16_t idx;
        std::string in, want;
    } cases[] = {
        {BIF_upper, "a\\nb c", "A\\nB C"},
        {BIF_upper, "say \\\"hi\\\"", "SAY \\\"HI\\\""},
        {BIF_upper, "ab\\", "AB\\"},
        {BIF_upper, "\\\\n", "\\\\N"},
        {BIF_upper, "\xe9t\xe9", "\xe9T\xe9"},
        // The accented letters change case where the character set has
        // both (é É, ñ Ñ), and keep their one form where it has not (à).
        {BIF_upper, "\x82t\x82 \xA4 \x85", "\x90T\x90 \xA5 \x85"},
        {BIF_lower, "\x90T\x90 \xA5 \x85", "\x82t\x82 \xA4 \x85"},
        {BIF_lower, "A\\N\\TBC", "a\\N\\Tbc"},
        {BIF_lower, "Hello, World 42", "hello, world 42"},
        {BIF_lower, "", ""},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.str(c.in);
        f.call(c.idx, 1);
        EXPECT_EQ(f.popstr(), c.want) << c.in;
        EXPECT_EQ(f.depth(), 0);
    }
}

// For a string the length leaves out the stored length prefix. For a list it counts top-level
// elements, so the nested list of two adds one and the total is 4.
TEST(BifLength, StringsAndLists)
{
    biffix f;
    f.str("hello");
    f.call(BIF_length, 1);
    EXPECT_EQ(f.popnum(), 5);
    f.str("");
    f.call(BIF_length, 1);
    EXPECT_EQ(f.popnum(), 0);
    f.list(lst({enum_(1), elst({enum_(2), enum_(3)}), eword(DT_FUNCPTR, 1), estr("abc")}));
    f.call(BIF_length, 1);
    EXPECT_EQ(f.popnum(), 4);
    f.list(lst({}));
    f.call(BIF_length, 1);
    EXPECT_EQ(f.popnum(), 0);
    EXPECT_EQ(f.depth(), 0);
}

// Both built-ins give nil for an empty list, but the cdr of a one-element list is an empty list: a
// type byte and the length 2, which counts its own two bytes. The expected values carry the type
// byte because popelem returns it too.
TEST(BifCarCdr, Cases)
{
    struct tcase {
        bytes list;
        bytes car, cdr; // empty: nil
    } cases[] = {
        {lst({}), {}, {}},
        {lst({enum_(5)}), enum_(5), bytes{DT_LIST, 2, 0}},
        {lst({enum_(5), eobj(3)}), enum_(5), elst({eobj(3)})},
        {lst({estr("str"), enum_(1)}), estr("str"), elst({enum_(1)})},
        {lst({elst({enum_(1), enum_(2)}), ebare(DT_NIL)}), elst({enum_(1), enum_(2)}), elst({ebare(DT_NIL)})},
        {lst({eword(DT_FUNCPTR, 7), estr("ab"), enum_(3)}), eword(DT_FUNCPTR, 7), elst({estr("ab"), enum_(3)})},
    };
    for (const tcase &c : cases) {
        for (uint16_t idx : {BIF_car, BIF_cdr}) {
            biffix f;
            f.list(c.list);
            f.call(idx, 1);
            const bytes &want = idx == BIF_car ? c.car : c.cdr;
            if (want.empty())
                EXPECT_EQ(f.toptype(), DT_NIL) << bifnames[idx];
            else
                EXPECT_EQ(f.popelem(), want) << bifnames[idx];
        }
    }
}

// The first two rows swap the operands and expect the same result: the two-element list is walked
// either way, so the repeated 2 of the longer one does not show. The row with "ab" against "a" and
// "abc" catches a comparison that stops at the shorter string.
TEST(BifIntersect, BothWaysAndDuplicates)
{
    struct tcase {
        bytes a, b, want;
    } cases[] = {
        {lst({enum_(1), enum_(2), enum_(2), enum_(3)}), lst({enum_(2), enum_(3)}), lst({enum_(2), enum_(3)})},
        {lst({enum_(2), enum_(3)}), lst({enum_(1), enum_(2), enum_(2), enum_(3)}), lst({enum_(2), enum_(3)})},
        // The shorter list is walked, so its duplicates stay.
        {lst({enum_(2), enum_(2)}), lst({enum_(2), enum_(3), enum_(4)}), lst({enum_(2), enum_(2)})},
        {lst({enum_(2), enum_(3), enum_(4)}), lst({enum_(2), enum_(2)}), lst({enum_(2), enum_(2)})},
        // Equal lengths: the first is walked, in its order.
        {lst({enum_(3), enum_(2)}), lst({enum_(2), enum_(3)}), lst({enum_(3), enum_(2)})},
        {lst({enum_(2), eobj(2), estr("a")}), lst({eobj(2), estr("a"), estr("b"), enum_(9)}),
         lst({eobj(2), estr("a")})},
        {lst({estr("ab")}), lst({estr("a"), estr("abc")}), lst({})},
        {lst({}), lst({enum_(1)}), lst({})},
        {lst({elst({enum_(1)}), ebare(DT_NIL)}), lst({ebare(DT_TRUE), ebare(DT_NIL), elst({enum_(1)})}),
         lst({elst({enum_(1)}), ebare(DT_NIL)})},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.list(c.b);
        f.list(c.a);
        f.call(BIF_intersect, 2);
        EXPECT_EQ(f.poplist(), c.want);
        EXPECT_EQ(f.depth(), 0);
        // The unused part of the reservation went back to the heap.
        runheapcompact(&f.rc, 0);
        // The result was popped and the stack is empty, so no block is live and compaction must
        // bring the heap's top back to its base.
        EXPECT_EQ(f.rc.runcxhp, f.rc.runcxheap);
    }
}

// The codes are spelled out as numbers because game code compares against these values; a
// renumbering would fail here.
TEST(BifDatatype, Codes)
{
    struct tcase {
        bytes value;
        int32_t want;
    } cases[] = {
        {enum_(-4), 1}, {eobj(2), 2}, {estr("x"), 3}, {ebare(DT_NIL), 5}, {elst({}), 7},
        {ebare(DT_TRUE), 8}, {eword(DT_FUNCPTR, 3), 10}, {eword(DT_PROPNUM, 3), 13},
    };
    for (const tcase &c : cases) {
        biffix f;
        f.elem(c.value);
        f.call(BIF_datatype, 1);
        EXPECT_EQ(f.popnum(), c.want);
        EXPECT_EQ(f.depth(), 0);
    }
}

// A running function's frame as the interpreter lays it out: the arguments
// (the first on top), the saved frame base, then the locals; the context
// knows the count.
TEST(BifGetarg, ReadsTheRunningFunctionsArguments)
{
    // The slots become 99, "two", 7, the frame slot, then the local, with the frame base just
    // above the frame slot. Argument n therefore lies n + 1 slots below the base: argument 1 at
    // base - 2, argument 2 at base - 3, and the caller's 99 at base - 4.
    biffix f;
    f.num(99);              // belongs to the caller
    f.str("two");           // argument 2
    f.num(7);               // argument 1
    valslot fr = valslotref(DT_FRAME, 0);
    runstkpushraw(&f.rc, &fr);
    f.rc.runcxbp = f.rc.runcxsp;
    f.rc.runcxargc = 2;
    f.bare(DT_NIL);         // a local

    f.num(1);
    f.call(BIF_getarg, 1);
    EXPECT_EQ(f.popnum(), 7);
    f.num(2);
    f.call(BIF_getarg, 1);
    EXPECT_EQ(f.popstr(), "two");
    // The arguments are copied, not taken: the five slots of the frame are all still there after
    // two calls.
    EXPECT_EQ(f.depth(), 5);

    // Past the count (the caller's value lies there), and a count that the
    // stack does not hold.
    f.num(3);
    bifraise r = bifraised([&] { f.call(BIF_getarg, 1); });
    EXPECT_EQ(r.code, 1024);
    EXPECT_EQ(r.arg, "getarg");
    // With a count of 9, argument 5 passes the count check, but it would lie six slots below a
    // base that has four slots under it. The bottom of the stack must be checked as well.
    f.rc.runcxargc = 9;
    f.num(5);
    EXPECT_EQ(bifraised([&] { f.call(BIF_getarg, 1); }).code, 1024);
}

// The checks here do not abort the test, because leaving early would skip restoring TZ and shift
// local time for tests that run later in the same process.
TEST(BifGettime, NineNumbersOfLocalTime)
{
    const char *oldtz = std::getenv("TZ");
    // Copied, since the setenv below may invalidate the text getenv returned.
    std::string saved = oldtz ? oldtz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    biffix f;
    f.clock = 1709214330; // Thursday 29 February 2024, 13:45:30
    f.call(BIF_gettime, 0);
    bytes got = f.poplist();
    // Two bytes of list length plus nine numbers of five bytes (type and value) make 47.
    EXPECT_EQ(got.size(), 47u);
    // Weekdays count from Sunday as 1, so Thursday is 5; day 60 of the year is 31 days of January
    // plus 29.
    EXPECT_EQ(got, lst({enum_(2024), enum_(2), enum_(29), enum_(5), enum_(60), enum_(13), enum_(45), enum_(30),
                        enum_(1709214330)}));
    // An unset TZ and an empty one mean different things, so the variable is removed when it was
    // not there before.
    if (oldtz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(BifSay, PrintsNumbersStringsAndNothingForNil)
{
    biffix f;
    f.num(-42);
    f.call(BIF_say, 1);
    f.str(" apples\\n");
    f.call(BIF_say, 1);
    f.bare(DT_NIL);
    f.call(BIF_say, 1);
    f.num(7);         // the second argument stays where it is
    f.str("end.");
    f.call(BIF_say, 2);
    EXPECT_EQ(f.depth(), 1);
    EXPECT_EQ(f.popnum(), 7);
    // "end." has no newline of its own and is still pending; the flush writes it out and ends the
    // line.
    fmtflush(&f.out, 1);
    EXPECT_EQ(f.cap->out, "-42 apples\nend.\n");
}

// caps prints nothing itself: it leaves a mark in the output state that the next text printed uses
// up.
TEST(BifCaps, CapitalisesTheNextLetter)
{
    biffix f;
    f.call(BIF_caps, 0);
    EXPECT_EQ(f.depth(), 0);
    f.str("hello");
    f.call(BIF_say, 1);
    fmtflush(&f.out, 1);
    EXPECT_EQ(f.cap->out, "Hello\n");
}

// A format reference runs game code, which may compact the heap and reuse
// the place where the string being printed lay.
TEST(BifSay, TextAfterAFormatReferenceSurvivesGameCode)
{
    biffix f;
    // The callback below is a lambda without captures, so it reaches the fixture through this
    // static pointer, which is set anew on each run.
    static biffix *cur;
    cur = &f;
    const uint8_t table[] = {200, 0, 3, 0, 'x'}; // %x% is property 200
    fmtsetfmt(&f.out, &f, table, sizeof table);
    fmtsetactor(&f.out, 1);
    f.out.fmtcxcall = [](void *, mcmon, propid) {
        runheapcompact(&cur->rc, 0);
        // The new strings overwrite the space the compaction gave up, so text still read from its
        // old place would show up as # characters.
        for (int i = 0; i < 10; ++i)
            cur->str("################");
        for (int i = 0; i < 10; ++i)
            runstkdiscard(&cur->rc);
        fmtputs(&cur->out, "X");
    };
    // The dead block below the text makes the compaction move it; at the bottom of the heap it
    // would stay put and the test would prove nothing.
    f.str("garbage below the text");
    runstkdiscard(&f.rc);
    std::string text = "before %x% after the reference";
    text += std::string(300, 'z'); // longer than the small copy buffer
    for (const std::string &t : {std::string("a %x% b"), text}) {
        f.cap->out.clear();
        f.str(t);
        f.call(BIF_say, 1);
        fmtflush(&f.out, 1);
        std::string want = t;
        want.replace(want.find("%x%"), 3, "X");
        std::string got = f.cap->out;
        got.erase(std::remove(got.begin(), got.end(), '\n'), got.end());
        // Where the formatter breaks lines is not the point here, so spaces are dropped on both
        // sides and newlines from the output before comparing.
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        got.erase(std::remove(got.begin(), got.end(), ' '), got.end());
        EXPECT_EQ(got, want);
    }
}

// Every built-in that builds a string or list must find its operands again
// after the heap was compacted to make room: dead blocks lie below them, and
// the heap is too full for the result without a compaction.
TEST(BifHeap, ResultsUnderPressureMatchRoomyResults)
{
    struct tcase {
        const char *what;
        // Called once for the roomy heap and once for the tight one, so it must push the same
        // operands both times.
        std::function<void(biffix &)> push;
        uint16_t idx;
        int argc;
    } cases[] = {
        {"car", [](biffix &f) { f.list(lst({estr("first element"), enum_(2)})); }, BIF_car, 1},
        {"cdr", [](biffix &f) { f.list(lst({enum_(1), estr("rest of it"), enum_(2)})); }, BIF_cdr, 1},
        {"substr", [](biffix &f) { f.num(6); f.num(3); f.str("abcdefghijkl"); }, BIF_substr, 3},
        {"upper", [](biffix &f) { f.str("make me loud\\n"); }, BIF_upper, 1},
        {"lower", [](biffix &f) { f.str("MAKE ME QUIET"); }, BIF_lower, 1},
        {"intersect", [](biffix &f) { f.list(lst({enum_(1), enum_(2), enum_(3)})); f.list(lst({enum_(3), enum_(1)})); },
         BIF_intersect, 2},
        {"cvtstr", [](biffix &f) { f.num(-1234567); }, BIF_cvtstr, 1},
        {"gettime", [](biffix &) {}, BIF_gettime, 0},
        {"getarg", [](biffix &f) {
             f.str("an argument string");
             // getarg needs a frame around its operand, so this case pushes a frame slot and sets
             // base and count as the interpreter would. That makes three slots, of which the call
             // takes one.
             valslot fr = valslotref(DT_FRAME, 0);
             runstkpushraw(&f.rc, &fr);
             f.rc.runcxbp = f.rc.runcxsp;
             f.rc.runcxargc = 1;
             f.num(1);
         }, BIF_getarg, 1},
    };
    for (const tcase &c : cases) {
        biffix roomy;
        c.push(roomy);
        roomy.call(c.idx, c.argc);
        bytes want = roomy.popelem();

        // A heap of 200 bytes: garbage, the operands, a live string above
        // them whose slot lies below theirs, and barely room left. Compacting
        // moves that string down over where the operands were, so an operand
        // read through a slot the compaction did not relocate reads its bytes.
        biffix tight(200);
        tight.str(std::string(40, 'g'));
        runstkdiscard(&tight.rc);
        c.push(tight);
        int nargs = tight.depth();
        tight.str(std::string(80, 'L'));
        valslot live = tight.rc.runcxsp[-1];
        // Moves the operand slots up by one, over the live string's slot, which was saved first;
        // it then goes to the bottom. The number of slots is unchanged, so the stack pointer stays
        // right.
        std::memmove(tight.rc.runcxstk + 1, tight.rc.runcxstk, sizeof(valslot) * nargs);
        tight.rc.runcxstk[0] = live;
        // Just the getarg case has moved the base off the bottom of the stack; its frame went up
        // one slot, so the base must follow.
        if (tight.rc.runcxbp != tight.rc.runcxstk)
            ++tight.rc.runcxbp;
        uint32_t used = static_cast<uint32_t>(tight.rc.runcxhp - tight.rc.runcxheap);
        // Keeps the filler at 6 bytes or more, enough for its length prefix; beyond 196 used bytes
        // the unsigned subtraction below would wrap.
        ASSERT_LE(used, 190u) << c.what;
        // Leaves 4 bytes free, so a result such as "-1234567", 10 bytes with its prefix, cannot
        // fit until the dead blocks are reclaimed. No slot refers to the filler, so it is dead as
        // well.
        bytes filler(200 - used - 4, 0);
        lewr16(filler.data(), static_cast<uint16_t>(filler.size()));
        uint32_t off = runheapalloc(&tight.rc, static_cast<uint16_t>(filler.size()), 0);
        std::memcpy(tight.rc.runcxheap + off, filler.data(), filler.size());
        tight.call(c.idx, c.argc);
        EXPECT_EQ(tight.popelem(), want) << c.what;
        // What remains is the live string and the slots the call did not take: for getarg 1 + 3 -
        // 1 = 3.
        EXPECT_EQ(tight.depth(), 1 + nargs - c.argc) << c.what;
        // The live string is looked up through its slot again, to show that the compaction updated
        // the slot and kept the 80 characters intact.
        const uint8_t *l = runref(&tight.rc, tight.rc.runcxstk);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(l + 2), lerd16(l) - 2u), std::string(80, 'L'));
    }
}

TEST(BifHeap, NoRoomIs1002)
{
    // The copy of a 12-byte string needs 12 free bytes after the compaction.
    biffix g(23);
    // Ten characters and the two-byte prefix take 12 bytes, which leaves 11 of the 23: one too few
    // for the copy, and there is no dead block to reclaim.
    g.str("ten bytes!");
    EXPECT_EQ(bifraised([&] { g.call(BIF_upper, 1); }).code, 1002);
    // One byte more leaves exactly 12 free, so the copy fills the heap to its last byte; a check
    // that refused an exact fit would fail here.
    biffix h(24);
    h.str("ten bytes!");
    h.call(BIF_upper, 1);
    EXPECT_EQ(h.popstr(), "TEN BYTES!");
}

} // namespace
