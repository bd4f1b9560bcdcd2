// Template expansion: conversions, escapes, truncation and the returned length.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "err/err.h"

namespace {

errarg N(int v)
{
    errarg a;
    // Numbers are narrowed to 16 bits, so cases must stay within -32768 to 32767 to print as
    // written.
    a.errargint = static_cast<int16_t>(v);
    return a;
}

errarg S(const char *s)
{
    errarg a;
    // The cases pass string literals, whose text lasts for the whole run, so tables built at
    // start-up can keep using it.
    a.errargstr = s;
    return a;
}

struct expandcase {
    const char *name;
    const char *tpl;
    std::vector<errarg> args;
    uint16_t size;        // output size handed to errexpand
    std::string out;      // bytes expected at the start of the buffer
    // This is the length the full expansion would have, even when the output is cut: 15 for
    // fifteen letters in a 10-byte buffer.
    uint16_t ret;         // returned length
    bool term;            // a terminator follows the output
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// expandcase. Without it a failure would print the raw bytes of the case.
void PrintTo(const expandcase &c, std::ostream *os)
{
    *os << c.name;
}

// The buffer is larger than any size used, filled with a guard byte, so that
// a missing terminator and a write past the size both show.
constexpr char GUARD = '#';

// Known conversions, %% included, each use up one argument position: in "100%% of %s" the %% takes
// N(0) and %s gets the second argument. Unknown ones print nothing and take no position. Once the
// arguments run out, even %% yields nothing. A terminator is written only when a byte is left
// over, so five letters fill a size of 5 without one and get one at 6.
const expandcase EXPANDCASES[] = {
    {"plain", "hello", {}, 64, "hello", 5, true},
    {"number", "%d items", {N(42)}, 64, "42 items", 8, true},
    {"negative", "[%d]", {N(-32768)}, 64, "[-32768]", 8, true},
    {"text", "bad argument to %s", {S("length")}, 64, "bad argument to length", 22, true},
    {"in_order", "%s=%d, %s=%d", {S("a"), N(1), S("b"), N(-2)}, 64, "a=1, b=-2", 9, true},
    {"surplus_conversions", "%d and %d and %s", {N(5)}, 64, "5 and  and ", 11, true},
    {"argc0_all_empty", "[%d][%s][%%]", {}, 64, "[][][]", 6, true},
    {"argc0_unknown_empty", "a%qb", {}, 64, "ab", 2, true},
    {"percent_takes_position", "100%% of %s", {N(0), S("length")}, 64, "100% of length", 14, true},
    {"percent_then_surplus", "%%%s", {S("unused")}, 64, "%", 1, true},
    {"unknown_keeps_index", "%x%s%y", {S("say")}, 64, "say", 3, true},
    {"unknown_upper_d", "%D%d", {N(7)}, 64, "7", 1, true},
    {"escaped_percent", "\\%d %d", {N(3)}, 64, "%d 3", 4, true},
    {"escaped_backslash", "a\\\\b", {}, 64, "a\\b", 3, true},
    {"escaped_letter", "\\n\\t", {}, 64, "nt", 2, true},
    {"escaped_newline_tab", "a\\\nb\\\tc", {}, 64, "a\nb\tc", 5, true},
    {"lone_percent_at_end", "ab%", {N(1)}, 64, "ab", 2, true},
    {"lone_backslash_at_end", "ab\\", {}, 64, "ab", 2, true},
    {"size10_of_15_no_terminator", "abcdefghijklmno", {}, 10, "abcdefghij", 15, false},
    {"exact_fit_no_terminator", "abcde", {}, 5, "abcde", 5, false},
    {"one_spare_byte_terminated", "abcde", {}, 6, "abcde", 5, true},
    {"argument_cut", "ab%s", {S("cdefgh")}, 5, "abcde", 8, false},
    {"number_cut", "x%d", {N(-1234)}, 3, "x-1", 6, false},
    {"nothing_after_cut", "abc%sdef", {S("XYZ")}, 4, "abcX", 9, false},
    {"size0", "abc", {}, 0, "", 3, false},
    {"empty_template", "", {}, 64, "", 0, true},
};

class errexpandtest : public ::testing::TestWithParam<expandcase> {};

TEST_P(errexpandtest, expands)
{
    const expandcase &c = GetParam();
    // The largest size in the table is 64, which leaves at least 16 guard bytes behind the output.
    char buf[80];
    std::memset(buf, GUARD, sizeof buf);
    uint16_t ret = errexpand(buf, c.size, c.tpl, static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(ret, c.ret);
    // The comparison goes by length, because a full buffer has no terminator for a string
    // comparison to stop at.
    EXPECT_EQ(std::string(buf, c.out.size()), c.out);
    if (c.term)
        EXPECT_EQ(buf[c.out.size()], '\0');
    else
        EXPECT_EQ(buf[c.out.size()], GUARD) << "no terminator when the buffer is full";
    // This starts at the size and not at the end of the text, since bytes between the two belong
    // to errexpand.
    for (size_t i = c.size; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], GUARD) << "written past the output size at " << i;
}

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(table, errexpandtest, ::testing::ValuesIn(EXPANDCASES),
                         [](const auto &tp) { return std::string(tp.param.name); });

// The argument count, not the array, bounds what is used.
TEST(errexpand, countLimitsArguments)
{
    // With a count of 1 the second %s is surplus and expands to nothing, although the array holds
    // a value for it. That leaves "first" and the slash, 6 characters.
    errarg args[] = {S("first"), S("second")};
    char buf[32];
    EXPECT_EQ(errexpand(buf, sizeof buf, "%s/%s", 1, args), 6);
    EXPECT_STREQ(buf, "first/");
}

} // namespace
