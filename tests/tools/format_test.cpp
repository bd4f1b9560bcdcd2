// The shared definitions of the byte code and the game file: the opcode
// table, the fixed property numbers, the built-in numbers, scrambling and
// the CRC.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "format/bifnum.h"
#include "format/crc.h"
#include "format/gam.h"
#include "format/opc.h"
#include "format/prp.h"

// A set's insert reports false in its second value when the element is already there, so a
// repeated code or name fails at the entry that repeats it. The lookups are compared by address:
// opcfind and opcfindname must hand back the entry inside opctab itself, which is why the loop
// takes each entry by reference and not as a copy.
TEST(OpcodeTable, CodesAndNamesAreUnique)
{
    std::set<int> codes;
    std::set<std::string> names;
    for (const opcinfo &o : opctab) {
        EXPECT_TRUE(codes.insert(o.opccode).second) << o.opcname;
        EXPECT_TRUE(names.insert(o.opcname).second) << o.opcname;
        EXPECT_EQ(std::string(o.opcname).rfind("OP_", 0), 0u) << o.opcname;
        EXPECT_NE(std::string(o.opcdoc), "") << o.opcname;
        EXPECT_EQ(opcfind(o.opccode), &o);
        EXPECT_EQ(opcfindname(o.opcname), &o);
    }
}

TEST(OpcodeTable, InvalidCodesAreExactlyTheUndefinedOnes)
{
    // codes without a handler: 0, 9, 10, 19, 21, 36, 37, 46-50, 61, 63, 65,
    // 66, 70 and 83-191; every code from 192 up is an assignment
    std::set<int> invalid = {0, 9, 10, 19, 21, 36, 37, 46, 47, 48, 49, 50, 61, 63, 65, 66, 70};
    for (int c = 83; c <= 191; ++c)
        invalid.insert(c);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop. The
    // comparison works in both directions: an undefined code that is found fails, and so does a
    // defined code that is missing.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(opcfind(static_cast<uint8_t>(c)) == nullptr, invalid.count(c) == 1) << "code " << c;
}

TEST(OpcodeTable, OperandLayoutsOfRepresentativeOpcodes)
{
    // The size is what opclayoutsize gives for the layout, not counting the opcode byte itself.
    // OP_GETPOBJ takes 5: one byte of argument count, two of object and two of property.
    struct row {
        uint8_t code;
        opclayout layout;
        int size;   // operand bytes, -1 when in the data
    } rows[] = {
        {OP_PUSHNUM, OPL_LONG, 4},        {OP_PUSHOBJ, OPL_OBJ, 2},      {OP_CALL, OPL_ARGCFN, 3},
        {OP_GETP, OPL_ARGCPROP, 3},        {OP_GETLCL, OPL_LCL, 2},       {OP_ENTER, OPL_CNT, 2},
        {OP_JMP, OPL_JUMP, 2},             {OP_SAY, OPL_SSTR, -1},        {OP_BUILTIN, OPL_ARGCBIF, 3},
        {OP_PUSHLST, OPL_LIST, -1},        {OP_CALLPTR, OPL_ARGC, 1},     {OP_GETPOBJ, OPL_ARGCOBJPROP, 5},
        {OP_EXTCALL, OPL_ARGCXFN, 3},      {OP_SWITCH, OPL_SWITCH, 2},    {OP_CHKARGC, OPL_ARGRULE, 1},
        {OP_LINE, OPL_LINE, -1},           {OP_DBGFRAME, OPL_DBGFRAME, 6}, {OP_RETURN, OPL_NONE, 0},
        {OP_ASKINDIRECT, OPL_OBJ, 2},      {OP_PASS, OPL_PROP, 2},        {OP_MAKELIST, OPL_CNT, 2},
    };
    for (const row &r : rows) {
        const opcinfo *o = opcfind(r.code);
        // ASSERT ends the test here, since the lines below dereference o.
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->opclay, r.layout) << o->opcname;
        EXPECT_EQ(opclayoutsize(o->opclay), r.size) << o->opcname;
    }
}

