// Byte code written by hand: the programs of tests/interp/hex are game
// sources whose code is nothing but "bytes" lines, typed in hexadecimal from
// the instruction set's definition, one instruction a line with its text
// form in the comment. The opcode table is checked against them from three
// sides: the interpreter runs each function that states what it must give
// ("; want: ..." and "; prints: ..."), the disassembler must list every body
// line for line as the comments say, and the assembler must turn that
// listing back into the same bytes. A code or an operand layout that moves
// in the table breaks the real game files, and these tests with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "gwdis.h"
#include "ivm.h"

namespace {

namespace fs = std::filesystem;

// One body of code in a fixture: its bytes, and per instruction line the
// position it starts at and the text the disassembler must give it.
struct hexbody {
    std::string name;      // "function main = 1", "method m"
    int fn = -1;           // the function's number; -1 for a method
    int line = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, std::string>> insns;
    std::vector<int> insnline;   // the fixture's line of each
    bool run = false;
    std::string want, prints;
};

struct hexfile {
    std::string path, src;
    std::vector<hexbody> bodies;
};

std::string trim(std::string s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<uint8_t> hexbytes(const std::string &s)
{
    std::vector<uint8_t> b;
    std::istringstream in(s);
    std::string pair;
    while (in >> pair)
        b.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    return b;
}

// Reads a fixture; a line it cannot follow fails the test.
hexfile readhex(const fs::path &p)
{
    hexfile f;
    f.path = p.filename().string();
    std::ifstream in(p);
    std::ostringstream all;
    all << in.rdbuf();
    f.src = all.str();
    std::istringstream lines(f.src);
    std::string raw;
    std::vector<int> open;   // per open block: the body's index, or -1 for an object
    int no = 0;
    while (std::getline(lines, raw)) {
        ++no;
        std::string l = trim(raw);
        std::string word = l.substr(0, l.find(' '));
        hexbody *cur = !open.empty() && open.back() >= 0 ? &f.bodies[static_cast<size_t>(open.back())] : nullptr;
        if (word == "function" || word == "method") {
            hexbody b;
            b.name = l;
            b.line = no;
            std::smatch m;
            if (word == "function" && std::regex_search(l, m, std::regex("= *([0-9]+)")))
                b.fn = std::stoi(m[1]);
            open.push_back(static_cast<int>(f.bodies.size()));
            f.bodies.push_back(b);
        } else if (word == "object") {
            open.push_back(-1);
        } else if (word == "end") {
            EXPECT_FALSE(open.empty()) << f.path << ":" << no;
            if (!open.empty())
                open.pop_back();
        } else if (cur && l.rfind("; want:", 0) == 0) {
            cur->run = true;
            cur->want = trim(l.substr(7));
        } else if (cur && l.rfind("; prints:", 0) == 0) {
            cur->prints = trim(l.substr(9));
        } else if (cur && word == "bytes") {
            size_t semi = l.find(';');
            std::string text = semi == std::string::npos ? "" : trim(l.substr(semi + 1));
            EXPECT_NE(text, "") << f.path << ":" << no << ": every instruction says what it is";
            cur->insns.emplace_back(static_cast<uint32_t>(cur->bytes.size()), text);
            cur->insnline.push_back(no);
            std::vector<uint8_t> b = hexbytes(l.substr(5, semi == std::string::npos ? std::string::npos : semi - 5));
            cur->bytes.insert(cur->bytes.end(), b.begin(), b.end());
        } else {
            EXPECT_TRUE(!cur || l.empty() || l[0] == ';') << f.path << ":" << no << ": code is written as bytes";
        }
    }
    EXPECT_TRUE(open.empty()) << f.path << ": a block is not closed";
    return f;
}

std::vector<hexfile> fixtures()
{
    std::vector<fs::path> paths;
    for (const auto &e : fs::directory_iterator(fs::path(VQ_SOURCE_DIR) / "tests/interp/hex"))
        if (e.path().extension() == ".vqa")
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<hexfile> out;
    for (const fs::path &p : paths)
        out.push_back(readhex(p));
    return out;
}

// Objects and functions as oN, properties as pN: numbers that say which kind
// of operand holds them, so that an operand layout whose kinds trade places
// shows. External functions by their index.
std::string numobj(void *, uint16_t n) { return n == MCMON_NONE ? "none" : "o" + std::to_string(n); }
std::string numprop(void *, uint16_t n) { return "p" + std::to_string(n); }
std::string numxfn(void *, uint16_t n) { return std::to_string(n); }
const gwnames numnames = {numobj, numobj, numprop, numxfn, nullptr};

std::string show(const std::pair<uint32_t, std::string> &v)
{
    return std::to_string(v.first) + ": " + v.second;
}

} // namespace

TEST(InterpHex, TheFixturesAreThere)
{
    std::vector<hexfile> fx = fixtures();
    std::set<std::string> names;
    int runs = 0;
    for (const hexfile &f : fx) {
        names.insert(f.path);
        for (const hexbody &b : f.bodies)
            runs += b.run;
    }
    for (const char *n : {"push.vqa", "arith.vqa", "compare.vqa", "jumps.vqa", "frame.vqa", "props.vqa", "lists.vqa",
                          "switch.vqa", "signals.vqa"})
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_GE(runs, 16);
}

TEST(InterpHex, ProgramsGiveTheirResults)
{
    for (const hexfile &f : fixtures()) {
        for (const hexbody &b : f.bodies) {
            if (!b.run)
                continue;
            ASSERT_GE(b.fn, 0) << f.path << ":" << b.line << ": only functions are run";
            ivm m;
            m.load(f.src);
            // One external function, which this run-time cannot run.
            m.rc.runcxext = std::make_unique<runxdef[]>(1);
            m.rc.runcxexs = 1;
            std::strcpy(m.rc.runcxext[0].runxnam, "ringbell");
            EXPECT_EQ(m.call(static_cast<mcmon>(b.fn)), b.want) << f.path << ":" << b.line << ": " << b.name;
            EXPECT_EQ(m.printed(), b.prints) << f.path << ":" << b.line << ": " << b.name;
        }
    }
}

TEST(InterpHex, TheDisassemblerListsWhatTheCommentsSay)
{
    for (const hexfile &f : fixtures()) {
        for (const hexbody &b : f.bodies) {
            std::vector<gwdisline> dis = gwdiscode(b.bytes, numnames);
            std::vector<std::pair<uint32_t, std::string>> got;
            std::string text;
            std::set<std::string> names;
            static const std::regex name("\\b[op][0-9]+\\b");
            for (const gwdisline &l : dis) {
                if (!l.label.empty())
                    text += l.label + ":\n";
                if (l.text.empty())
                    continue;
                got.emplace_back(l.pos, l.text);
                text += "    " + l.text + "\n";
                for (std::sregex_iterator i(l.text.begin(), l.text.end(), name), e; i != e; ++i)
                    names.insert(i->str());
            }
            // Position and text, line for line: a wrong operand layout shows
            // as the listing going out of step.
            for (size_t i = 0; i < std::max(got.size(), b.insns.size()); ++i) {
                std::string g = i < got.size() ? show(got[i]) : "(nothing)";
                std::string w = i < b.insns.size() ? show(b.insns[i]) : "(nothing)";
                int at = i < b.insnline.size() ? b.insnline[i] : b.line;
                EXPECT_EQ(g, w) << f.path << ":" << at;
                if (g != w)
                    break;
            }

            // The listing assembles back to the same bytes.
            std::string src = "section OBJ\nfunction f = 1\n" + text + "end\n";
            for (const std::string &n : names)
                src = (n[0] == 'o' ? "define " : "property ") + n + " = " + n.substr(1) + "\n" + src;
            gwgame g = ivmasm(src);
            std::vector<uint8_t> back;
            for (const gwsect &s : g.sects)
                for (const gwitem &it : s.items)
                    if (const gwrec *r = std::get_if<gwrec>(&it); r && r->type == GAMR_FUNC)
                        back = r->data;
            EXPECT_EQ(back, b.bytes) << f.path << ":" << b.line << ": " << b.name << "\n" << src;
        }
    }
}
