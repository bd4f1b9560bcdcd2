// The disassembler: every game file the project builds comes back byte for
// byte through the text form, and so does every damaged or random file.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "format/le.h"
#include "format/opc.h"
#include "gwasm.h"
#include "gwdis.h"
#include "support/run.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Every game source of the project: each .vqa file of the source tree, build
// directories left out.
std::vector<fs::path> sources()
{
    std::vector<fs::path> out;
    fs::path root(VQ_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().filename().string();
        // Matches by prefix, so build-debug is left out as well as build. The continue alone would
        // only pass over the directory's own entry; disable_recursion_pending is what keeps the
        // iterator from descending into it.
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".vqa")
            out.push_back(it->path());
    }
    // Directory order is unspecified. DamagedFilesComeBackToo draws from one generator across all
    // its files, so the damage done to a file depends on the files before it, and a fixed order
    // makes a failure repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

bytes assemble(const std::string &text, const std::string &name)
{
    bytes b;
    std::vector<std::string> errs;
    bool ok = gwasmfile(text, name, &b, &errs);
    std::string all;
    for (const std::string &e : errs)
        all += e + "\n";
    // EXPECT, because ASSERT needs a function returning void. After a failure the messages are on
    // record and the caller gets whatever b holds.
    EXPECT_TRUE(ok) << all;
    return b;
}

// Disassemble and assemble again; the text must be the structured one.
void roundtrip(const bytes &f, const std::string &what)
{
    // Text that assembles to the right bytes is not enough: gwdis must also report the result as
    // exact. A failed ASSERT leaves only this helper, so the calling test goes on to its next
    // input.
    bool exact = false;
    std::string text = gwdis(f, &exact);
    ASSERT_TRUE(exact) << what;
    bytes back = assemble(text, what);
    ASSERT_EQ(back, f) << what;
}

// An object operand and an object value print the same number differently: 0xFFFF is none here but
// o65535 through namevalobj. ListingOfOddCode checks both.
std::string nameobj(void *, uint16_t n) { return n == MCMON_NONE ? "none" : 'o' + std::to_string(n); }
std::string namevalobj(void *, uint16_t n) { return 'o' + std::to_string(n); }
std::string nameprop(void *, uint16_t n) { return 'p' + std::to_string(n); }
std::string namexfn(void *, uint16_t n) { return std::to_string(n); }
const gwnames plainnames = {nameobj, namevalobj, nameprop, namexfn, nullptr};

// Flattens a line into up to two entries, the label with a colon and then the text. A label at the
// very end of the code has no text and still gets its entry.
std::vector<std::string> listing(const bytes &code)
{
    std::vector<std::string> out;
    for (const gwdisline &l : gwdiscode(code, plainnames)) {
        if (!l.label.empty())
            out.push_back(l.label + ":");
        if (!l.text.empty())
            out.push_back(l.text);
    }
    return out;
}

} // namespace

TEST(Disassembler, EveryProjectGameComesBackByteForByte)
{
    std::vector<fs::path> src = sources();
    // Without a lower bound, a wrong source root would leave the loop empty and the test would
    // pass having checked nothing.
    ASSERT_GE(src.size(), 6u);
    for (const fs::path &p : src) {
        bytes f = assemble(readfile(p), p.string());
        roundtrip(f, p.string());
        // the disassembly of the disassembly is the same text
        std::string t1 = gwdis(f);
        std::string t2 = gwdis(assemble(t1, p.string()));
        EXPECT_EQ(t1, t2) << p;
    }
}

TEST(Disassembler, EveryBuiltGameFileComesBack)
{
    // the game files the build wrote from the sources
    int n = 0;
    for (const char *dir : {"tests/games", "games"}) {
        fs::path d = fs::path(VQ_BINARY_DIR) / dir;
        // A missing directory is passed over, so the count at the end is what makes sure files
        // were really read.
        if (!fs::is_directory(d))
            continue;
        for (const auto &e : fs::directory_iterator(d)) {
            if (e.path().extension() != ".gam")
                continue;
            std::string s = readfile(e.path());
            roundtrip(bytes(s.begin(), s.end()), e.path().string());
            ++n;
        }
    }
    EXPECT_GE(n, 5);
}