// Eight operations, four destinations and the new bit give 8 * 4 * 2 = 64 combinations, as many as
// there are codes from 192 to 255.
TEST(OpcodeTable, GenericAssignmentsFollowTheirBits)
{
    // The order of both tables matters: they are indexed by the numbers that opaop and opadest
    // return. OP_SETLCL at 0xC0 and OP_SETP at 0xC1 differ in the destination alone.
    static const char *ops[] = {"SET", "ADD", "SUB", "MUL", "DIV", "INC", "DEC", "KEEP"};
    static const char *dests[] = {"LCL", "P", "IDX", "NONE"};
    for (int c = OPA_FIRST; c < 256; ++c) {
        const opcinfo *o = opcfind(static_cast<uint8_t>(c));
        ASSERT_NE(o, nullptr);
        uint8_t code = static_cast<uint8_t>(c);
        std::string want = std::string("OP_") + ops[opaop(code)] + dests[opadest(code)] + (c & OPA_NEW ? "_NEW" : "");
        EXPECT_EQ(o->opcname, want);
        // A local or a property destination needs an operand to say which one; the other two
        // destinations carry none in the code.
        opclayout l = opadest(code) == OPA_LCL ? OPL_LCL : opadest(code) == OPA_PROP ? OPL_PROP : OPL_NONE;
        EXPECT_EQ(o->opclay, l) << want;
    }
    EXPECT_EQ(OP_SETLCL, 0xC0);
    EXPECT_EQ(OP_SETP, 0xC1);
    EXPECT_EQ(opaop(OP_INCLCL_NEW), OPA_INC);
    EXPECT_EQ(opadest(OP_DECIDX), OPA_IDX);
}

// A type without a push opcode gives 0, which is itself an undefined code and so cannot be taken
// for an instruction.
TEST(OpcodeTable, SwitchMatchesValueTypesToPushOpcodes)
{
    EXPECT_EQ(opcpushfor(DT_NUMBER), OP_PUSHNUM);
    EXPECT_EQ(opcpushfor(DT_OBJECT), OP_PUSHOBJ);
    EXPECT_EQ(opcpushfor(DT_SSTRING), OP_PUSHSTR);
    EXPECT_EQ(opcpushfor(DT_LIST), OP_PUSHLST);
    EXPECT_EQ(opcpushfor(DT_NIL), OP_PUSHNIL);
    EXPECT_EQ(opcpushfor(DT_TRUE), OP_PUSHTRUE);
    EXPECT_EQ(opcpushfor(DT_FUNCPTR), OP_PUSHFN);
    EXPECT_EQ(opcpushfor(DT_PROPNUM), OP_PUSHPN);
    EXPECT_EQ(opcpushfor(DT_DSTRING), 0);
    EXPECT_EQ(opcpushfor(DT_CODE), 0);
}

TEST(FixedProperties, NumbersTheRunTimeCallsGamesBy)
{
    // Numbers 12, 23 and 26 are absent from these rows, so nothing is checked about them here.
    struct row {
        propid p, want;
    } rows[] = {
        {PRP_SHOWNAME, 8},      {PRP_SHOWDEFNAME, 9},   {PRP_DOBJCHOICES, 10}, {PRP_IOBJCHOICES, 11},
        {PRP_PLACE, 13},        {PRP_OBJVALUE, 14},     {PRP_PLACEHOOK, 15},   {PRP_ACTORHOOK, 16},
        {PRP_CONTENTS, 17},     {PRP_VERBFORMS, 18},    {PRP_PREPCHOICE, 19},  {PRP_ACTORCHECK, 20},
        {PRP_DOBJUSABLE, 21},   {PRP_IOBJUSABLE, 22},   {PRP_VERBALLOWED, 24}, {PRP_SHOWSTATUS, 25},
        {PRP_SEENBY, 27},       {PRP_UNREACHABLE, 28},  {PRP_MASCULINE, 29},   {PRP_FEMININE, 30},
        {PRP_ACTION, 31},       {PRP_DOBJVALIDS, 32},   {PRP_IOBJVALIDS, 33},  {PRP_IOBJFALLBACK, 34},
        {PRP_DOBJFALLBACK, 35},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.p, r.want);
    EXPECT_EQ(PRP_LASTFIXED, 35);
    EXPECT_EQ(TPL_ENTRYSIZE, 10);
}

