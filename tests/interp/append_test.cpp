// Lists and strings grown in place: a list or string in a local that
// nothing else refers to, at the top of the heap (or just below the string
// or list joined to it, when that is the top and only the right-hand value
// refers to it), grows without a copy; every other case makes a new value,
// and what game code sees is the same either way, down to the heap running
// out at the same append.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivm.h"

namespace {

TEST(InterpAppend, ListsGrowAsIfCopied)
{
    const std::string start = "locals l, m, k\nenter 3\npushlst [1]\nsetlcl l\ndiscard\n";
    ivmruncases({
        {"grown in place", start + "pushnum 2\naddlcl l\ndiscard\npushlst [3 4]\naddlcl l\ndiscard\ngetlcl l\nretval",
         "[1 2 3 4]"},
        {"another local keeps the old list",
         start + "getlcl l\nsetlcl m\ndiscard\npushnum 2\naddlcl l\ndiscard\ngetlcl m\ngetlcl l\nmakelist 2\nretval",
         "[[1 2] [1]]"},
        {"a newer block above it", start + "pushstr 'x'\nsetlcl m\ndiscard\npushnum 2\naddlcl l\ndiscard\n"
                                           "getlcl m\ngetlcl l\nmakelist 2\nretval",
         "[[1 2] 'x']"},
        {"the old value as the result", start + "pushnum 2\naddlcl l\ngetlcl l\nmakelist 2\nretval", "[[1 2] [1]]"},
        {"the new value as the result", start + "pushnum 2\naddlcl_new l\ngetlcl l\nmakelist 2\nretval",
         "[[1 2] [1 2]]"},
        {"itself added", start + "getlcl l\naddlcl l\ndiscard\ngetlcl l\nretval", "[1 1]"},
        {"a string element", start + "pushstr 'ab'\naddlcl l\ndiscard\npushstr 'c'\naddlcl l\ndiscard\n"
                                     "getlcl l\nretval",
         "[1 'ab' 'c']"},
        // Indexing on after the list has grown.
        {"indexed while growing", start + "getlcl l\npushnum 1\nindex\nsetlcl k\ndiscard\npushnum 7\naddlcl l\n"
                                          "discard\ngetlcl l\npushnum 2\nindex\ngetlcl k\nadd\nretval",
         "8"},
    });
}

TEST(InterpAppend, StringsGrowAsIfCopied)
{
    const std::string start = "locals s, m\nenter 2\npushstr 'ab'\nsetlcl s\ndiscard\n";
    ivmruncases({
        {"joined in place", start + "pushstr 'c'\naddlcl s\ndiscard\npushstr 'de'\naddlcl s\ndiscard\n"
                                    "getlcl s\nretval",
         "'abcde'"},
        {"another local keeps the old string",
         start + "getlcl s\nsetlcl m\ndiscard\npushstr 'c'\naddlcl s\ndiscard\ngetlcl m\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'ab']"},
        // The right-hand string is the newest block, just above the local's,
        // but another local refers to it: joining in place would write over it.
        {"another local keeps the right-hand string",
         start + "pushstr 'c'\nsetlcl m\ndiscard\ngetlcl m\naddlcl s\ndiscard\npushstr 'd'\naddlcl m\ndiscard\n"
                 "getlcl m\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'cd']"},
        {"a newer block between", start + "pushstr 'x'\nsetlcl m\ndiscard\npushstr 'c'\naddlcl s\ndiscard\n"
                                          "getlcl m\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'x']"},
        {"the old value as the result", start + "pushstr 'c'\naddlcl s\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'ab']"},
        {"the new value as the result", start + "pushstr 'c'\naddlcl_new s\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'abc']"},
        {"itself added", start + "getlcl s\naddlcl s\ndiscard\ngetlcl s\nretval", "'abab'"},
        {"an empty string", start + "pushstr ''\naddlcl s\ndiscard\ngetlcl s\nretval", "'ab'"},
        {"a number", start + "pushnum 1\naddlcl s\ndiscard\ngetlcl s\nretval", "error 1008"},
        // A list joined with the list just above it, the newest block.
        {"a list joined with the newest list",
         "locals l\nenter 1\npushlst [1]\nsetlcl l\ndiscard\npushlst [2 3]\naddlcl l\ndiscard\n"
         "pushlst ['x']\naddlcl l\ndiscard\ngetlcl l\nretval",
         "[1 2 3 'x']"},
    });
}

TEST(InterpAppend, HeapRunsOutAtTheSameAppend)
{
    // A list of n numbers is 2 + 5n bytes; a new list needs room for the
    // old and the new side by side, so 64 bytes hold six appends and not
    // a seventh, in place or not.
    for (int n : {6, 7}) {
        std::string body = "locals l, k\nenter 2\npushlst []\nsetlcl l\ndiscard\npushnum 1\nsetlcl k\ndiscard\n"
                           "next:\ngetlcl k\npushnum " + std::to_string(n) + "\njgt done\ngetlcl k\naddlcl l\ndiscard\n"
                           "inclcl k\ndiscard\njmp next\ndone:\ngetlcl l\nretval";
        ivm m(4u << 20, 200, 64);
        m.load(ivmmain(body));
        EXPECT_EQ(m.call(1), n == 6 ? "[1 2 3 4 5 6]" : "error 1002") << n;
    }
}

TEST(InterpAppend, HeapRunsOutAtTheSameJoin)
{
    // A string of n characters is n + 2 bytes, and "x" pushed for the next
    // join 3 more; the join needs room for the old and the new side by
    // side: 64 bytes hold 29 joins and not a 30th, in place or not.
    for (int n : {29, 30}) {
        std::string body = "locals s, k\nenter 2\npushstr ''\nsetlcl s\ndiscard\npushnum 1\nsetlcl k\ndiscard\n"
                           "next:\ngetlcl k\npushnum " + std::to_string(n) + "\njgt done\npushstr 'x'\naddlcl s\n"
                           "discard\ninclcl k\ndiscard\njmp next\ndone:\ngetlcl s\nretval";
        ivm m(4u << 20, 200, 64);
        m.load(ivmmain(body));
        EXPECT_EQ(m.call(1), n == 29 ? "'" + std::string(29, 'x') + "'" : "error 1002") << n;
    }
}

// The plain form of the same appends, l = l + v (the local's copy, the
// value, the sum, the assignment, the end of the statement), grows in place
// as l += v does when verified; the checked loop makes a new value each
// time. Both must give what a new value gives, down to the heap running
// out at the same sum. Each statement may start with a source-line record,
// as in the plain shape of code, where a verified body runs them as groups
// of its quickened copy (which leave lists and strings to the instructions).
void plainassignments(bool lines)
{
    auto grow = [lines](const char *local, const std::string &push) {
        return std::string(lines ? "line 00 00 05 00 00 00\n" : "") + "getlcl " + local + "\n" + push + "add\nsetlcl " +
               local + "\ndiscard\n";
    };
    const std::string lists = "locals l, m, k\nenter 3\npushlst [1]\nsetlcl l\ndiscard\n";
    const std::string strs = "locals s, m\nenter 2\npushstr 'ab'\nsetlcl s\ndiscard\n";
    const struct {
        const char *name;
        std::string body;
        const char *want;
    } cases[] = {
        {"a list grown by a number and a list",
         lists + grow("l", "pushnum 2\n") + grow("l", "pushlst [3 4]\n") + "getlcl l\nretval", "[1 2 3 4]"},
        {"a list grown by a local", lists + "pushnum 5\nsetlcl k\ndiscard\n" + grow("l", "getlcl k\n") +
                                        "getlcl l\nretval", "[1 5]"},
        {"another local keeps the old list",
         lists + "getlcl l\nsetlcl m\ndiscard\n" + grow("l", "pushnum 2\n") + "getlcl m\ngetlcl l\nmakelist 2\nretval",
         "[[1 2] [1]]"},
        {"a list grown by itself", lists + grow("l", "getlcl l\n") + "getlcl l\nretval", "[1 1]"},
        {"the sum assigned to another local",
         lists + "getlcl l\npushnum 2\nadd\nsetlcl m\ndiscard\ngetlcl m\ngetlcl l\nmakelist 2\nretval",
         "[[1] [1 2]]"},
        {"the sum kept as the result", lists + "getlcl l\npushnum 2\nadd\nsetlcl l\nretval", "[1 2]"},
        {"a string joined with strings",
         strs + grow("s", "pushstr 'c'\n") + grow("s", "pushstr 'de'\n") + "getlcl s\nretval", "'abcde'"},
        // The right-hand string is the newest block, just above the local's,
        // but another local refers to it.
        {"another local keeps the right-hand string",
         strs + "pushstr 'c'\nsetlcl m\ndiscard\n" + grow("s", "getlcl m\n") + grow("m", "pushstr 'd'\n") +
             "getlcl m\ngetlcl s\nmakelist 2\nretval",
         "['abc' 'cd']"},
        {"a string joined with itself", strs + grow("s", "getlcl s\n") + "getlcl s\nretval", "'abab'"},
        {"a string and a number", strs + grow("s", "pushnum 1\n") + "getlcl s\nretval", "error 1008"},
    };
    for (const auto &c : cases) {
        for (bool checked : {false, true}) {
            ivm m;
            m.load(ivmmain(c.body));
            m.rc.runcxchecked = checked;
            EXPECT_EQ(m.call(1), c.want) << c.name << (checked ? ", checked" : ", verified");
        }
    }
    // The heap runs out at the same sum as with the operator (see above).
    struct {
        const char *start, *push;
        int fits;
        std::string full;
    } outs[] = {
        {"pushlst []", "getlcl k", 6, "[1 2 3 4 5 6]"},
        {"pushstr ''", "pushstr 'x'", 29, "'" + std::string(29, 'x') + "'"},
    };
    for (const auto &o : outs) {
        for (int n : {o.fits, o.fits + 1}) {
            std::string body = std::string("locals l, k\nenter 2\n") + o.start + "\nsetlcl l\ndiscard\npushnum 1\n"
                               "setlcl k\ndiscard\nnext:\ngetlcl k\npushnum " + std::to_string(n) + "\ngt\njt done\n" +
                               grow("l", std::string(o.push) + "\n") + "inclcl k\ndiscard\njmp next\ndone:\ngetlcl l\nretval";
            for (bool checked : {false, true}) {
                ivm m(4u << 20, 200, 64);
                m.load(ivmmain(body));
                m.rc.runcxchecked = checked;
                EXPECT_EQ(m.call(1), n == o.fits ? o.full : "error 1002") << o.start << " " << n;
                EXPECT_EQ(ivmcopies(m.rc) != 0, !checked) << "a quickened copy runs the loop verified";
                if (n != o.fits) {
                    EXPECT_EQ(m.ec.errcxsrcline, lines ? 5u : 0u) << o.start << ": the line of the sum";
                }
            }
        }
    }
}

TEST(InterpAppend, PlainAssignmentsGrowAsTheOperatorDoes)
{
    plainassignments(false);
}

TEST(InterpAppend, PlainAssignmentsWithLineRecordsGrowAsTheOperatorDoes)
{
    plainassignments(true);
}

} // namespace
