// The assembler: what each construct of the text form becomes, and the
// errors it reports for bad sources.
#include <gtest/gtest.h>

#include "format/le.h"
#include "format/opc.h"
#include "format/prp.h"
#include "gwasm.h"

namespace {

using bytes = std::vector<uint8_t>;

// Assembles to the in-memory game only, without writing bytes. A failure is recorded with every
// error text but does not stop the test, so the caller still gets whatever g holds.
gwgame asmok(const std::string &src)
{
    gwgame g;
    std::vector<std::string> errs;
    bool ok = gwasm(src, "t.vqa", &g, &errs);
    std::string all;
    for (const std::string &e : errs)
        all += e + "\n";
    EXPECT_TRUE(ok) << all;
    return g;
}

// Goes through gwasmfile, so the result is the finished file image; on failure only the first
// error is shown.
bytes asmbytes(const std::string &src)
{
    bytes b;
    std::vector<std::string> errs;
    bool ok = gwasmfile(src, "t.vqa", &b, &errs);
    EXPECT_TRUE(ok) << (errs.empty() ? "" : errs[0]);
    return b;
}

// The reverse of asmok: a source that assembles is the failure here, and the source itself is
// printed to identify it.
std::vector<std::string> asmerrs(const std::string &src)
{
    bytes b;
    std::vector<std::string> errs;
    EXPECT_FALSE(gwasmfile(src, "t.vqa", &b, &errs)) << src;
    return errs;
}

// Looks only in the first section, so the source must open with its OBJ section. at and std::get
// both throw on a wrong index or another kind of item, which fails the test instead of reading bad
// memory.
const gwrec &rec(const gwgame &g, size_t i)
{
    return std::get<gwrec>(g.sects.at(0).items.at(i));
}

// Valid only for object records, since obj is dereferenced without a check.
const gwobject &object(const gwgame &g, size_t i)
{
    return *rec(g, i).obj;
}

} // namespace

// Builds the same game twice, once from text and once by hand through the writer's calls, and
// compares the final bytes. The hand-built side spells out the numbers the assembler has to
// choose: start is 1 and lamp 2, colour is 36 and weight 37.
TEST(Assembler, SameBytesAsTheWriter)
{
    const char *src = R"(
flags scrambled
property colour, weight
section OBJ
function start
    chkargc 0
    enter 0
    say 'Hi.'
    return
end
object lamp : start
    colour = 'red'
    weight = 5
end
section REQ
player lamp
initfn start
section VOC
word noun lamp 'lamp'
section $EOF
)";
    gwgame g;
    g.flags = GAMF_SCRAMBLED;
    gwcode c;
    gwi(&c, OP_CHKARGC, {0});
    gwi(&c, OP_ENTER, {0});
    gwis(&c, OP_SAY, "Hi.");
    gwi(&c, OP_RETURN);
    // Asking for OBJ here and again for lamp must give the same section, because the source has
    // just one.
    gwsection(&g, "OBJ")->items.emplace_back(gwfunc(1, gwcodeend(&c)));
    gwobject o;
    o.supers = {1};
    gwsetprop(&o, 36, gwvsstr("red"));
    gwsetprop(&o, 37, gwvnum(5));
    gwsection(&g, "OBJ")->items.emplace_back(gwobj(2, o));
    // Slot 0 is the player, here lamp (2), and slot 6 is initfn, here start (1). The 9 is the
    // number of words in the section; the slots not named in the source hold no object.
    gwsetreq(&g, 0, 2, 9);
    gwsetreq(&g, 6, 1, 9);
    gwword w;
    // Class 3 is what the word noun in the source must turn into.
    w.cls = 3;
    w.obj = 2;
    w.w1 = "lamp";
    gwsection(&g, "VOC")->items.emplace_back(w);
    EXPECT_EQ(asmbytes(src), gwwrite(g));
}