TEST(Disassembler, DamagedFilesComeBackToo)
{
    // The fixed seed makes the same damage on every run as long as the sources stay the same.
    std::mt19937 rng(20240617);
    for (const fs::path &p : sources()) {
        if (p.parent_path() != fs::path(VQ_SOURCE_DIR) / "tests/games")
            continue;   // the test games cover the format; the others add only time
        bytes f = assemble(readfile(p), p.string());
        // cut anywhere
        size_t step = std::max<size_t>(1, f.size() / 100);
        // Makes roughly a hundred cuts in a larger file: 1234 bytes give a step of 12 and cuts at
        // 0, 12 and so on up to 1224. A file under 200 bytes is cut at every length, from empty to
        // whole.
        for (size_t n = 0; n <= f.size(); n += step)
            roundtrip(bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)), p.string() + " cut at " +
                                                                                          std::to_string(n));
        // single bytes changed
        for (int k = 0; k < 120; ++k) {
            bytes g = f;
            size_t at = rng() % g.size();
            // Takes turns by k: 0 flips all bits of the byte, 1 adds one, with 255 wrapping to 0,
            // and 2 stores a random byte, which may happen to equal the old one.
            g[at] = static_cast<uint8_t>(k % 3 == 0 ? g[at] ^ 0xFF : k % 3 == 1 ? g[at] + 1 : rng());
            roundtrip(g, p.string() + " changed at " + std::to_string(at));
        }
        // a few bytes appended
        bytes g = f;
        // g is a fresh copy, so the tail follows an otherwise undamaged file.
        g.insert(g.end(), {0, 1, 2});
        roundtrip(g, p.string() + " with a tail");
    }
}

TEST(Disassembler, RandomFilesComeBack)
{
    std::mt19937 rng(7);
    // The assembled file must have at least 67 bytes, since the loop copies up to 48 + 19 of them
    // without checking the size.
    bytes base = assemble(readfile(fs::path(VQ_SOURCE_DIR) / "tests/games/hello.vqa"), "hello");
    for (int k = 0; k < 200; ++k) {
        // a real header and first bytes, then noise
        bytes f(base.begin(), base.begin() + 48 + static_cast<std::ptrdiff_t>(rng() % 20));
        // Ranges from 0 to 299, so a file may also end right after the copied bytes, with no noise
        // at all.
        size_t n = rng() % 300;
        for (size_t i = 0; i < n; ++i)
            f.push_back(static_cast<uint8_t>(rng()));
        roundtrip(f, "random file " + std::to_string(k));
    }
    roundtrip({}, "empty file");
    roundtrip({1, 2, 3}, "three bytes");
}

TEST(Disassembler, RandomCodeComesBack)
{
    std::mt19937 rng(11);
    for (int k = 0; k < 300; ++k) {
        bytes code;
        size_t n = 1 + rng() % 120;
        // mostly valid opcodes, so that instructions, jumps and tables appear
        for (size_t i = 0; i < n; ++i) {
            // One draw makes both choices: the low two bits pick the kind of byte and the bits
            // from 8 up its value. A quarter are arbitrary bytes, a quarter small ones from 0 to
            // 15, and half come from the opcode table. For example, 0x1235 leaves 1 modulo 4, so
            // its 0x12 becomes 2.
            uint32_t r = rng();
            if (r % 4 == 0)
                code.push_back(static_cast<uint8_t>(r >> 8));
            else if (r % 4 == 1)
                code.push_back(static_cast<uint8_t>(r >> 8) % 16);
            else
                code.push_back(opctab[(r >> 8) % OPC_COUNT].opccode);
        }
        gwgame g;
        // The same code goes in twice, as a function record and as the value of a property, so
        // that both places where code can stand are tried.
        gwsection(&g, "OBJ")->items.emplace_back(gwfunc(1, code));
        gwobject o;
        gwsetprop(&o, 40, gwvcode(code));
        gwsection(&g, "OBJ")->items.emplace_back(gwobj(2, o));
        roundtrip(gwwrite(g), "random code " + std::to_string(k));
    }
}

