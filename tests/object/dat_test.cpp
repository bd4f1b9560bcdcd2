// Values and lists: sizes, encodings, walking, equality, ordering, addition,
// subtraction and the validation of outside data.
#include <gtest/gtest.h>

#include "testval.h"

namespace {

// A type, its payload without the type byte, and the size valsize must give for that payload.
struct sizecase {
    uint8_t type;
    bytes payload;
    uint16_t size;
};

TEST(Val, StoredSizeOfEveryType)
{
    // Strings and lists take their size from the length word, which counts itself: 0x1234 is
    // returned although only two bytes are present. A DT_TPL is a count byte and ten bytes per
    // entry, so 3 gives 1 + 3 * 10 = 31. Types without a payload, and the unknown 12 and 200, give
    // 0 whatever bytes follow.
    const sizecase cases[] = {
        {DT_NUMBER, {1, 2, 3, 4}, 4},
        {DT_OBJECT, {3, 0}, 2},
        {DT_SSTRING, {5, 0, 'a', 'b', 'c'}, 5},
        {DT_FRAME, {9, 9}, 0},
        {DT_NIL, {9, 9}, 0},
        {DT_CODE, {9, 9}, 0},
        {DT_LIST, {2, 0}, 2},
        {DT_TRUE, {9, 9}, 0},
        {DT_DSTRING, {0x34, 0x12}, 0x1234},
        {DT_FUNCPTR, {1, 0}, 2},
        {DT_TPL, {3}, 31},
        {12, {9, 9}, 0},
        {DT_PROPNUM, {1, 0}, 2},
        {DT_DEFERRED, {9, 9}, 0},
        {DT_REDIRECT, {1, 0}, 2},
        {200, {9, 9}, 0},
    };
    for (const sizecase &c : cases)
        EXPECT_EQ(valsize(c.type, c.payload.data()), c.size) << "type " << int(c.type);
}

TEST(Val, StackSizeOfEveryType)
{
    errcx ec;
    tvheap h(&ec);
    // Each elem is in stored form, the type byte and then the payload; size leaves out the type
    // byte. A list holding one number is 2 + 1 + 4 = 7.
    struct {
        bytes elem;
        uint16_t size;
    } cases[] = {
        {tvnum(-1), 4},
        {tvword(DT_OBJECT, 7), 2},
        {tvword(DT_FUNCPTR, 7), 2},
        {tvword(DT_PROPNUM, 7), 2},
        {tvstr("hello"), 7},
        {tvlist({tvnum(1)}), 7},
        {bytes{DT_NIL}, 0},
        {bytes{DT_TRUE}, 0},
        {bytes{DT_FRAME}, 0},
    };
    for (const auto &c : cases) {
        valslot s = h.push(c.elem);
        // The heap's base is passed because a string or list slot holds only a reference; the
        // length word is read from the heap.
        EXPECT_EQ(valstksize(&s, h.mem.data()), c.size) << "type " << int(c.elem[0]);
        // valstore writes the type byte and exactly that many payload bytes.
        EXPECT_EQ(h.stored(s), c.elem);
    }
}

TEST(Val, ListEncodingBuiltByAddition)
{
    errcx ec;
    tvheap h(&ec);
    valslot l = h.push(tvlist({}));
    valslot five = valslotnum(5), three = valslotword(DT_OBJECT, 3);
    // The result slot is also the left operand here, so valadd must be done with the operand
    // before it overwrites the slot.
    valadd(&ec, &h.hp, &l, &l, &five);
    valadd(&ec, &h.hp, &l, &l, &three);
    // Length 10 is the word itself (2), the number with its type byte (5) and the object with its
    // type byte (3).
    EXPECT_EQ(tvpay(h.stored(l)), (bytes{0x0A, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00}));

    // Adding the empty list concatenates nothing: an equal copy.
    valslot empty = h.push(tvlist({})), copy{};
    valadd(&ec, &h.hp, &copy, &l, &empty);
    // The references must differ: even when nothing is appended, addition builds a new list and
    // does not hand back the left one.
    EXPECT_NE(valslotgetref(&copy), valslotgetref(&l));
    EXPECT_TRUE(valeq(&copy, &l, h.mem.data()));

    // The empty list stored as an element is the three bytes 07 02 00.
    EXPECT_EQ(h.stored(empty), (bytes{0x07, 0x02, 0x00}));

    // Appending it nested (list + a list holding the empty list), with a heap
    // that relocates the operands when room is reserved.
    valslot wrap = h.push(tvlist({tvlist({})})), nested{};
    // The slots in roots are the ones the heap updates when it moves its blocks. Both operands
    // have to be listed, or valadd would go on reading from their old places.
    h.roots = {&l, &wrap};
    h.tvmoving = true;
    valadd(&ec, &h.hp, &nested, &l, &wrap);
    // Adding a list appends its elements and not the list itself, so one level of wrap disappears.
    // The length grows from 10 to 13 by the three bytes of the nested empty list.
    EXPECT_EQ(tvpay(h.stored(nested)),
              (bytes{0x0D, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00, 0x07, 0x02, 0x00}));
}

TEST(Val, WalkStepsOverEveryElementKind)
{
    bytes list = tvpay(tvlist({tvword(DT_FUNCPTR, 0x1234), tvnum(9), tvstr("xy"), bytes{DT_NIL},
                               tvlist({tvnum(1), tvlist({})}), tvword(DT_PROPNUM, 4), bytes{DT_TRUE}}));
    // Sizes include the type byte. The nested list is 1 + 2 for its type and length, 5 for the
    // number and 3 for the empty list, 11 in all, and is stepped over as one element.
    const uint16_t sizes[] = {3, 5, 5, 1, 11, 3, 1};
    // The walk counts element bytes only, so the length word is taken off first: 29 bytes remain,
    // the sum of the sizes above.
    uint16_t rem = static_cast<uint16_t>(lerd16(list.data()) - 2);
    const uint8_t *p = list.data() + 2;
    for (uint16_t s : sizes) {
        ASSERT_GE(rem, s);
        uint16_t before = rem;
        // valnext returns the start of the next element and lowers rem by the same distance. The
        // two must stay in step, since rem is what tells the caller where the list ends.
        const uint8_t *q = valnext(p, &rem);
        EXPECT_EQ(q - p, s);
        EXPECT_EQ(before - rem, s);
        p = q;
    }
    EXPECT_EQ(rem, 0);
    EXPECT_EQ(p, list.data() + list.size());
}

TEST(ValDeathTest, ElementRunningPastTheListStops)
{
    // A run-time list whose last element claims more bytes than are left.
    bytes list{0x07, 0x00, DT_NUMBER, 1, 2, 3, 4};
    // Length 6 leaves 4 bytes for elements, while a number with its type byte needs 5. The array
    // really holds the fifth byte, so only the count in rem shows the overrun.
    list[0] = 0x06;
    uint16_t rem = 4;
    const uint8_t *p = list.data() + 2;
    // The expected text is a regular expression, so the star has to be escaped. The statement runs
    // in a child process, which is the one that stops.
    EXPECT_DEATH(valnext(p, &rem), "Assertion failed: siz <= \\*sizp");
}

TEST(Val, ElementIndex)
{
    errcx ec;
    bytes two = tvpay(tvlist({tvword(DT_FUNCPTR, 1), tvnum(2)}));
    // Indexes start at 1, and offsets count from the length word: element 1 is at 2, and element 2
    // follows the three bytes of the function pointer at 5. Index 0 has its own error, 1021; an
    // index past the end gives 1022, up to the largest 16-bit value.
    struct {
        uint16_t n;
        int code;
        uint16_t off;
    } cases[] = {
        {1, 0, 2}, {2, 0, 5}, {0, 1021, 0}, {3, 1022, 0}, {65535, 1022, 0},
    };
    for (const auto &c : cases) {
        uint16_t off = 0;
        EXPECT_EQ(tvcode([&] { off = valelem(&ec, two.data(), c.n); }), c.code) << c.n;
        if (c.code == 0) {
            EXPECT_EQ(off, c.off) << c.n;
        }
    }
    bytes empty{2, 0};
    EXPECT_EQ(tvcode([&] { valelem(&ec, empty.data(), 1); }), 1022);
    // Index 0 is reported as 1021 even when the list is empty, and not as past the end.
    EXPECT_EQ(tvcode([&] { valelem(&ec, empty.data(), 0); }), 1021);
}

TEST(Val, Equality)
{
    errcx ec;
    tvheap h(&ec);
    // Lists are equal only with equal elements in the same order. The same payload under another
    // type is not equal: number 2, object 2 and function pointer 2 all differ.
    struct {
        bytes a, b;
        bool eq;
    } cases[] = {
        {tvlist({tvnum(1), tvstr("a")}), tvlist({tvnum(1), tvstr("a")}), true},
        {tvlist({tvnum(1), tvstr("a")}), tvlist({tvstr("a"), tvnum(1)}), false},
        {tvlist({tvlist({})}), tvlist({tvlist({})}), true},
        {tvlist({}), tvlist({tvlist({})}), false},
        {bytes{DT_NIL}, bytes{DT_NIL}, true},
        {bytes{DT_NIL}, bytes{DT_TRUE}, false},
        {bytes{DT_TRUE}, bytes{DT_TRUE}, true},
        {tvnum(-5), tvnum(-5), true},
        {tvnum(5), tvnum(6), false},
        {tvnum(2), tvword(DT_OBJECT, 2), false},
        {tvword(DT_OBJECT, 2), tvword(DT_OBJECT, 2), true},
        {tvword(DT_OBJECT, 2), tvword(DT_FUNCPTR, 2), false},
        {tvword(DT_PROPNUM, 9), tvword(DT_PROPNUM, 8), false},
        {tvstr("abc"), tvstr("abc"), true},
        {tvstr("abc"), tvstr("abd"), false},
        {tvstr("ab"), tvstr("abc"), false},
        {tvstr("ab"), tvlist({}), false},
        // A type with no payload is equal to itself on the stack.
        {bytes{DT_FRAME}, bytes{DT_FRAME}, true},
    };
    for (const auto &c : cases) {
        valslot a = h.push(c.a), b = h.push(c.b);
        EXPECT_EQ(valeq(&a, &b, h.mem.data()), c.eq) << testing::PrintToString(c.a) << " vs "
                                                     << testing::PrintToString(c.b);
        // The operands are swapped as well, because equality must not depend on which side a value
        // is on.
        EXPECT_EQ(valeq(&b, &a, h.mem.data()), c.eq);
    }
    // Objects compare by their first two payload bytes only.
    valslot o1 = valslotword(DT_OBJECT, 4), o2 = o1;
    o2.valslotpay[3] = 0x55;
    EXPECT_TRUE(valeq(&o1, &o2, h.mem.data()));
}

TEST(Val, Find)
{
    errcx ec;
    tvheap h(&ec);
    // The elements start at offsets 2, 7, 8, 13, 21, 22, 25 and 26. The number 1 is there twice,
    // at 2 and at 26, and the search must return the first.
    bytes list = tvpay(tvlist({tvnum(1), bytes{DT_NIL}, tvstr("ab"), tvlist({tvnum(2)}), bytes{12},
                               tvword(DT_OBJECT, 2), bytes{DT_TRUE}, tvnum(1)}));
    struct {
        bytes v;
        int at;  // offset of the match, or -1
    } cases[] = {
        {tvnum(1), 2},
        {bytes{DT_NIL}, 7},
        {tvstr("ab"), 8},
        {tvstr("a"), -1},
        {tvlist({tvnum(2)}), 13},
        {tvlist({}), -1},
        {bytes{12}, -1},  // bare types other than nil and true never match
        {tvword(DT_OBJECT, 2), 22},
        {tvword(DT_FUNCPTR, 2), -1},
        {bytes{DT_TRUE}, 25},
        {tvnum(2), -1},
    };
    for (const auto &c : cases) {
        valslot v = h.push(c.v);
        const uint8_t *e = valfind(list.data(), &v, h.mem.data());
        // valfind returns a pointer to the element's type byte, or null without a match; it is
        // turned into an offset from the length word to compare with the table.
        EXPECT_EQ(e ? int(e - list.data()) : -1, c.at) << testing::PrintToString(c.v);
    }
    bytes empty{2, 0};
    valslot nil = valslotbare(DT_NIL);
    EXPECT_EQ(valfind(empty.data(), &nil, h.mem.data()), nullptr);
}

TEST(Val, Ordering)
{
    errcx ec;
    tvheap h(&ec);
    // The right operand's type picks the error. If it is a number, a left operand of another type
    // gives 1003; if it is a string, 1007; if it is neither, the result is 1006 even when both
    // types agree, as with two lists.
    struct {
        bytes l, r;
        int result;  // -1, 0, 1 or an error code
    } cases[] = {
        {tvstr("ab"), tvstr("abc"), -1},
        {tvstr("abc"), tvstr("ab"), 1},
        {tvstr("abc"), tvstr("abc"), 0},
        {tvstr(""), tvstr(""), 0},
        {tvstr(""), tvstr("a"), -1},
        {tvstr("b"), tvstr("abc"), 1},
        // A character with the high bit set is a negative byte: below plain ASCII.
        {tvstr("\xe9"), tvstr("a"), -1},
        {tvstr("a"), tvstr("\xe9"), 1},
        {tvstr("x\x80"), tvstr("x\x7f"), -1},
        {tvnum(-1), tvnum(1), -1},
        {tvnum(INT32_MIN), tvnum(INT32_MAX), -1},
        {tvnum(7), tvnum(7), 0},
        {tvnum(8), tvnum(7), 1},
        {tvstr("a"), tvnum(1), 1003},
        {tvword(DT_OBJECT, 1), tvnum(1), 1003},
        {tvnum(1), tvstr("a"), 1007},
        {tvlist({}), tvstr("a"), 1007},
        {tvnum(1), tvword(DT_OBJECT, 1), 1006},
        {tvlist({}), tvlist({}), 1006},
        {bytes{DT_NIL}, bytes{DT_NIL}, 1006},
    };
    for (const auto &c : cases) {
        valslot l = h.push(c.l), r = h.push(c.r);
        int got = 0;
        // got means something only when no error was raised. Error codes lie far above 1, so one
        // expected column can hold both kinds of outcome.
        int code = tvcode([&] { got = valcmp(&ec, &l, &r, h.mem.data()); });
        EXPECT_EQ(code ? code : got, c.result)
            << testing::PrintToString(c.l) << " vs " << testing::PrintToString(c.r);
    }
}

struct opcase {
    bytes l, r;
    int code;       // expected error, or 0
    bytes result;   // stored element form of the result
};

void runops(const opcase *cases, size_t n, bool sub)
{
    // Every case runs twice, first with blocks that stay where they are and then with blocks that
    // move when room is reserved. An operand address kept across a reservation would show up only
    // in the second pass.
    for (bool moving : {false, true}) {
        errcx ec;
        tvheap h(&ec);
        for (size_t i = 0; i < n; ++i) {
            const opcase &c = cases[i];
            valslot l = h.push(c.l), r = h.push(c.r), res{};
            // The operand slots are new in each round, so roots has to be set again before the
            // heap may move.
            h.roots = {&l, &r};
            h.tvmoving = moving;
            int code = tvcode([&] {
                if (sub)
                    valsub(&ec, &h.hp, &res, &l, &r);
                else
                    valadd(&ec, &h.hp, &res, &l, &r);
            });
            // Moving is switched off before the result is read, since res is not among the roots.
            // It also has to be off for the next round's pushes, when roots still points at this
            // round's slots.
            h.tvmoving = false;
            EXPECT_EQ(code, c.code) << "case " << i << (moving ? " (moving heap)" : "");
            if (code == 0) {
                EXPECT_EQ(h.stored(res), c.result) << "case " << i << (moving ? " (moving heap)" : "");
            }
        }
    }
}

TEST(Val, Addition)
{
    // The left operand decides. A list takes in the elements of another list, or any other value
    // as one new element; strings join only with strings and numbers add only to numbers.
    // Everything else is 1008, a string plus a list included. Numbers wrap: INT32_MAX + 1 is
    // INT32_MIN.
    const opcase cases[] = {
        {tvlist({tvnum(1)}), tvlist({tvnum(2), tvstr("z")}), 0, tvlist({tvnum(1), tvnum(2), tvstr("z")})},
        {tvlist({tvnum(1)}), tvlist({}), 0, tvlist({tvnum(1)})},
        {tvlist({}), tvlist({}), 0, tvlist({})},
        {tvlist({}), tvnum(5), 0, tvlist({tvnum(5)})},
        {tvlist({tvnum(5)}), tvword(DT_OBJECT, 3), 0, tvlist({tvnum(5), tvword(DT_OBJECT, 3)})},
        {tvlist({}), tvstr("ab"), 0, tvlist({tvstr("ab")})},
        {tvlist({}), tvword(DT_FUNCPTR, 0x1234), 0, tvlist({tvword(DT_FUNCPTR, 0x1234)})},
        {tvlist({}), bytes{DT_NIL}, 0, tvlist({bytes{DT_NIL}})},
        {tvlist({}), bytes{DT_TRUE}, 0, tvlist({bytes{DT_TRUE}})},
        {tvstr("ab"), tvstr("cd"), 0, tvstr("abcd")},
        {tvstr(""), tvstr(""), 0, tvstr("")},
        {tvnum(2), tvnum(3), 0, tvnum(5)},
        {tvnum(INT32_MAX), tvnum(1), 0, tvnum(INT32_MIN)},
        {tvstr("ab"), tvlist({}), 1008, {}},
        {tvstr("ab"), tvnum(1), 1008, {}},
        {tvnum(1), tvstr("ab"), 1008, {}},
        {tvnum(1), tvlist({}), 1008, {}},
        {bytes{DT_NIL}, bytes{DT_NIL}, 1008, {}},
        {tvword(DT_OBJECT, 1), tvnum(1), 1008, {}},
    };
    runops(cases, std::size(cases), false);
}

TEST(Val, Subtraction)
{
    // Unlike addition, subtraction treats a list on the right as one element to look for: taking
    // away the empty list removes a nested empty list. Without a match the list keeps its contents
    // and no error is raised. Numbers wrap here too: INT32_MIN - 1 is INT32_MAX.
    const opcase cases[] = {
        // Only the first match goes.
        {tvlist({tvnum(1), tvnum(2), tvnum(2)}), tvnum(2), 0, tvlist({tvnum(1), tvnum(2)})},
        {tvlist({tvnum(1), tvnum(2)}), tvnum(1), 0, tvlist({tvnum(2)})},
        {tvlist({tvstr("a"), tvlist({}), tvnum(3)}), tvlist({}), 0, tvlist({tvstr("a"), tvnum(3)})},
        {tvlist({tvstr("a"), tvlist({}), tvnum(3)}), tvstr("a"), 0, tvlist({tvlist({}), tvnum(3)})},
        {tvlist({tvnum(1)}), tvnum(1), 0, tvlist({})},
        {tvlist({}), tvnum(1), 0, tvlist({})},
        {tvlist({tvnum(1)}), tvnum(9), 0, tvlist({tvnum(1)})},
        {tvlist({tvnum(1), tvword(DT_OBJECT, 1)}), tvword(DT_OBJECT, 1), 0, tvlist({tvnum(1)})},
        {tvnum(3), tvnum(5), 0, tvnum(-2)},
        {tvnum(INT32_MIN), tvnum(1), 0, tvnum(INT32_MAX)},
        {tvstr("ab"), tvstr("b"), 1009, {}},
        {tvnum(1), tvlist({}), 1009, {}},
        {bytes{DT_NIL}, tvnum(1), 1009, {}},
    };
    runops(cases, std::size(cases), true);
}

TEST(Val, SubtractionReportsWhetherAnElementWent)
{
    errcx ec;
    tvheap h(&ec);
    valslot l = h.push(tvlist({tvnum(1)})), one = valslotnum(1), two = valslotnum(2), res{};
    // It starts as true so that the false expected below can only come from valsub itself.
    bool removed = true;
    valsub(&ec, &h.hp, &res, &l, &two, &removed);
    EXPECT_FALSE(removed);
    // Without a match no new list is built, in contrast to adding an empty list, which makes a
    // copy. A caller cannot count on the result being a separate block.
    EXPECT_EQ(valslotgetref(&res), valslotgetref(&l));  // the left list itself
    valsub(&ec, &h.hp, &res, &l, &one, &removed);
    EXPECT_TRUE(removed);
}

TEST(Val, ResultTooLongForALengthWord)
{
    errcx ec;
    tvheap h(&ec, 300000);
    bytes big(40001, 'x');
    // tvstr is given a C string, so the last byte becomes the terminator and 40000 characters
    // remain, 40002 bytes with the length word.
    big.back() = 0;
    bytes s = tvstr(reinterpret_cast<const char *>(big.data()));
    valslot a = h.push(s), b = h.push(s), res{};
    // The joined string would need 2 + 80000 = 80002 bytes, more than the 65535 a length word can
    // express. It must be refused with 1002 and not stored with a length that has wrapped.
    EXPECT_EQ(tvcode([&] { valadd(&ec, &h.hp, &res, &a, &b); }), 1002);
    bytes l = tvlist({s});
    valslot la = h.push(l), lb = h.push(l);
    // Each list is 2 + 1 + 40002 = 40005 bytes, so joining them would make 80008. Appending the
    // bare string b, below, reaches the same total by the other path through valadd.
    EXPECT_EQ(tvcode([&] { valadd(&ec, &h.hp, &res, &la, &lb); }), 1002);
    EXPECT_EQ(tvcode([&] { valadd(&ec, &h.hp, &res, &la, &b); }), 1002);
}

TEST(Val, CheckOfOutsideValues)
{
    struct {
        uint8_t type;
        bytes payload;
        bool ok;
        // Compared only for accepted values; the zeros in the refused rows are placeholders.
        uint16_t size;
    } cases[] = {
        {DT_NUMBER, {1, 2, 3, 4}, true, 4},
        {DT_NUMBER, {1, 2, 3}, false, 0},
        {DT_OBJECT, {1}, false, 0},
        {DT_NIL, {}, true, 0},
        {DT_SSTRING, {2, 0}, true, 2},
        {DT_SSTRING, {1, 0}, false, 0},  // a length must count its own two bytes
        {DT_SSTRING, {0, 0}, false, 0},
        {DT_SSTRING, {4, 0, 'a'}, false, 0},
        {DT_DSTRING, {3}, false, 0},
        {DT_TPL, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 11},
        {DT_TPL, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {DT_TPL, {}, false, 0},
        {DT_LIST, {2, 0}, true, 2},
        {DT_LIST, {0x0A, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00}, true, 10},
        // The last element runs one byte past the list.
        {DT_LIST, {0x09, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02, 0x03, 0x00}, false, 0},
        // A number whose payload is cut by the list's end.
        {DT_LIST, {0x05, 0x00, 0x01, 0x05, 0x00}, false, 0},
        // A nested list longer than its parent's remaining bytes.
        {DT_LIST, {0x07, 0x00, 0x07, 0x05, 0x00, 0x05, 0x05}, false, 0},
        // A nested list whose element overruns the nested list but not the outer one.
        {DT_LIST, {0x0A, 0x00, 0x07, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 0},
        {DT_LIST, {0x09, 0x00, 0x07, 0x06, 0x00, 0x07, 0x02, 0x00, 0x05}, true, 9},
        // A string element of length 1 inside a list.
        {DT_LIST, {0x05, 0x00, 0x03, 0x01, 0x00}, false, 0},
        // An element type byte with nothing after it is fine for bare types...
        {DT_LIST, {0x03, 0x00, 0x05}, true, 3},
        // ...and not for a list, whose length word is missing.
        {DT_LIST, {0x03, 0x00, 0x07}, false, 0},
    };
    for (const auto &c : cases) {
        bytes p = c.payload;
        // No row expects this value, so an accepted payload whose size was never written fails the
        // comparison, even where the right size is 0.
        uint16_t siz = 0xBEEF;
        // The vector's size tells valcheck how many bytes really exist, so a length word inside
        // the payload can be held against it.
        bool ok = valcheck(c.type, p.data(), static_cast<uint32_t>(p.size()), &siz);
        EXPECT_EQ(ok, c.ok) << int(c.type) << " " << testing::PrintToString(c.payload);
        if (ok) {
            EXPECT_EQ(siz, c.size);
        }
    }
}

TEST(Val, CheckOfDeeplyNestedList)
{
    // 20000 levels of nesting, each adding 3 bytes: checked without recursion.
    const size_t depth = 20000;
    // That is 60002 bytes, still within a 16-bit length word. Each level adds a type byte and a
    // length word, and the last two bytes are the length word of the innermost list.
    bytes p(3 * depth + 2);
    // The bound is inclusive: the outer value is level 0, so there are 20001 length words. Level 0
    // has no type byte in the buffer, as its type is passed to valcheck separately.
    for (size_t i = 0; i <= depth; ++i) {
        size_t at = 3 * i;  // length word of level i at at (level 0 is the value itself)
        if (i > 0)
            p[at - 1] = DT_LIST;
        // Every list runs to the end of the buffer, so level i has length 60002 - 3 * i. The
        // innermost, at offset 60000, gets 2, an empty list.
        lewr16(p.data() + at, static_cast<uint16_t>(p.size() - at));
    }
    EXPECT_TRUE(valcheck(DT_LIST, p.data(), static_cast<uint32_t>(p.size())));
    p[p.size() - 2] = 3;  // the innermost list claims one byte more than there is
    // The single wrong length lies at the deepest level, so the check must get all the way down to
    // refuse the value.
    EXPECT_FALSE(valcheck(DT_LIST, p.data(), static_cast<uint32_t>(p.size())));
}

}  // namespace