// Objects, functions and reserved numbers share one sequence, external functions have their own,
// and properties a third. A number given with = is used as written and does not move the sequence
// on.
TEST(Assembler, NumbersNamesInDeclarationOrder)
{
    gwgame g = asmok(R"(
property a, b = 40, c
section OBJ
object one
end
object two = 1
end
function three
    return
end
reserve four
extern ext 'e'
extern ext2 = 5 'f'
extern ext3 'g'
object five
    a = &a
    b = &b
    c = &c
    contents = &contents
end
)");
    // objects from 1, skipping numbers given explicitly
    EXPECT_EQ(rec(g, 0).num, 2);
    // The explicit 1 belongs to the second object, yet the first already had to avoid it, so
    // explicit numbers must be known before automatic ones are handed out. The rest follow as
    // three = 3, four = 4 and five = 5.
    EXPECT_EQ(rec(g, 1).num, 1);
    EXPECT_EQ(rec(g, 2).num, 3);
    EXPECT_EQ(rec(g, 3).num, 4);
    // external functions from 0
    EXPECT_EQ(rec(g, 4).num, 0);
    // ext2 takes 5 although object five also has 5: the two sequences do not clash. ext3 then gets
    // 1, the next free number after ext's 0, not 6.
    EXPECT_EQ(rec(g, 5).num, 5);
    EXPECT_EQ(rec(g, 6).num, 1);
    EXPECT_EQ(rec(g, 7).num, 5);
    // properties from the first number above the fixed ones
    const gwobject &o = object(g, 7);
    // a gets 36, b keeps its 40, and c continues from a with 37. contents needs no declaration
    // because it is one of the fixed properties.
    EXPECT_EQ(o.props[0].val.word, 36);
    EXPECT_EQ(o.props[1].val.word, 40);
    EXPECT_EQ(o.props[2].val.word, 37);
    EXPECT_EQ(o.props[3].val.word, PRP_CONTENTS);
}