TEST(BuiltinNumbers, IndexesMatchTheTable)
{
    // The fixed indexes 24, 34 and 45 catch a name inserted or removed ahead of them, which would
    // shift the numbers that follow.
    EXPECT_EQ(BIF_COUNT, 56);
    EXPECT_EQ(bifnames[BIF_say], "say");
    EXPECT_EQ(bifnames[BIF_quit], "quit");
    EXPECT_EQ(bifnames[BIF_firstobj], "firstobj");
    EXPECT_EQ(bifnames[BIF_g_effect], "g_effect");
    EXPECT_EQ(BIF_quit, 24);
    EXPECT_EQ(BIF_isclass, 34);
    EXPECT_EQ(BIF_intersect, 45);
    std::set<std::string_view> names(std::begin(bifnames), std::end(bifnames));
    // The set drops duplicates, so a size equal to BIF_COUNT means that no name occurs twice.
    EXPECT_EQ(names.size(), 56u);
}

TEST(Scrambling, IsItsOwnInverseAndStartsAfreshForEachRun)
{
    uint8_t plain[300];
    // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
    // entries hold every byte value once.
    for (int i = 0; i < 300; ++i)
        plain[i] = static_cast<uint8_t>(i * 7);
    uint8_t b[300];
    std::copy(plain, plain + 300, b);
    fioxor(b, 300);
    EXPECT_NE(std::vector<uint8_t>(b, b + 300), std::vector<uint8_t>(plain, plain + 300));
    // the first byte is combined with the initial key
    EXPECT_EQ(b[0], plain[0] ^ GAM_XORINIT);
    uint8_t c[300];
    std::copy(b, b + 300, c);
    fioxor(c, 300);
    EXPECT_EQ(std::vector<uint8_t>(c, c + 300), std::vector<uint8_t>(plain, plain + 300));
    // two runs of 150 are not one run of 300
    std::copy(plain, plain + 300, c);
    // The second call starts again from the initial key, while in b the key had already moved on
    // by 150 bytes. Data must therefore be unscrambled in the same runs in which it was scrambled.
    fioxor(c, 150);
    fioxor(c + 150, 150);
    EXPECT_NE(std::vector<uint8_t>(c + 150, c + 300), std::vector<uint8_t>(b + 150, b + 300));
    // the key takes every value in 256 bytes
    uint8_t z[256] = {};
    // XOR with zero leaves the key, so z ends up holding the key sequence itself.
    fioxor(z, 256);
    EXPECT_EQ(std::set<uint8_t>(z, z + 256).size(), 256u);
}

TEST(GameFileConstants, SectionNamesAndHeader)
{
    EXPECT_EQ(GAM_HEADERLEN, 48u);
    // The length is given explicitly: nine characters of text and three control characters make
    // 12.
    EXPECT_EQ(std::string(GAM_SIGNATURE, 12), "VELK2 bin\n\r\x1a");
    EXPECT_EQ(std::string(GAM_VERSION), "v2.0.0");
    EXPECT_EQ(gamsecfind("OBJ"), gamsec::OBJ);
    EXPECT_EQ(gamsecfind("$EOF"), gamsec::END);
    EXPECT_EQ(gamsecfind("SPECWORD"), gamsec::SPECWORD);
    // Section names match exactly: a trailing space, another case or an empty name gives NONE.
    EXPECT_EQ(gamsecfind("OBJ "), gamsec::NONE);
    EXPECT_EQ(gamsecfind("obj"), gamsec::NONE);
    EXPECT_EQ(gamsecfind(""), gamsec::NONE);
}

// The check values every CRC-32 of this kind gives, whole and in pieces.
TEST(Crc, CheckValues)
{
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        auto bytes = std::span(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size());
        EXPECT_EQ(crc32(bytes), c.crc) << c.text;
        // The second argument of crc32 is the CRC of the bytes before, so a long input can be
        // summed in pieces. The cuts at 0 and at the full size leave one piece empty: a CRC of
        // nothing is 0, and adding nothing must return the CRC passed in.
        for (size_t cut = 0; cut <= bytes.size(); ++cut)
            EXPECT_EQ(crc32(bytes.subspan(cut), crc32(bytes.first(cut))), c.crc) << c.text << " cut at " << cut;
    }
}