TEST(Disassembler, ListingLabelsAndRawOffsets)
{
    gwcode c;
    // Labels exist before they have a place, which lets the jf below jump forward to end.
    int top = gwlabel(&c), end = gwlabel(&c);
    gwplace(&c, top);
    gwi(&c, OP_PUSHTRUE);                  // 0
    gwij(&c, OP_JF, end);                  // 1
    gwi(&c, OP_JMP, {-2});                 // 4: into the middle of the jf
    gwij(&c, OP_JMP, top);                 // 7
    gwi(&c, OP_JMP, {1000});               // 10: past the end
    gwplace(&c, end);                      // 13
    // Labels are named by byte offset, so top is L0 and end is L13, listed although no instruction
    // follows it. The two jumps that do not land on an instruction keep their signed offsets. An
    // offset counts from its own first byte: the jmp at 4 holds -2 at 5 and so points to 3, the
    // last byte of the jf.
    bytes code = gwcodeend(&c);
    EXPECT_EQ(listing(code), (std::vector<std::string>{"L0:", "pushtrue", "jf L13", "jmp -2", "jmp L0", "jmp +1000",
                                                       "L13:"}));
}

// Undecodable code is listed as hex bytes. The invalid 9 takes up one byte and the return after it
// is still recognized, but the say whose length of 9 runs past the end leaves all six bytes, the
// line opcode included, in one entry.
TEST(Disassembler, ListingOfOddCode)
{
    // an invalid opcode, then an instruction cut short by the end
    EXPECT_EQ(listing({9, OP_RETURN, OP_PUSHNUM, 1, 2}),
              (std::vector<std::string>{"bytes 09", "return", "bytes 01 01 02"}));
    // a string that runs past the end, and an empty line record
    EXPECT_EQ(listing({OP_SAY, 9, 0, 'a', OP_LINE, 0}), (std::vector<std::string>{"bytes 1d 09 00 61 4e 00"}));
    // operands printed by kind
    gwcode c;
    // The high bit means "or more": 0x83 is 0x80 + 3 and prints as 3+.
    gwi(&c, OP_CHKARGC, {0x83});
    gwi(&c, OP_BUILTIN, {1, 24});
    gwi(&c, OP_GETPOBJ, {0, 0xFFFF, 17});
    // A quote inside a string is doubled in the text form, giving 'it''s'.
    gwis(&c, OP_SAY, "it's");
    gwil(&c, OP_PUSHLST, {gwvnum(1), gwvobj(0xFFFF)});
    gwi(&c, OP_INCLCL_NEW, {-1});
    gwi(&c, OP_DBGFRAME, {1, 2, -3});
    uint8_t rec[] = {0xAB, 0xCD};
    gwiline(&c, OP_LINE2, rec);
    EXPECT_EQ(listing(gwcodeend(&c)),
              (std::vector<std::string>{"chkargc 3+", "builtin 1 quit", "getpobj 0 none p17", "say 'it''s'",
                                        "pushlst [1 o65535]", "inclcl_new -1", "dbgframe 1 2 -3", "line2 ab cd"}));
}

TEST(Disassembler, ListingOfACaseTable)
{
    gwcode c;
    int t = gwlabel(&c), a = gwlabel(&c), d = gwlabel(&c);
    // The switch takes bytes 0 to 2, pushnil 3 and return 4, so the table starts at 5. It stands
    // behind the return, where running code does not fall into it.
    gwij(&c, OP_SWITCH, t);
    gwplace(&c, a);
    gwi(&c, OP_PUSHNIL);
    gwplace(&c, d);
    gwi(&c, OP_RETURN);
    gwplace(&c, t);
    gwcase k1, k2;
    k1.val = gwvsstr("b");
    k1.label = a;
    // With self set, the entry is printed as case self and needs no value in val.
    k2.self = true;
    k2.label = d;
    std::vector<gwcase> ks = {k1, k2};
    gwcases(&c, ks, d);
    EXPECT_EQ(listing(gwcodeend(&c)), (std::vector<std::string>{"switch L5", "L3:", "pushnil", "L4:", "return",
                                                                "L5:", "cases", "case 'b' L3", "case self L4",
                                                                "default L4"}));
    // a table whose entry jumps into an instruction is not read as a table
    bytes odd = {OP_SWITCH, 2, 0, 1, 0, OP_PUSHNIL, 0xFF, 0xFF, 0, 0};
    std::vector<std::string> l = listing(odd);
    // Checks only that no table is listed, leaving open how the bytes are shown instead.
    EXPECT_EQ(std::count(l.begin(), l.end(), "cases"), 0);
}