TEST(Assembler, ValuesOfEveryType)
{
    gwgame g = asmok(R"(
property p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13
section OBJ
function f
    return
end
object o
    p1 = -5
    p2 = 'single'
    p3 = "self-printing"
    p4 = [1 'a', [nil true] o #f &p1]
    p5 = nil
    p6 = true
    p7 = o
    p8 = #f
    p9 = &p2
    p10 = deferred
    p11 = redirect &p1
    p12 = raw 12 01 ff
    method p13
        return
    end
    verbforms = tpl
        form chkdo p1 actdo p2
        form prep o chkio p3 actio p4 chkdo p5 actdo p6
    end
    p1 flags 3 = 0x7fffffff
end
)");
    const gwobject &o = object(g, 1);
    // Twelve plain values, the method, the verb templates and the second p1 make 15. The repeated
    // p1 is kept as a further entry in source order instead of replacing the first. This is an
    // ASSERT because the lines below index up to 14.
    ASSERT_EQ(o.props.size(), 15u);
    EXPECT_EQ(o.props[0].val, gwvnum(-5));
    EXPECT_EQ(o.props[1].val, gwvsstr("single"));
    EXPECT_EQ(o.props[2].val, gwvdstr("self-printing"));
    // Inside a list, o becomes object 2, #f function 1 and &p1 property number 36; the nested list
    // stays a single element.
    EXPECT_EQ(o.props[3].val, gwvlist({gwvnum(1), gwvsstr("a"), gwvlist({gwvnil(), gwvtrue()}), gwvobj(2), gwvfn(1),
                                       gwvpn(36)}));
    EXPECT_EQ(o.props[4].val, gwvnil());
    EXPECT_EQ(o.props[5].val, gwvtrue());
    EXPECT_EQ(o.props[6].val, gwvobj(2));
    EXPECT_EQ(o.props[7].val, gwvfn(1));
    EXPECT_EQ(o.props[8].val, gwvpn(37));
    EXPECT_EQ(o.props[9].val, gwvdeferred());
    EXPECT_EQ(o.props[10].val, gwvredirect(36));
    // The type after raw is a decimal number, while the bytes after it are hexadecimal without a
    // prefix: 12 stays 12, and ff becomes 0xff.
    EXPECT_EQ(o.props[11].val, gwvraw(12, {1, 0xff}));
    EXPECT_EQ(o.props[12].val, gwvcode({OP_RETURN}));
    // Each row holds preposition, chkio, actio, chkdo, actdo, whatever order the form line uses.
    // The first form names no preposition or indirect object parts, so it starts with MCMON_NONE,
    // 0, 0; the second gives o = 2, then p3 to p6 as 38 to 41.
    EXPECT_EQ(o.props[13].val, gwvtpl({{MCMON_NONE, 0, 0, 36, 37}, {2, 38, 39, 40, 41}}));
    EXPECT_EQ(o.props[14].val, gwvnum(0x7fffffff));
    // Flags are 1 unless the source gives others, as the first p1 shows below.
    EXPECT_EQ(o.props[14].flags, 3);
    EXPECT_EQ(o.props[0].flags, 1);
}

// A doubled quote is undone by the assembler, but a backslash and the character after it both stay
// for the formatter. So 'it''s' yields 4 bytes, while 'it\'s' yields 5: the backslash keeps the
// quote from ending the string and is itself kept.
TEST(Assembler, StringsKeepTheFormattersEscapes)
{
    struct row {
        const char *lit;
        const char *bytes;
        // The length is stored separately because the x'41 42 00' row contains a zero byte, where
        // a plain C string would end.
        size_t n;
    } rows[] = {
        {"'plain'", "plain", 5},
        {"'it''s'", "it's", 4},
        {"'it\\'s'", "it\\'s", 5},
        {"'line\\nnext'", "line\\nnext", 10},
        {"'\\\\'", "\\\\", 2},
        {"''", "", 0},
        {"x'41 42 00'", "AB\0", 3},
        {"x''", "", 0},
        {"'say \"so\"'", "say \"so\"", 8},
    };
    for (const row &r : rows) {
        gwgame g = asmok(std::string("property p\nsection OBJ\nobject o\n    p = ") + r.lit + "\nend\n");
        EXPECT_EQ(object(g, 0).props[0].val.text, std::string(r.bytes, r.n)) << r.lit;
    }
    // In a double-quoted string it is the double quote that is doubled, and the value must come
    // out as the self-printing type, not the ordinary one.
    gwgame g = asmok("property p\nsection OBJ\nobject o\n    p = \"a \"\"b\"\" c\"\nend\n");
    EXPECT_EQ(object(g, 0).props[0].val, gwvdstr("a \"b\" c"));
}

// Checks how symbolic operands become numbers, and that mnemonics are accepted in upper case and
// with the OP_ prefix, as the last two instructions show.
TEST(Assembler, CodeLabelsLocalsAndOperands)
{
    gwgame g = asmok(R"(
property colour
section OBJ
function f
    args a, b
    locals x
    chkargc 2+
    enter 1
top:
    getlcl a
    getlcl b
    getlcl x
    jf out
    jmp top
out:
    builtin 1 say
    builtin 2 999
    getpobj 0 o colour
    call 0 f
    pushfn #f
    pushpn &colour
    JMP -3
    OP_RETURN
end
object o
end
)");
    gwcode c;
    // Both labels are created before any code, since out is jumped to before it is placed while
    // top is jumped back to.
    int top = gwlabel(&c), out = gwlabel(&c);
    // The plus in 2+ sets the top bit of the count byte: 2 | 0x80 = 0x82.
    gwi(&c, OP_CHKARGC, {0x82});
    gwi(&c, OP_ENTER, {1});
    gwplace(&c, top);
    // Arguments count down from -1 and locals up from 1, so a, b and x become -1, -2 and 1.
    gwi(&c, OP_GETLCL, {-1});
    gwi(&c, OP_GETLCL, {-2});
    gwi(&c, OP_GETLCL, {1});
    gwij(&c, OP_JF, out);
    gwij(&c, OP_JMP, top);
    gwplace(&c, out);
    // The name say stands for built-in 0. The next line shows that a plain number such as 999 is
    // accepted in the same place.
    gwi(&c, OP_BUILTIN, {1, 0});
    gwi(&c, OP_BUILTIN, {2, 999});
    gwi(&c, OP_GETPOBJ, {0, 2, 36});
    gwi(&c, OP_CALL, {0, 1});
    gwi(&c, OP_PUSHFN, {1});
    gwi(&c, OP_PUSHPN, {36});
    // A numeric jump operand is passed on as the displacement itself, without any label.
    gwi(&c, OP_JMP, {-3});
    gwi(&c, OP_RETURN);
    EXPECT_EQ(rec(g, 0).data, gwcodeend(&c));
}

// Checks that a case table and loose data bytes can sit in the middle of a body, with the labels
// around them still landing where they should.
TEST(Assembler, CaseTablesAndRawBytes)
{
    gwgame g = asmok(R"(
section OBJ
function f
    switch t
t:  cases
    case 1 a
    case 'x' a
    case self b
    case nil b
    default b
a:
    bytes 09 0a
b:  return
end
)");
    gwcode c;
    int t = gwlabel(&c), a = gwlabel(&c), b = gwlabel(&c);
    // The switch operand refers to the table, not to a case, so t is placed directly before the
    // table is written.
    gwij(&c, OP_SWITCH, t);
    gwplace(&c, t);
    gwcase k1, k2, k3, k4;
    k1.val = gwvnum(1);
    k1.label = a;
    k2.val = gwvsstr("x");
    k2.label = a;
    // A self case carries no value; the flag alone marks it.
    k3.self = true;
    k3.label = b;
    k4.val = gwvnil();
    k4.label = b;
    std::vector<gwcase> ks = {k1, k2, k3, k4};
    // The default is not one of the listed cases: its label is passed separately and closes the
    // table.
    gwcases(&c, ks, b);
    gwplace(&c, a);
    gwu8(&c, 9);
    gwu8(&c, 10);
    gwplace(&c, b);
    gwi(&c, OP_RETURN);
    EXPECT_EQ(rec(g, 0).data, gwcodeend(&c));
}

// Driven by the opcode table itself, so a new row is tested without any change here, as long as
// its operand kinds are covered by the switch below.
TEST(Assembler, EveryMnemonicOfTheTable)
{
    // every row of the opcode table assembles from its lower-case name
    for (const opcinfo &o : opctab) {
        std::string m;
        // Starting at the fourth character drops the OP_ prefix, so OP_RETURN is tried as return.
        for (const char *p = o.opcname + 3; *p; ++p)
            m.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
        std::string ops;
        const opcoperands &k = opclayoutops[o.opclay];
        // Adds one harmless operand of the right shape for each kind in the instruction's layout.
        // Only acceptance and the opcode byte are checked, so the values hardly matter.
        for (int i = 0; i < k.n; ++i) {
            switch (k.kind[i]) {
            case OPK_SSTR: ops += " 'a'"; break;
            case OPK_LIST: ops += " [1]"; break;
            case OPK_LINE: ops += " 01 02"; break;
            // A displacement of +0 spares the test from placing a label.
            case OPK_JUMP: case OPK_SWITCH: ops += " +0"; break;
            default: ops += " 1"; break;
            }
        }
        gwgame g = asmok("section OBJ\nfunction f\n    " + m + ops + "\nend\nobject one = 1\nend\n");
        // Must come first and stop the test, because reading data[0] of an empty record would be
        // undefined.
        ASSERT_FALSE(rec(g, 0).data.empty());
        EXPECT_EQ(rec(g, 0).data[0], o.opccode) << m;
    }
}

// One source with nearly every section and directive, checked field by field. Later expectations
// rely on base = 1, o = 2 and f = 3, and on sects following the source order, from EXTCNT at 0 to
// $EOF at 17.
TEST(Assembler, SectionsAndRecords)
{
    gwgame g = asmok(R"(
flags indexed nostart10 0x0100
section EXTCNT next 1234
extcnt 3
section OBJ
object base
end
object o : base size +10
end
function f size 40
    return
end
section FST
index o
index f size 5 pos 99
section INH
inherit base class
inherit o loc base iloc base flags 0x40
inherit f : base
section REQ
initfn f
section REQ
promptfn f
section VOC
word verb o 'pick' 'up' noobj
word 1000 o 'x' flags 0x10
section FMTSTR
format 40 'you'
section CMPD
compound 'a' 'b' 'ab'
section SPECWORD
special 'O' 'of'
special 65 'all'
section SYMTAB
symbol 'main' 1 2
noend
section SRC
source 'a.t' 2 unused 1
    lines 01 00 00 00
section PREINIT
preinit f
section ERRMSG
message 1 'x' crlf
section PRPCNT
prpcnt 9
section XFCN
xfcn 'fn'
    code c3
section 'ODD'
bytes 01 02
pad ff
section $EOF next 5
tail 00 01
)");
    // Named flags and a plain number on the same line are combined into one value.
    EXPECT_EQ(g.flags, GAMF_INDEXED | GAMF_NOSTART10 | 0x0100);
    EXPECT_EQ(g.sects[0].next, 1234);
    const gwsect &obj = g.sects[1];
    const gwrec &o = std::get<gwrec>(obj.items[1]);
    // With a plus, the block size is the record's own length and 10 bytes more; without it, as for
    // f, the 40 is the whole size.
    EXPECT_EQ(o.blocksize, static_cast<int32_t>(gwobjbytes(*o.obj).size() + 10));
    EXPECT_EQ(std::get<gwrec>(obj.items[2]).blocksize, 40);
    const gwsect &fst = g.sects[2];
    EXPECT_EQ(std::get<gwidx>(fst.items[0]).num, 2);
    // A position left out is stored as -1, which keeps it apart from any position a source could
    // give, such as the 99 below.
    EXPECT_EQ(std::get<gwidx>(fst.items[0]).pos, -1);
    EXPECT_EQ(std::get<gwidx>(fst.items[1]).blocksize, 5);
    EXPECT_EQ(std::get<gwidx>(fst.items[1]).pos, 99);
    const gwsect &inh = g.sects[3];
    // The word class sets bit 0x01, while a number after flags is taken as it is.
    EXPECT_EQ(std::get<gwinh>(inh.items[0]).flags, 0x01);
    // without ':' the superclasses are the object's own
    EXPECT_EQ(std::get<gwinh>(inh.items[1]).supers, std::vector<mcmon>{1});
    EXPECT_EQ(std::get<gwinh>(inh.items[1]).loc, 1);
    EXPECT_EQ(std::get<gwinh>(inh.items[1]).flags, 0x40);
    EXPECT_EQ(std::get<gwinh>(inh.items[2]).supers, std::vector<mcmon>{1});
    // REQ: words up to the slot given, at least nine, none elsewhere
    EXPECT_EQ(g.sects[4].items.size(), 9u);
    // initfn is slot 6, which lies within the minimum of nine words. promptfn in the next section
    // is slot 9, so that section has to grow to ten. The two REQ sections are filled
    // independently.
    EXPECT_EQ(std::get<gwword16>(g.sects[4].items[6]).value, 3);
    EXPECT_EQ(std::get<gwword16>(g.sects[4].items[0]).value, MCMON_NONE);
    EXPECT_EQ(g.sects[5].items.size(), 10u);
    const gwword &w = std::get<gwword>(g.sects[6].items[0]);
    EXPECT_EQ(w.w2, "up");
    // noobj is what sets flag 1 here.
    EXPECT_EQ(w.flags, 1);
    // A word class may be a number instead of a name such as verb, even one as large as 1000.
    EXPECT_EQ(std::get<gwword>(g.sects[6].items[1]).cls, 1000);
    EXPECT_EQ(std::get<gwspec>(g.sects[9].items[1]).code, 65);
    EXPECT_TRUE(g.sects[10].noend);
    EXPECT_EQ(std::get<gwsrc>(g.sects[11].items[0]).blocks, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(std::get<gwmsg>(g.sects[13].items[0]).crlf);
    EXPECT_EQ(std::get<gwxfcn>(g.sects[15].items[0]).code, std::vector<uint8_t>{0xc3});
    EXPECT_EQ(g.sects[16].name, "ODD");
    EXPECT_EQ(g.sects[16].pad, std::vector<uint8_t>{0xff});
    EXPECT_EQ(g.sects[17].next, 5);
    // The tail bytes belong to the game and not to its last section, since they follow $EOF.
    EXPECT_EQ(g.tail, (std::vector<uint8_t>{0, 1}));
}

// Compares index all with the index the writer's own helper builds, then adds the single explicit
// entry by hand.
TEST(Assembler, IndexAll)
{
    gwgame g = asmok(R"(
section OBJ
function f
    return
end
reserve r
object o
end
extern e 'x'
section FST
index all
index f size 9
)");
    gwgame w;
    // The records are copied from the assembled game, so any difference in the bytes has to come
    // from the index.
    gwsection(&w, "OBJ")->items = g.sects[0].items;
    gwindexall(&w);
    gwidx x;
    x.num = 1;
    x.blocksize = 9;
    gwsection(&w, "FST")->items.emplace_back(x);
    w.sects.pop_back();   // no $EOF, as in the source
    EXPECT_EQ(gwwrite(g), gwwrite(w));
    // index all yields f, o and the external function, and the explicit line adds a fourth entry
    // for f. The reserved number 2 gets none, so the entry after f is object 3.
    ASSERT_EQ(g.sects[1].items.size(), 4u);
    EXPECT_EQ(std::get<gwidx>(g.sects[1].items[1]).num, 3);
    // An external function is indexed by a whole record carrying its name, not by a gwidx like the
    // others.
    EXPECT_EQ(std::get<gwrec>(g.sects[1].items[2]).name, "x");
}

TEST(Assembler, HeaderTexts)
{
    gwgame g = asmok("signature 'VELK1'\nversion 'v9'\ntimestamp 'Sun Jan  2 03:04:05 2000'\n");
    // Header fields have fixed lengths and are filled up with zero bytes: 13 for the signature, 7
    // for the version, 26 for the timestamp. The explicit lengths are needed because the strings
    // contain zeros.
    EXPECT_EQ(std::string(g.sig.begin(), g.sig.end()), std::string("VELK1\0\0\0\0\0\0\0\0", 13));
    EXPECT_EQ(std::string(g.ver.begin(), g.ver.end()), std::string("v9\0\0\0\0\0", 7));
    // a text gets its line feed; hexadecimal is taken as it stands
    EXPECT_EQ(std::string(g.stamp.begin(), g.stamp.end()), std::string("Sun Jan  2 03:04:05 2000\n\0", 26));
    gwgame h = asmok("timestamp x'41'\n");
    // One byte from the source and 25 zeros, with no line feed added.
    EXPECT_EQ(std::string(h.stamp.begin(), h.stamp.end()), std::string(1, 'A') + std::string(25, '\0'));
    gwgame raw = asmok("rawfile 01 02\nrawfile 03\n");
    ASSERT_TRUE(raw.rawfile);
    // Successive rawfile lines are joined into one run of bytes.
    EXPECT_EQ(*raw.rawfile, (std::vector<uint8_t>{1, 2, 3}));
}

// Pins the exact wording and the line chosen, counted from 1. The line is not always the last one
// read: a function without end is reported where it opens, a label never placed where it is used,
// and a second definition at its own line while naming the first.
TEST(Assembler, ErrorsNameTheFileAndLine)
{
    struct row {
        const char *src;
        const char *want;   // the first error, exactly
    } rows[] = {
        {"section OBJ\nobject o\n    p = 1\nend\n", "t.vqa:3: undefined property 'p'"},
        {"property p\nsection OBJ\nobject o\n    p = q\nend\n", "t.vqa:4: undefined object 'q'"},
        {"property p\nsection OBJ\nobject o\n    p = p\nend\n",
         "t.vqa:4: 'p' is a property: write &p for its number"},
        {"section OBJ\nfunction f\n    frobnicate\nend\n", "t.vqa:3: unknown instruction 'frobnicate'"},
        {"section OBJ\nfunction f\n    call 300 f\nend\n",
         "t.vqa:3: an argument count 300 is out of range (0 to 255)"},
        {"section OBJ\nfunction f\n    jmp nowhere\nend\n", "t.vqa:3: label 'nowhere' is never placed"},
        {"section OBJ\nfunction f\n    return\n", "t.vqa:2: this function has no 'end'"},
        {"section OBJ\nobject o\nend\nobject o\nend\n", "t.vqa:4: 'o' is already defined (line 2)"},
        {"section OBJ\nobject nil\nend\n", "t.vqa:2: 'nil' is a reserved word and cannot name an object"},
        {"property place\n", "t.vqa:1: 'place' is a fixed property and cannot be declared again"},
        {"section OBJ\nreserve r\nbytes 0g\n", "t.vqa:3: 'g' is not a hexadecimal digit"},
        {"section OBJ\nbytes 012\n", "t.vqa:2: hexadecimal data needs two digits for each byte"},
        {"property p\nsection OBJ\nobject o\n    p = 'open\nend\n", "t.vqa:4: unterminated string"},
        {"section REQ\nword noun o 'x'\n", "t.vqa:2: 'word' does not belong in section REQ"},
        {"section VOC\nobject o\nend\n", "t.vqa:2: 'object' belongs in an OBJ section"},
        {"player me\n", "t.vqa:1: unknown directive 'player' (sections start with 'section')"},
        {"flags shiny\n", "t.vqa:1: unknown flag 'shiny' (scrambled, indexed, nostart1, nostart10 or a number)"},
        {"rawfile 00\nsection $EOF\n", "t.vqa:1: a source with rawfile lines holds nothing else"},
        {"section OBJ\nfunction f\n    case 1 x\nend\n",
         "t.vqa:3: 'case' outside a case table (start one with 'cases')"},
        {"section OBJ\nfunction f\n    cases\n    return\nend\n",
         "t.vqa:4: a case table holds only case lines, ended by default"},
        {"section OBJ\nfunction f\n    getlcl x\nend\n", "t.vqa:3: undefined local or argument 'x'"},
        {"section FST\nindex o\n", "t.vqa:2: undefined object 'o'"},
        {"section OBJ\nfunction f\nL: return\nL: return\nend\n", "t.vqa:4: label 'L' is placed twice"},
        {"property p\nsection OBJ\nobject o\n    p = [1 2\nend\n", "t.vqa:4: a list is not closed with ']'"},
        {"section OBJ\nobject o\n    data 00\n    place = 1\nend\n",
         "t.vqa:2: an object has either data lines or properties, not both"},
        {"property p\nsection OBJ\nobject o\n    p = 4294967296\nend\n",
         "t.vqa:4: number 4294967296 does not fit in 32 bits"},
        {"section OBJ\nfunction f\n    say 'x' 'y'\nend\n", "t.vqa:3: more on the line than expected: a string"},
        {"section SYMTAB\nsymbol '' 1 1\n", "t.vqa:2: a symbol name has 1 to 255 bytes"},
    };
    for (const row &r : rows) {
        // Only the first error is compared, so a row may cause follow-on errors without failing.
        std::vector<std::string> e = asmerrs(r.src);
        ASSERT_FALSE(e.empty()) << r.src;
        EXPECT_EQ(e[0], r.want) << r.src;
    }
}

TEST(Assembler, KeepsGoingAfterAnErrorAndStopsAtFifty)
{
    // a bad method line still opens its body, so its lines give no more errors
    std::vector<std::string> e =
        asmerrs("section OBJ\nobject o\n    method nosuch\n        chkargc 0\n        return\n    end\n    "
                "place = x\nend\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], "t.vqa:3: undefined property 'nosuch'");
    EXPECT_EQ(e[1], "t.vqa:7: undefined object 'x'");
    std::string many = "section OBJ\nfunction f\n";
    // Far more faulty lines than the limit, one error each, so the count shows that reporting
    // stops at GWASM_MAXERRORS.
    for (int i = 0; i < 200; ++i)
        many += "    nosuch\n";
    many += "end\n";
    EXPECT_EQ(asmerrs(many).size(), GWASM_MAXERRORS);
}

TEST(Assembler, WriterErrorsAreReportedAtTheirLine)
{
    // a function record of more than 65535 bytes: its line is named
    std::string big = "section OBJ\nfunction f\n";
    // 4200 lines of 16 bytes make 67200, just past the limit.
    for (int i = 0; i < 4200; ++i)
        big += "    bytes 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    big += "end\n";
    std::vector<std::string> e = asmerrs(big);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("t.vqa:2: ", 0), 0u) << e[0];
}

// Code and files the run-time refuses are assembled as written (they are
// written on purpose too), with a warning at their line.
TEST(Assembler, WarnsOfWhatTheRunTimeRefuses)
{
    const std::string fn = "section OBJ\nfunction f\n";
    const std::string eof = "section $EOF\n";
    const std::string before = "' before any 'enter': a body must build its frame with 'enter' before it returns";
    struct row {
        const char *name;
        std::string src;
        std::vector<std::string> want;
    } rows[] = {
        {"return first", fn + "    return\nend\n" + eof, {"t.vqa:3: warning: 'return" + before}},
        {"retval after a jump", fn + "    jmp l\nl:  pushnum 1\n    RETVAL\n    enter 0\nend\n" + eof,
         {"t.vqa:5: warning: 'RETVAL" + before}},
        {"pass in a method", "property m\nsection OBJ\nobject o\n  method m\n    pass m\n  end\nend\n" + eof,
         {"t.vqa:5: warning: 'pass" + before}},
        {"every body counts alone",
         fn + "    enter 0\n    return\nend\nfunction g\n    return\nend\n" + eof,
         {"t.vqa:7: warning: 'return" + before}},
        {"enter first", fn + "    enter 0\n    retval\n    return\nend\n" + eof, {}},
        {"written as bytes", fn + "    bytes 16\nend\n" + eof, {}},
        {"no $EOF", fn + "    enter 0\n    return\nend\nsection PRPCNT\nprpcnt 40\n",
         {"t.vqa:6: warning: the file has no 'section $EOF': the run-time refuses a game file without it"}},
        {"nothing at all", "", {"t.vqa:1: warning: the file has no 'section $EOF': the run-time refuses a game "
                                "file without it"}},
        {"a section after $EOF", eof + "section PRPCNT\nprpcnt 40\n",
         {"t.vqa:2: warning: the run-time stops reading at 'section $EOF': this section and the ones after it "
          "are never read"}},
        {"a raw file", "rawfile 01 02\n", {}},
    };
    for (const row &r : rows) {
        bytes b;
        std::vector<std::string> errs, warns;
        // A warning must neither make assembly fail nor hold back the bytes. The helpers above
        // pass no list for warnings, so their bodies can return without enter.
        EXPECT_TRUE(gwasmfile(r.src, "t.vqa", &b, &errs, &warns)) << r.name;
        EXPECT_FALSE(b.empty()) << r.name;
        // The whole list is compared, so an extra warning fails a row just as a missing one does.
        EXPECT_EQ(warns, r.want) << r.name;
    }
}
