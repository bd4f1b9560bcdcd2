// The built-in table and the calling convention: filling, overflow, argument
// counts tested first, type errors with and without the built-in's name, and
// the graphics slots of a text-only system.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "biffix.h"

namespace {

// The fixture's constructor does the filling and wiring, so the body only inspects the result. The
// table, biflist() and bifnames are three separate sequences joined by nothing but their index. A
// row added to or moved in just one of them shifts the rest and shows up here as a mismatch.
TEST(BifTable, FilledInOrderAndHandedToTheRunTime)
{
    biffix f;
    EXPECT_EQ(f.tab.bifcnt, BIF_COUNT);
    for (uint16_t i = 0; i < BIF_COUNT; ++i) {
        ASSERT_NE(f.tab.biftab[i].biffunc, nullptr) << bifnames[i];
        EXPECT_EQ(biflist()[i].bifdname, bifnames[i]);
        EXPECT_EQ(biflist()[i].bifdfunc, f.tab.biftab[i].biffunc);
    }
    // Slots past the last built-in must be null, so that an unused index cannot lead to a stray
    // function.
    for (uint16_t i = BIF_COUNT; i < BIF_TABSIZE; ++i)
        EXPECT_EQ(f.tab.biftab[i].biffunc, nullptr);
    // The loop above compares the lists with each other. These two lines tie named index constants
    // to actual functions, which catches a shift that all the lists share.
    EXPECT_EQ(f.tab.biftab[BIF_say].biffunc, &bifsay);
    EXPECT_EQ(f.tab.biftab[BIF_intersect].biffunc, &bifintersect);
    // The run-time holds a pointer to this same table, not a copy, and the fixture's call() goes
    // through that pointer.
    EXPECT_EQ(f.rc.runcxbif, f.tab.biftab);
    EXPECT_EQ(f.rc.runcxbifcnt, BIF_COUNT);
    EXPECT_EQ(f.rc.runcxbcx, &f.bcx);
    // The callback and its context belong together: the run-time passes runcxdmc as the first
    // argument of runcxdmd, and supcont needs its own supcontcx there.
    EXPECT_EQ(f.rc.runcxdmd, &supcont);
    EXPECT_EQ(f.rc.runcxdmc, &f.sup);
}

TEST(BifTable, OverflowRaises505)
{
    errcx ec;
    // Exactly BIF_TABSIZE functions and then the empty name that ends the list. The end marker
    // takes no slot, so a completely full table is still accepted.
    std::vector<bifdef> list(BIF_TABSIZE, bifdef{"x", &bifsay});
    list.push_back({"", nullptr});
    biftable tab;
    bifinitfrom(&tab, &ec, list);
    EXPECT_EQ(tab.bifcnt, BIF_TABSIZE);

    // The old end marker becomes a real entry and a new marker follows, which makes BIF_TABSIZE +
    // 1 functions, the smallest list that overflows.
    list.back() = {"one too many", &bifcar};
    list.push_back({"", nullptr});
    EXPECT_EQ(bifraised([&] { bifinitfrom(&tab, &ec, list); }).code, 505);

    // The list ends at its empty name, whatever follows it.
    std::vector<bifdef> shortlist = {{"a", &bifsay}, {"", nullptr}, {"b", &bifcar}};
    // The same table is filled again on purpose. Slot 1 held bifsay after the first fill, so
    // finding it null shows that a shorter list clears what an earlier one left behind.
    bifinitfrom(&tab, &ec, shortlist);
    EXPECT_EQ(tab.bifcnt, 1);
    EXPECT_EQ(tab.biftab[1].biffunc, nullptr);
}

// The graphics functions neither look at nor pop their arguments, whatever
// they are, and push nothing.
TEST(BifTable, GraphicsSlotsTouchNothing)
{
    biffix f;
    // The loop relies on the graphics built-ins having consecutive indices from g_readpic to
    // g_effect.
    for (uint16_t i = BIF_g_readpic; i <= BIF_g_effect; ++i) {
        f.num(1);
        f.str("x");
        // No count is refused here, unlike for the other built-ins tested below. Seven is more
        // than the two values on the stack, so a function that popped by its count would run out.
        for (int argc : {0, 2, 7})
            f.call(i, argc);
        EXPECT_EQ(f.depth(), 2) << bifnames[i];
        // Popping both values checks that they are unchanged and also empties the stack, so the
        // depth of 2 holds on the next pass too.
        EXPECT_EQ(f.popstr(), "x");
        EXPECT_EQ(f.popnum(), 1);
    }
}

// The game author's reference lists every built-in: a table row for each one,
// and the graphics slots as doing nothing.
TEST(BifTable, ReferenceListsEveryBuiltIn)
{
    // If the file cannot be opened, the text stays empty and the search for the heading stops the
    // test.
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/docs/gametext.md", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::string d = all.str();
    size_t from = d.find("### Built-in functions");
    ASSERT_NE(from, std::string::npos);
    // The section ends at the next line that starts with a number sign, whatever its heading
    // level, or at the end of the file. Cutting it out keeps a matching row elsewhere in the
    // document from counting.
    size_t to = d.find("\n#", from + 1);
    d = d.substr(from, to == std::string::npos ? std::string::npos : to - from);
    for (uint16_t i = 0; i < BIF_COUNT; ++i) {
        std::string name = '`' + std::string(bifnames[i]) + '`';
        // Number and name are sought together, so a row with the right name but an outdated index
        // fails.
        std::string row = std::string("| ").append(std::to_string(i)).append(" | ").append(name).append(" |");
        // The graphics slots have no rows of their own; the sentence checked after the loop covers
        // them. Its range is written out as text, so moving those slots means changing both the
        // document and that line.
        if (bifnames[i].substr(0, 2) != "g_") {
            EXPECT_NE(d.find(row), std::string::npos) << row;
        }
    }
    EXPECT_NE(d.find("`g_readpic` to `g_effect`, 46 to 55) do nothing"), std::string::npos);
}

// Wrong counts are refused before anything is popped.
TEST(BifConvention, ArgumentCountFirst)
{
    // Where a built-in takes a range of counts, the cases lie just outside it: say accepts 1 or 2
    // arguments, so 0 and 3 are refused.
    struct tcase {
        uint16_t idx;
        int argc;
    } cases[] = {
        {BIF_say, 0},      {BIF_say, 3},      {BIF_car, 0},       {BIF_car, 2},       {BIF_cdr, 2},
        {BIF_length, 0},   {BIF_length, 2},   {BIF_randomize, 1}, {BIF_rand, 0},      {BIF_rand, 2},
        {BIF_substr, 2},   {BIF_substr, 4},   {BIF_cvtstr, 2},    {BIF_cvtnum, 0},    {BIF_upper, 2},
        {BIF_lower, 0},    {BIF_caps, 1},     {BIF_find, 1},      {BIF_find, 3},      {BIF_getarg, 2},
        {BIF_datatype, 0}, {BIF_firstobj, 2}, {BIF_isclass, 1},   {BIF_isclass, 3},   {BIF_defined, 1},
        {BIF_defined, 3},  {BIF_proptype, 1}, {BIF_gettime, 1},   {BIF_intersect, 1}, {BIF_intersect, 3},
    };
    biffix f;
    for (const tcase &c : cases) {
        // A refused call leaves its arguments on the stack, so each case has to start by clearing
        // the previous four.
        runreset(&f.rc);
        // Four values cover the largest count tried, so an empty stack cannot be the cause of an
        // error. Lists are also the wrong type for many of these functions: say would raise 1023
        // for one if it looked at the type before the count.
        for (int i = 0; i < 4; ++i)
            f.list(lst({enum_(1)}));
        bifraise r = bifraised([&] { f.call(c.idx, c.argc); });
        EXPECT_EQ(r.code, 1025) << bifnames[c.idx] << " with " << c.argc;
        EXPECT_EQ(r.argc, 0);
        EXPECT_EQ(f.depth(), 4) << bifnames[c.idx];
    }
}

// nextobj pops its first argument before it looks at the count; the pop's
// own check still keeps it from popping an empty stack.
TEST(BifConvention, NextobjCountAfterItsFirstPop)
{
    biffix f;
    f.inh(5, MCMON_NONE, {});
    // The count of 0 is wrong as well, but the pop comes first and finds nothing, so its 1004 wins
    // over 1025.
    EXPECT_EQ(bifraised([&] { f.call(BIF_nextobj, 0); }).code, 1004);
    EXPECT_EQ(f.depth(), 0);

    // With an object to pop, the first step succeeds and the count is now what fails. The object
    // is gone all the same.
    f.obj(5);
    EXPECT_EQ(bifraised([&] { f.call(BIF_nextobj, 0); }).code, 1025);
    EXPECT_EQ(f.depth(), 0);

    f.obj(1);
    f.obj(1);
    f.obj(5);
    EXPECT_EQ(bifraised([&] { f.call(BIF_nextobj, 3); }).code, 1025);
    EXPECT_EQ(f.depth(), 2) << "the object and the class were popped";

    runreset(&f.rc);
    f.num(5);
    // Both the type and the count are wrong here. The typed pop runs first, so the error is 1010
    // and not 1025.
    EXPECT_EQ(bifraised([&] { f.call(BIF_nextobj, 3); }).code, 1010);
}

// Type errors: 1023 where the type is looked at before popping (with the
// name for say, length and find), otherwise the typed pop's code; 1024 for
// numbers out of range.
TEST(BifConvention, TypeAndRangeErrors)
{
    // Each push function puts the last argument on first, so its final call supplies argument one.
    // In "substr from 0" the pushes 1, 0, "hello" mean a count of 1 from position 0 of "hello",
    // and the start is out of range.
    struct tcase {
        const char *what;
        std::function<void(biffix &)> push;
        uint16_t idx;
        int argc;
        int code;
        const char *arg; // null: no argument
    } cases[] = {
        {"length of a number", [](biffix &f) { f.num(5); }, BIF_length, 1, 1023, "length"},
        {"length of nil", [](biffix &f) { f.bare(DT_NIL); }, BIF_length, 1, 1023, "length"},
        {"car of a number", [](biffix &f) { f.num(5); }, BIF_car, 1, 1023, nullptr},
        {"cdr of a string", [](biffix &f) { f.str("ab"); }, BIF_cdr, 1, 1023, nullptr},
        {"say of a list", [](biffix &f) { f.list(lst({})); }, BIF_say, 1, 1023, "say"},
        {"say of true", [](biffix &f) { f.bare(DT_TRUE); }, BIF_say, 2, 1023, "say"},
        {"say of an object", [](biffix &f) { f.obj(3); }, BIF_say, 1, 1023, "say"},
        {"find in a number", [](biffix &f) { f.num(1); f.num(1); }, BIF_find, 2, 1023, "find"},
        {"find a number in a string", [](biffix &f) { f.num(1); f.str("a"); }, BIF_find, 2, 1007, nullptr},
        {"rand of a string", [](biffix &f) { f.str("9"); }, BIF_rand, 1, 1023, nullptr},
        {"substr of a number", [](biffix &f) { f.num(1); f.num(1); f.num(1); }, BIF_substr, 3, 1023, nullptr},
        {"substr start not a number", [](biffix &f) { f.num(1); f.bare(DT_NIL); f.str("abc"); }, BIF_substr, 3,
         1023, nullptr},
        {"substr count not a number", [](biffix &f) { f.str("x"); f.num(1); f.str("abc"); }, BIF_substr, 3, 1023,
         nullptr},
        {"substr from 0", [](biffix &f) { f.num(1); f.num(0); f.str("hello"); }, BIF_substr, 3, 1024, "substr"},
        {"substr from -3", [](biffix &f) { f.num(1); f.num(-3); f.str("hello"); }, BIF_substr, 3, 1024, "substr"},
        {"substr count -1", [](biffix &f) { f.num(-1); f.num(1); f.str("hello"); }, BIF_substr, 3, 1024, "substr"},
        {"upper of a number", [](biffix &f) { f.num(1); }, BIF_upper, 1, 1023, nullptr},
        {"lower of nil", [](biffix &f) { f.bare(DT_NIL); }, BIF_lower, 1, 1023, nullptr},
        {"cvtstr of a list", [](biffix &f) { f.list(lst({})); }, BIF_cvtstr, 1, 1023, nullptr},
        {"cvtstr of a string", [](biffix &f) { f.str("1"); }, BIF_cvtstr, 1, 1023, nullptr},
        {"cvtnum of a number", [](biffix &f) { f.num(1); }, BIF_cvtnum, 1, 1007, nullptr},
        {"getarg of a string", [](biffix &f) { f.str("1"); }, BIF_getarg, 1, 1023, nullptr},
        {"getarg 0", [](biffix &f) { f.num(0); }, BIF_getarg, 1, 1024, "getarg"},
        {"getarg -1", [](biffix &f) { f.num(-1); }, BIF_getarg, 1, 1024, "getarg"},
        {"getarg outside any function", [](biffix &f) { f.num(1); }, BIF_getarg, 1, 1024, "getarg"},
        {"intersect of a number", [](biffix &f) { f.list(lst({})); f.num(1); }, BIF_intersect, 2, 1020, nullptr},
        {"intersect with a string", [](biffix &f) { f.str("a"); f.list(lst({})); }, BIF_intersect, 2, 1020,
         nullptr},
        {"isclass of a number", [](biffix &f) { f.obj(1); f.num(1); }, BIF_isclass, 2, 1010, nullptr},
        {"isclass of nil class", [](biffix &f) { f.bare(DT_NIL); f.obj(1); }, BIF_isclass, 2, 1010, nullptr},
        {"defined without a property", [](biffix &f) { f.num(1); f.obj(1); }, BIF_defined, 2, 1012, nullptr},
        {"proptype of a number", [](biffix &f) { f.prop(1); f.num(1); }, BIF_proptype, 2, 1010, nullptr},
        {"firstobj of a number", [](biffix &f) { f.num(1); }, BIF_firstobj, 1, 1010, nullptr},
        {"nextobj of a string", [](biffix &f) { f.str("x"); }, BIF_nextobj, 1, 1010, nullptr},
        {"nextobj class a number", [](biffix &f) { f.num(1); f.obj(1); }, BIF_nextobj, 2, 1010, nullptr},
    };
    for (const tcase &c : cases) {
        // An error can leave some arguments unpopped, so each case gets a fixture of its own.
        biffix f;
        c.push(f);
        // bifraised gives code 0 when nothing is thrown, so a call that wrongly succeeds fails the
        // comparison below.
        bifraise r = bifraised([&] { f.call(c.idx, c.argc); });
        EXPECT_EQ(r.code, c.code) << c.what;
        if (c.arg) {
            EXPECT_EQ(r.argc, 1) << c.what;
            EXPECT_EQ(r.arg, c.arg) << c.what;
        } else {
            // A null arg is a check too: the error must then carry no argument at all.
            EXPECT_EQ(r.argc, 0) << c.what;
        }
    }
}

TEST(BifConvention, EmptyStackPopsRaise1004)
{
    // nextobj is not listed because the test for its late count check already covers its pop from
    // an empty stack.
    const uint16_t idx[] = {BIF_say,    BIF_car,    BIF_cdr,      BIF_length,  BIF_rand,    BIF_substr,
                            BIF_cvtstr, BIF_cvtnum, BIF_upper,    BIF_lower,   BIF_find,    BIF_getarg,
                            BIF_datatype, BIF_isclass, BIF_defined, BIF_proptype, BIF_intersect};
    for (uint16_t i : idx) {
        biffix f;
        // The count must be one the built-in accepts, otherwise 1025 would be raised before any
        // pop: 3 for substr, 2 for the five named here and 1 for the rest.
        int argc = i == BIF_substr ? 3 : (i == BIF_find || i == BIF_isclass || i == BIF_defined ||
                                          i == BIF_proptype || i == BIF_intersect)
                                             ? 2
                                             : 1;
        EXPECT_EQ(bifraised([&] { f.call(i, argc); }).code, 1004) << bifnames[i];
    }
}

} // namespace