TEST(Disassembler, PrintsNamesForRecordsAndDefinesTheRest)
{
    gwgame g;
    gwobject o;
    // Objects 50 and 77 are only referred to, as a superclass and as a value, and have no record
    // to name them; that is why the text needs define lines for them. Property 17 prints under its
    // fixed name, contents, while 40 has none and gets a property line.
    o.supers = {50};
    gwsetprop(&o, 40, gwvobj(77));
    gwsetprop(&o, 17, gwvdeferred());
    gwsection(&g, "OBJ")->items.emplace_back(gwobj(5, o));
    gwsection(&g, "OBJ")->items.emplace_back(gwfunc(6, {OP_RETURN}));
    // The first argument picks the slot and the second the number stored there: slot 0 comes out
    // as player and slot 6 as initfn. The latter is written f6, not o6, because record 6 is a
    // function.
    gwsetreq(&g, 0, 5);
    gwsetreq(&g, 6, 6);
    std::string t = gwdis(gwwrite(g));
    EXPECT_NE(t.find("property p40 = 40\n"), std::string::npos) << t;
    EXPECT_NE(t.find("define o50 = 50\n"), std::string::npos) << t;
    EXPECT_NE(t.find("define o77 = 77\n"), std::string::npos) << t;
    EXPECT_NE(t.find("object o5 = 5 : o50\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    contents = deferred\n"), std::string::npos) << t;
    EXPECT_NE(t.find("function f6 = 6\n    return\nend\n"), std::string::npos) << t;
    EXPECT_NE(t.find("player o5\n"), std::string::npos) << t;
    EXPECT_NE(t.find("initfn f6\n"), std::string::npos) << t;
}

TEST(Disassembler, KeepsWhatHasNoStructureAsBytes)
{
    gwgame g;
    // an object whose data is not an object record, and one of a wrong type
    gwrec r;
    r.type = GAMR_OBJ;
    r.num = 3;
    r.data = {1, 2, 3};
    gwsection(&g, "OBJ")->items.emplace_back(r);
    gwrec odd;
    // Type 9 is no known record, so its bytes are printed raw: the type, then the number 4 with
    // its low byte first, giving 09 04 00.
    odd.type = 9;
    odd.num = 4;
    gwsection(&g, "OBJ")->items.emplace_back(odd);
    gwsection(&g, "NOTE")->items.emplace_back(gwraw{{'h', 'i'}});
    bytes f = gwwrite(g);
    std::string t = gwdis(f);
    EXPECT_NE(t.find("object o3 = 3\n    data 01 02 03\nend\n"), std::string::npos) << t;
    EXPECT_NE(t.find("bytes 09 04 00\n"), std::string::npos) << t;
    EXPECT_NE(t.find("section 'NOTE'\nbytes 68 69\n"), std::string::npos) << t;
    // The parts kept as bytes must also survive assembling, not just look right in the text.
    roundtrip(f, "odd records");
}

namespace {

// Names from the symbol table stand in for o12, f3 and p40 where the text form
// can hold them; names it would read as something else keep the numbered form.
TEST(Disassembler, NamesFromTheSymbolTable)
{
    // In a symbol line the name is followed by its kind (1 function, 2 object, 3 property here)
    // and its number. loop, lamp and weight are taken over. The other three are refused: none is
    // already the word for no object, p38 would turn property 37 into a second 38, and noun leaves
    // property 38 as p38.
    std::string src = "property p36 = 36, p37 = 37, p38 = 38\n"
                      "section OBJ\n"
                      "function f1 = 1\n    call 0 f1\n    return\nend\n"
                      "object o2 = 2\n    p36 = #f1\n    p37 = o3\n    p38 = 1\nend\n"
                      "object o3 = 3 : o2\nend\n"
                      "section SYMTAB\n"
                      "symbol 'loop' 1 1\nsymbol 'lamp' 2 2\nsymbol 'none' 2 3\n"
                      "symbol 'weight' 3 36\nsymbol 'p38' 3 37\nsymbol 'noun' 3 38\n"
                      "section $EOF\n";
    bytes f = assemble(src, "symbols.vqa");
    std::string text = gwdis(f);
    for (const char *want : {"function loop = 1\n    call 0 loop\n", "object lamp = 2\n", "    weight = #loop\n",
                             "    p37 = o3\n", "    p38 = 1\n", "object o3 = 3 : lamp\n", "property weight = 36\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    roundtrip(f, "symbols");
}

} // namespace
