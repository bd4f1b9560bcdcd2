// The assembler. A source is read in two passes over its lines: the first
// collects the names it declares (objects, functions, reservations, external
// functions, properties) and numbers those left without a number; the second
// builds the model, resolving every name. Both passes follow the same block
// structure (object, function, method and template blocks, each closed by
// "end"), so a line means the same thing in both.
#include "gwasm.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

#include "format/bifnum.h"
#include "format/opc.h"
#include "format/prp.h"
#include "gwtext.h"

namespace {

// An error on one line.
struct asmerr {
    // The text alone, without file or line: fail() does not know them. The catch blocks add both
    // through error(), so a message should not repeat them.
    std::string msg;
};

// Ends the reading of one line. The loops over the lines catch the asmerr, record it and go on
// with the next line, so one run can report several mistakes. Because it does not return,
// functions such as lexer::lex and asmcx::value can end in a call to it without a return
// statement.
[[noreturn]] void fail(std::string msg)
{
    throw asmerr{std::move(msg)};
}

// ---- lexer -----------------------------------------------------------------

struct tok {
    // END is the default, so an untouched tok means the end of the line; lex() relies on this when
    // nothing is left to read.
    enum kind_t { END, IDENT, NUM, STR, PUNCT } kind = END;
    std::string text;   // IDENT: the name; PUNCT: the character
    // Wider than 32 bits because the range check comes later: both -1 and 4294967295 must survive
    // the lexer so that value() can accept either.
    int64_t num = 0;
    std::string str;    // STR: the bytes
    // The quote decides the type of a string value: value() makes a gwvdstr of a double-quoted
    // string and a gwvsstr of a single-quoted one.
    char quote = 0;     // STR: ' or "
    // The sign leaves no trace in num, yet sizeopt() must tell "size +8" from "size 8".
    bool plus = false;  // NUM: written with a '+' sign
    // header() asks for this so that a timestamp given as exact bytes gets no newline appended.
    bool hex = false;   // STR: written x'...'
};

// The cast matters: std::isalpha is undefined for a negative char, which bytes above 127 can be.
// The dollar sign is a letter here, so a section name such as $EOF can be written without quotes.
bool identstart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Also bounds the scan of a number in lex(), so "12ab" is refused as one malformed number rather
// than read as 12 followed by a name.
bool identchar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Gives 0 to 15, or -1 for anything else. The number scanner uses it for decimal too and then
// compares with the base: 'a' gives 10, which is too large in base 10.
int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string describe(const tok &t)
{
    switch (t.kind) {
    case tok::END: return "the end of the line";
    case tok::IDENT: return "'" + t.text + "'";
    case tok::NUM: return "the number " + std::to_string(t.num);
    case tok::STR: return "a string";
    case tok::PUNCT: return "'" + t.text + "'";
    }
    return "?";
}

// The tokens of one line, read on demand; hexadecimal data is taken from the
// rest of the line as it stands.
struct lexer {
    // A view, not a copy, so the source text must outlive the lexer. It also makes copying a lexer
    // cheap, which codeline(), body() and propline() use to look ahead and then go back.
    std::string_view s;
    // The next character not yet read. While a token is peeked, p is already past that token.
    size_t p = 0;
    bool havepeek = false;
    tok peeked;

    explicit lexer(std::string_view line) : s(line) {}

    // Runs before a token is read, so a ';' inside quotes is not seen here and stays part of the
    // string. A '\r' counts as space because splitlines() cuts at '\n' alone and leaves it on the
    // lines of a CRLF source.
    void skipspace()
    {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r'))
            ++p;
        // A ';' begins a comment: jumping to the end makes the rest of the line read as END.
        if (p < s.size() && s[p] == ';')
            p = s.size();
    }

    std::string hexrun(char quote)
    {
        // after x and the quote: pairs of hex digits, spaces allowed
        std::string out;
        // The high digit waiting for its partner, or -1 between bytes. For x'4A 4b' the 4 is held,
        // then A completes 4 * 16 + 10 = 74. A space does not clear it, so the two digits of a
        // byte may stand apart.
        int hi = -1;
        while (true) {
            if (p >= s.size())
                fail("unterminated hexadecimal string");
            char c = s[p++];
            if (c == quote)
                break;
            if (c == ' ' || c == '\t')
                continue;
            int v = hexval(c);
            if (v < 0)
                fail(std::string("'") + c + "' is not a hexadecimal digit");
            if (hi < 0)
                hi = v;
            else {
                out.push_back(static_cast<char>(hi * 16 + v));
                hi = -1;
            }
        }
        // A digit still waiting means an odd count; it is refused rather than padded, since either
        // half of the byte could be the one left out.
        if (hi >= 0)
            fail("a hexadecimal string needs two digits for each byte");
        return out;
    }

    // Called with p just past the opening quote. It gives the bytes to be stored, not a decoded
    // text: escapes stay as written, and just the doubled quote is reduced.
    std::string quoted(char quote)
    {
        std::string out;
        while (true) {
            if (p >= s.size())
                fail("unterminated string");
            char c = s[p++];
            // The backslash and the character after it are both kept. Taking them as a pair is
            // what stops a quote after a backslash from ending the string. The pair counts as two
            // bytes wherever a length is checked.
            if (c == '\\') {
                if (p >= s.size())
                    fail("unterminated string");
                out.push_back(c);
                out.push_back(s[p++]);
            } else if (c == quote) {
                // A doubled quote stands for one quote character: 'it''s' gives it's. A single one
                // ends the string.
                if (p < s.size() && s[p] == quote) {
                    out.push_back(quote);
                    ++p;
                } else
                    break;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    // Reads one token from p. The order of the tests matters: hexadecimal strings come before
    // names and signed numbers before punctuation, since the first character alone does not tell
    // them apart. At the end of the line it gives END as often as it is called.
    tok lex()
    {
        skipspace();
        tok t;
        if (p >= s.size())
            return t;
        char c = s[p];
        // Must come before the test for a name, or x'41' would be read as the name x followed by a
        // string.
        if ((c == 'x' || c == 'X') && p + 1 < s.size() && (s[p + 1] == '\'' || s[p + 1] == '"')) {
            t.kind = tok::STR;
            t.quote = s[p + 1];
            t.hex = true;
            p += 2;
            t.str = hexrun(t.quote);
            return t;
        }
        if (identstart(c)) {
            size_t b = p;
            while (p < s.size() && identchar(s[p]))
                ++p;
            t.kind = tok::IDENT;
            t.text = std::string(s.substr(b, p - b));
            return t;
        }
        // A sign belongs to a number only when a digit follows directly. So "+8" is one number,
        // while in "2+" the plus remains punctuation, which the argument counts in codeline()
        // depend on. A lone '-' is no token at all.
        bool sign = (c == '-' || c == '+') && p + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[p + 1]));
        if (std::isdigit(static_cast<unsigned char>(c)) || sign) {
            bool neg = c == '-';
            if (sign)
                ++p;
            int base = 10;
            // The sign has been passed already, so -0x10 is read as -16. A bare 0x leaves digits
            // at 0 and is refused below.
            if (s[p] == '0' && p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
                base = 16;
                p += 2;
            }
            int64_t v = 0;
            size_t digits = 0;
            // Runs over name characters, not just digits, so that a stray letter makes the number
            // malformed instead of starting a new token.
            while (p < s.size() && (identchar(s[p]))) {
                int d = hexval(s[p]);
                if (d < 0 || d >= base)
                    fail("malformed number");
                v = v * base + d;
                // Tested after each digit, so v cannot overflow however long the number is: it is
                // at most 2^40 before a step, and 2^40 * 16 + 15 fits easily in 64 bits. The limit
                // lies above every range that the callers pass to number(), which do the real
                // check.
                if (v > (int64_t(1) << 40))
                    fail("number too large");
                ++p;
                ++digits;
            }
            if (!digits)
                fail("malformed number");
            t.kind = tok::NUM;
            t.num = neg ? -v : v;
            t.plus = sign && !neg;
            return t;
        }
        if (c == '\'' || c == '"') {
            ++p;
            t.kind = tok::STR;
            t.quote = c;
            t.str = quoted(c);
            return t;
        }
        if (std::string_view(":,=[]&#+").find(c) != std::string_view::npos) {
            ++p;
            t.kind = tok::PUNCT;
            t.text = std::string(1, c);
            return t;
        }
        fail(std::string("unexpected character '") + c + "'");
    }

    // Reads the next token once and keeps it. The reference points into the lexer, and the next
    // token read overwrites it, so a caller that reads on must copy what it needs first. If lex()
    // throws, havepeek stays false.
    const tok &peek()
    {
        if (!havepeek) {
            peeked = lex();
            havepeek = true;
        }
        return peeked;
    }

    // Returns a copy, so the token outlasts later reads. At the end of the line it gives END
    // again, and calling it there does no harm.
    tok next()
    {
        peek();
        havepeek = false;
        return peeked;
    }

    bool atend() { return peek().kind == tok::END; }

    // Compares with case and matches bare names only: a quoted "end" is a string and not the word.
    bool isword(std::string_view w) { return peek().kind == tok::IDENT && peek().text == w; }
    bool ispunct(char c) { return peek().kind == tok::PUNCT && peek().text[0] == c; }

    bool takeword(std::string_view w)
    {
        if (!isword(w))
            return false;
        next();
        return true;
    }
    bool takepunct(char c)
    {
        if (!ispunct(c))
            return false;
        next();
        return true;
    }

    void wantpunct(char c, const char *what)
    {
        if (!takepunct(c))
            fail(std::string("expected ") + what + ", found " + describe(peek()));
    }

    std::string ident(const char *what)
    {
        if (peek().kind != tok::IDENT)
            fail(std::string("expected ") + what + ", found " + describe(peek()));
        return next().text;
    }

    // Both bounds are inclusive. Callers pass the range of the field they are about to fill and
    // then cast, so this check is what keeps the cast from cutting off bits. When adding a field,
    // give the range of its stored type.
    int64_t number(const char *what, int64_t lo, int64_t hi)
    {
        if (peek().kind != tok::NUM)
            fail(std::string("expected ") + what + ", found " + describe(peek()));
        int64_t v = next().num;
        if (v < lo || v > hi)
            fail(std::string(what) + " " + std::to_string(v) + " is out of range (" + std::to_string(lo) + " to " +
                 std::to_string(hi) + ")");
        return v;
    }

    std::string string(const char *what)
    {
        if (peek().kind != tok::STR)
            fail(std::string("expected ") + what + ", found " + describe(peek()));
        return next().str;
    }

    // Ends a directive whose operands are all read. Without it, extra words at the end of a line
    // would be dropped in silence.
    void done()
    {
        if (!atend())
            fail("more on the line than expected: " + describe(peek()));
    }

    // The rest of the line as pairs of hexadecimal digits.
    std::vector<uint8_t> resthex()
    {
        // Peeking would have moved p past the first digits and they would be lost. Callers must
        // therefore reach the data with ident(), number() or takeword() on a word that matched; a
        // failed takeword() or takepunct() leaves a token peeked.
        if (havepeek)
            fail("internal: hexadecimal data after a peeked token");
        std::vector<uint8_t> out;
        int hi = -1;
        for (; p < s.size(); ++p) {
            char c = s[p];
            if (c == ';')
                break;
            if (c == ' ' || c == '\t' || c == '\r')
                continue;
            int v = hexval(c);
            if (v < 0)
                fail(std::string("'") + c + "' is not a hexadecimal digit");
            if (hi < 0)
                hi = v;
            else {
                out.push_back(static_cast<uint8_t>(hi * 16 + v));
                hi = -1;
            }
        }
        // Marks the whole line as read, comment included, so a later atend() or done() finds END.
        p = s.size();
        if (hi >= 0)
            fail("hexadecimal data needs two digits for each byte");
        return out;
    }
};

// ---- symbols ---------------------------------------------------------------

enum class symkind { OBJ, PROP, XFN };

// What the first pass learns of a name. The second pass needs just num from it.
struct sym {
    symkind kind;
    int64_t num;       // -1 until numbered
    // Where the name was first declared, for the message about a second definition.
    int line;
};

// Words that stand for themselves where a name could stand.
const std::set<std::string_view> &reserved()
{
    // declare() refuses these as names. They have a meaning of their own in values, property
    // lines, template lines or case tables, and a symbol of the same name could not be reached
    // there.
    static const std::set<std::string_view> r = {"nil", "true", "none", "self", "deferred", "redirect", "tpl", "raw"};
    return r;
}

std::string uppercase(std::string_view s)
{
    std::string o;
    for (char c : s)
        o.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return o;
}

// The opcode of a mnemonic: the table's name in either case, with or without
// its OP_ prefix.
const opcinfo *mnemonic(std::string_view w)
{
    // So "enter", "Enter" and "op_enter" all look up OP_ENTER. The result is null for an unknown
    // name, which codeline() reports.
    std::string u = uppercase(w);
    if (u.rfind("OP_", 0) != 0)
        u = "OP_" + u;
    return opcfindname(u);
}

// ---- the assembler ---------------------------------------------------------

struct srcline {
    // The line number in the source, counted from 1; the index into asmcx::lines starts at 0.
    // Functions such as body() and object() take and return indexes, while error() wants this
    // number.
    int no;
    std::string_view text;
};

// Where an INH record takes its superclasses from the object's record.
struct inhfix {
    // Indexes rather than pointers, because the vector of items grows after the fix is noted. They
    // stay right through fixindex(), which inserts into FST sections only, while these records
    // stand in INH sections.
    size_t sect, item;
    mcmon obj;
};

// The state of one assembly, shared by both passes. The symbol tables are filled by the first
// pass, numbered by numberall() and read by the second, which builds g. run() resets the section
// state at its start; beginbody() resets the state of a code body.
struct asmcx {
    std::string file;
    std::vector<srcline> lines;
    // Must point to a list, as error() writes to it without a test. The list of warnings may be
    // null.
    std::vector<std::string> *errors;
    std::vector<std::string> *warnings = nullptr;
    // Kept apart from the list because error() stops adding at GWASM_MAXERRORS. It stays set for
    // the rest of the run, so the result is dropped after an error in any line.
    bool failed = false;
    // While true, bodies are only skipped over and no value or reference is resolved, since names
    // further down are not known yet.
    bool declaring = true;            // first pass
    // Objects, functions, reservations and "define" names share objs and so one range of numbers:
    // a function and an object cannot have the same name. The elements of a std::map keep their
    // address as it grows, which the pointers in the lists below need.
    std::map<std::string, sym> objs, props, xfns;
    // The names still without a number, in the order they were declared. numberall() follows this
    // order, not the alphabetical order of the maps, so the order of the source decides the
    // numbers.
    std::vector<std::pair<std::string, sym *>> autoobjs, autoprops, autoxfns;

    gwgame g;
    // Points into g.sects, so that vector must not reallocate during the second pass; gwasm()
    // reserves room for it. Null in the first pass and before the first section line.
    gwsect *sect = nullptr;           // the current section (second pass)
    // Kept in both passes. NONE also stands for a section with an unknown name, so insection is
    // needed to tell that from being outside any section.
    gamsec sectkind = gamsec::NONE;
    bool insection = false;
    std::vector<inhfix> inhfixes;
    std::vector<std::pair<size_t, size_t>> indexall;   // (section, item) where "index all" stands
    // A rawfile line excludes the section and header lines that set sawother; gwasm() compares the
    // two flags after the second pass.
    bool sawrawfile = false;
    bool sawother = false;            // anything that describes the file besides rawfile

    // code body state
    std::map<std::string, int> labels;
    std::map<std::string, int> labelline;  // first use, for the message of a label never placed
    // The labels that have a position. labels also holds those merely referred to, and the
    // difference between the two is what body() reports at the end.
    std::set<std::string> placed;
    // Arguments have negative numbers and locals positive ones, so one table serves both.
    std::map<std::string, int64_t> locals;
    int nargs = 0, nlocals = 0;
    bool entered = false;             // an enter came before, in the text

    // Records an error and returns, unlike fail(). Used where the reading must go on, for instance
    // to finish a block whose first line was wrong.
    void error(int line, const std::string &msg)
    {
        // Set before the test of the list's size, so that an error counts even when the list is
        // full.
        failed = true;
        if (errors->size() < GWASM_MAXERRORS)
            errors->push_back(file + ":" + std::to_string(line) + ": " + msg);
    }
    bool toomany() const { return errors->size() >= GWASM_MAXERRORS; }
    // A warning does not set failed, so the assembly still succeeds. The list has the same limit
    // as the errors, counted separately.
    void warn(int line, const std::string &msg)
    {
        if (warnings && warnings->size() < GWASM_MAXERRORS)
            warnings->push_back(file + ":" + std::to_string(line) + ": warning: " + msg);
    }

    // -- declarations --

    void declare(std::map<std::string, sym> &table, std::vector<std::pair<std::string, sym *>> &autos,
                 const std::string &name, int64_t num, int line, const char *what, bool repeatable)
    {
        // Adds a name in the first pass. A negative num means that none was given, and the name
        // then waits in autos for numberall().
        if (reserved().count(name))
            fail("'" + name + "' is a reserved word and cannot name " + what);
        auto it = table.find(name);
        if (it != table.end()) {
            // An external function may be declared in more than one place, as long as two given
            // numbers do not differ. If only the later line gives the number, as in "extern f" and
            // then "extern f = 3", the entry takes 3 and leaves autos; otherwise numberall() would
            // overwrite it.
            if (repeatable && (num < 0 || it->second.num < 0 || num == it->second.num)) {
                if (num >= 0 && it->second.num < 0) {
                    it->second.num = num;
                    autos.erase(std::remove_if(autos.begin(), autos.end(),
                                               [&](auto &a) { return a.second == &it->second; }),
                                autos.end());
                }
                return;
            }
            fail("'" + name + "' is already defined (line " + std::to_string(it->second.line) + ")");
        }
        // propref() and propname() look among the fixed properties first, so a declared one of the
        // same name could not be reached.
        if (&table == &props && gwtextfixedprop(name))
            fail("'" + name + "' is a fixed property and cannot be declared again");
        sym &s = table[name];
        s = {&table == &objs ? symkind::OBJ : &table == &props ? symkind::PROP : symkind::XFN, num, line};
        // Keeping this pointer is sound because nothing is erased from the map and its elements do
        // not move.
        if (num < 0)
            autos.emplace_back(name, &s);
    }

    // "NAME [= N]"
    std::pair<std::string, int64_t> nameandnumber(lexer &lx, const char *what, int64_t hi)
    {
        // The number is -1 when there is no '='. In the second pass callers use this just to get
        // past the text: the number that counts is then the one in the symbol table, which may
        // have been assigned or come from another line.
        std::string name = lx.ident(what);
        int64_t num = -1;
        if (lx.takepunct('='))
            num = lx.number("a number", 0, hi);
        return {name, num};
    }

    // Runs between the passes. Numbers given in the source are collected first, so an automatic
    // number avoids those given further down as well. Two names may still share a number if the
    // source gives both explicitly.
    void numberall()
    {
        auto assign = [](std::map<std::string, sym> &table, std::vector<std::pair<std::string, sym *>> &autos,
                         int64_t first, int64_t last, std::set<int64_t> used, const char *what) {
            for (auto &kv : table)
                if (kv.second.num >= 0)
                    used.insert(kv.second.num);
            // Takes the lowest free number for each name in turn. With a = 2 and then b and c
            // without numbers, used starts as {2}: b gets 1, and for c the search passes 1 and 2
            // and gives 3.
            int64_t n = first;
            for (auto &a : autos) {
                while (used.count(n))
                    ++n;
                // Tested after the used numbers are skipped and before the assignment, so last
                // itself can still be given out.
                if (n > last)
                    throw asmerr{std::string("too many ") + what + " to number"};
                a.second->num = n;
                used.insert(n);
            }
        };
        std::set<int64_t> fixed;
        // The numbers of the fixed properties count as used although they are not in props, so
        // that no declared property receives one of them.
        for (propid p : gwtextfixednums())
            fixed.insert(p);
        try {
            // Ends at 0xFFFE because 0xFFFF means "none" in a reference. Number 0 is not handed
            // out either, though a source may give it with '='.
            assign(objs, autoobjs, 1, 0xFFFE, {}, "objects");
            assign(props, autoprops, gwtextfirstprop(), 0xFFFF, fixed, "properties");
            assign(xfns, autoxfns, 0, 0xFFFF, {}, "external functions");
        } catch (asmerr &e) {
            // No single line is to blame, so the message goes to the last one. The first table to
            // run out also ends the numbering of those after it; gwasm() stops then anyway.
            error(lines.empty() ? 1 : lines.back().no, e.msg);
        }
    }

    // -- references --

    int64_t objnum(const std::string &name)
    {
        // For the second pass, after numberall() has replaced every -1, so the result can be cast
        // to 16 bits.
        auto it = objs.find(name);
        if (it == objs.end())
            fail("undefined object '" + name + "'");
        return it->second.num;
    }

    // An object or function number: a name, none (0xFFFF) or a number.
    uint16_t objref(lexer &lx, const char *what)
    {
        // The '#' is optional here, because the operand is known to be a number of an object or
        // function. The name is not checked for which of the two it is: both come from objs. A
        // plain number is taken as it is, even if nothing was declared with it.
        lx.takepunct('#');
        const tok &t = lx.peek();
        if (t.kind == tok::NUM)
            return static_cast<uint16_t>(lx.number(what, 0, 0xFFFF));
        if (t.kind != tok::IDENT)
            fail(std::string("expected ") + what + ", found " + describe(t));
        std::string name = lx.next().text;
        if (name == "none" || name == "nil")
            return MCMON_NONE;
        return static_cast<uint16_t>(objnum(name));
    }

    uint16_t propref(lexer &lx)
    {
        // The '&' is optional, as in objref() the '#'. Fixed properties are tried before the
        // declared ones, and a plain number is not checked against either.
        lx.takepunct('&');
        const tok &t = lx.peek();
        if (t.kind == tok::NUM)
            return static_cast<uint16_t>(lx.number("a property number", 0, 0xFFFF));
        std::string name = lx.ident("a property");
        if (auto f = gwtextfixedprop(name))
            return *f;
        auto it = props.find(name);
        if (it == props.end())
            fail("undefined property '" + name + "'");
        return static_cast<uint16_t>(it->second.num);
    }

    uint16_t xfnref(lexer &lx)
    {
        if (lx.peek().kind == tok::NUM)
            return static_cast<uint16_t>(lx.number("an external-function index", 0, 0xFFFF));
        std::string name = lx.ident("an external function");
        auto it = xfns.find(name);
        if (it == xfns.end())
            fail("undefined external function '" + name + "'");
        return static_cast<uint16_t>(it->second.num);
    }

    uint16_t bifref(lexer &lx)
    {
        if (lx.peek().kind == tok::NUM)
            return static_cast<uint16_t>(lx.number("a built-in number", 0, 0xFFFF));
        std::string name = lx.ident("a built-in function");
        // The position in bifnames is the number. The comparison respects case, and a number
        // written directly, above, may exceed BIF_COUNT.
        for (uint16_t i = 0; i < BIF_COUNT; ++i)
            if (bifnames[i] == name)
                return i;
        fail("unknown built-in function '" + name + "'");
    }

    // -- values --

    gwval value(lexer &lx, int depth, bool inprop)
    {
        // A copy of the token, not a reference: the cases below read further tokens and would
        // overwrite a peeked one. depth is the number of lists already open, 0 from outside;
        // inprop allows the two forms that have a meaning only as the whole value of a property.
        tok t = lx.next();
        switch (t.kind) {
        case tok::NUM:
            // Accepts the signed and the unsigned range together, so 0xFFFFFFFF and -1 are both
            // valid and give the same 32 bits.
            if (t.num < INT32_MIN || t.num > UINT32_MAX)
                fail("number " + std::to_string(t.num) + " does not fit in 32 bits");
            return gwvnum(static_cast<int32_t>(static_cast<uint32_t>(t.num)));
        case tok::STR:
            // The stored length has 16 bits and counts its own two bytes, which leaves 65535 - 2 =
            // 65533 for the text.
            if (t.str.size() > 0xFFFF - 2)
                fail("a string is longer than 65533 bytes");
            return t.quote == '"' ? gwvdstr(t.str) : gwvsstr(t.str);
        case tok::PUNCT:
            if (t.text == "[") {
                if (depth >= GW_MAXNEST)
                    fail("lists are nested too deeply");
                std::vector<gwval> elems;
                // Commas are optional, so [1 2], [1, 2] and [1, 2,] are the same list. The test
                // for the end of the line is needed because a list cannot go on to the next line.
                while (!lx.takepunct(']')) {
                    if (lx.atend())
                        fail("a list is not closed with ']'");
                    // Passes false for inprop, so deferred and redirect are not accepted as
                    // elements.
                    elems.push_back(value(lx, depth + 1, false));
                    lx.takepunct(',');
                }
                return gwvlist(std::move(elems));
            }
            if (t.text == "&")
                return gwvpn(propref(lx));
            if (t.text == "#")
                return gwvfn(objref(lx, "a function"));
            break;
        case tok::IDENT:
            if (t.text == "nil")
                return gwvnil();
            if (t.text == "true")
                return gwvtrue();
            if (inprop && t.text == "deferred")
                return gwvdeferred();
            if (inprop && t.text == "redirect")
                return gwvredirect(propref(lx));
            // Functions are in objs too, so the bare name of a function yields an object value.
            // The '#' is what makes it a function value.
            if (objs.count(t.text))
                return gwvobj(static_cast<uint16_t>(objnum(t.text)));
            if (props.count(t.text) || gwtextfixedprop(t.text))
                fail("'" + t.text + "' is a property: write &" + t.text + " for its number");
            fail("undefined object '" + t.text + "'");
        case tok::END:
            break;
        }
        fail("expected a value, found " + describe(t));
    }

    // -- code bodies --

    void beginbody()
    {
        // Labels, arguments and locals belong to one body. Without this reset a name from the
        // previous body would still resolve here, to a label of another gwcode.
        labels.clear();
        labelline.clear();
        placed.clear();
        locals.clear();
        nargs = nlocals = 0;
        entered = false;
    }

    int label(gwcode *c, const std::string &name, int line)
    {
        // Creates the label at its first mention, whether that is a jump or its own line. A jump
        // forward therefore needs no declaration; codeline() places the label when it reaches it.
        auto it = labels.find(name);
        if (it != labels.end())
            return it->second;
        int l = gwlabel(c);
        labels[name] = l;
        labelline[name] = line;
        return l;
    }

    int64_t localref(lexer &lx)
    {
        // A number is used as written, with the sign convention of locals: negative for arguments.
        // The caller's cast to 16 bits keeps the sign, so -1 becomes 0xFFFF.
        if (lx.peek().kind == tok::NUM)
            return lx.number("a local number", -32768, 32767);
        std::string name = lx.ident("a local or argument");
        auto it = locals.find(name);
        if (it == locals.end())
            fail("undefined local or argument '" + name + "'");
        return it->second;
    }

    // A jump operand: a label, or a signed number taken as the raw offset.
    void jumpref(gwcode *c, lexer &lx, int line)
    {
        if (lx.peek().kind == tok::NUM) {
            gwu16(c, static_cast<uint16_t>(lx.number("a jump offset", -32768, 32767)));
            return;
        }
        gwref(c, label(c, lx.ident("a label"), line));
    }

    // One line of a code body; collecting a case table when cases is set.
    void codeline(gwcode *c, lexer &lx, int line, std::vector<gwcase> **cases, std::vector<gwcase> &store)
    {
        if (lx.peek().kind == tok::IDENT) {
            // a label: NAME ':' (what follows a directive such as bytes
            // need not be tokens at all)
            lexer save = lx;
            // Read on trial, with the lexer saved to go back to. What follows the word may not be
            // tokens: in "bytes 9F" the scan of 9F throws, and the empty catch takes that to mean
            // "not a label".
            std::string name = lx.next().text;
            bool islabel = false;
            try {
                islabel = lx.takepunct(':');
            } catch (asmerr &) {
            }
            if (islabel) {
                if (*cases)
                    fail("a label inside a case table");
                if (placed.count(name))
                    fail("label '" + name + "' is placed twice");
                gwplace(c, label(c, name, line));
                placed.insert(name);
                // An instruction may follow the label on the same line. If one does, the code
                // below reads it from here. One label is taken per line; a second would be read as
                // an instruction.
                if (lx.atend())
                    return;
            } else {
                lx = save;
            }
        }
        std::string w = lx.ident("an instruction");
        // A case table is open while *cases is not null. It then takes over the line completely,
        // so that no instruction can be emitted between the cases.
        if (*cases) {
            if (w == "case") {
                gwcase k;
                if (lx.takeword("self"))
                    k.self = true;
                else {
                    k.val = value(lx, 0, false);
                    // A case is compared with a pushed value, so a type that opcpushfor() has no
                    // instruction for cannot be used.
                    if (!opcpushfor(k.val.type))
                        fail("a case value must be a number, object, string, list, nil, true, function, property "
                             "or self");
                }
                lx.takepunct(',');
                k.label = label(c, lx.ident("a label"), line);
                lx.done();
                store.push_back(std::move(k));
                return;
            }
            if (w == "default") {
                // Closes the table. The cases were only collected until now; gwcases() gets all of
                // them together with the default label, and clearing *cases makes the next line an
                // ordinary instruction again.
                int d = label(c, lx.ident("a label"), line);
                lx.done();
                gwcases(c, store, d);
                *cases = nullptr;
                return;
            }
            fail("a case table holds only case lines, ended by default");
        }
        if (w == "args" || w == "locals") {
            while (!lx.atend()) {
                std::string n = lx.ident("a name");
                if (locals.count(n))
                    fail("'" + n + "' is already a local or argument");
                // "args a, b" gives a = -1 and b = -2, and "locals x, y" gives x = 1 and y = 2. A
                // further line of either kind goes on counting. Nothing is emitted: the names just
                // stand for numbers, and the source must still write its own enter.
                locals[n] = w == "args" ? -(++nargs) : ++nlocals;
                lx.takepunct(',');
            }
            return;
        }
        if (w == "bytes") {
            // The bytes go in as they are. They are not decoded, so an enter written this way does
            // not set entered.
            std::vector<uint8_t> b = lx.resthex();
            c->bytes.insert(c->bytes.end(), b.begin(), b.end());
            return;
        }
        if (w == "cases") {
            lx.done();
            // The store belongs to the whole body, which may hold several tables, so the cases of
            // the one before must go.
            store.clear();
            *cases = &store;
            return;
        }
        if (w == "case" || w == "default")
            fail("'" + w + "' outside a case table (start one with 'cases')");
        const opcinfo *op = mnemonic(w);
        if (!op)
            fail("unknown instruction '" + w + "'");
        // Leaving a frame that was never built is refused by the run-time
        // (1039). Only a warning: the text order is not the order of running,
        // and malformed code is written on purpose too.
        if (op->opccode == OP_ENTER)
            entered = true;
        else if (!entered && (op->opccode == OP_RETURN || op->opccode == OP_RETVAL || op->opccode == OP_PASS))
            warn(line, "'" + w + "' before any 'enter': a body must build its frame with 'enter' before it returns");
        // The layout lists the kinds of the operands in the order they are stored, so one loop can
        // write any instruction. A new kind needs a case in the switch below that writes exactly
        // its bytes.
        const opcoperands &ops = opclayoutops[op->opclay];
        // Written before the operands are read. If one of them fails, an incomplete instruction
        // stays in c, but the error sets failed and body() then gives out no code.
        gwu8(c, op->opccode);
        for (int i = 0; i < ops.n; ++i) {
            if (i)
                lx.takepunct(',');
            switch (ops.kind[i]) {
            case OPK_ARGC:
                gwu8(c, static_cast<uint8_t>(lx.number("an argument count", 0, 255)));
                break;
            // The top bit says "or more", leaving seven bits for the count: "2+" is stored as 2 |
            // 0x80 = 0x82. That is why 127 is the limit with a plus and 255 without.
            case OPK_ARGRULE: {
                int64_t n = lx.number("an argument count", 0, 255);
                if (lx.takepunct('+')) {
                    if (n > 127)
                        fail("an argument count with '+' must be 0 to 127");
                    n |= 0x80;
                }
                gwu8(c, static_cast<uint8_t>(n));
                break;
            }
            case OPK_LONG:
                gwu32(c, static_cast<uint32_t>(lx.number("a number", INT32_MIN, UINT32_MAX)));
                break;
            case OPK_OBJ:
                gwu16(c, objref(lx, "an object"));
                break;
            case OPK_FN:
                gwu16(c, objref(lx, "a function"));
                break;
            case OPK_PROP:
                gwu16(c, propref(lx));
                break;
            // Signed numbers are stored as 16 bits in two's complement, so argument -2 goes out as
            // 0xFFFE.
            case OPK_LCL:
                gwu16(c, static_cast<uint16_t>(localref(lx)));
                break;
            case OPK_CNT:
            case OPK_WORD:
                gwu16(c, static_cast<uint16_t>(lx.number("a number", 0, 0xFFFF)));
                break;
            case OPK_JUMP:
            case OPK_SWITCH:
                jumpref(c, lx, line);
                break;
            case OPK_BIF:
                gwu16(c, bifref(lx));
                break;
            case OPK_XFN:
                gwu16(c, xfnref(lx));
                break;
            case OPK_SSTR: {
                std::string s = lx.string("a string");
                if (s.size() > 0xFFFF - 2)
                    fail("a string is longer than 65533 bytes");
                // The length word counts itself: for 'abc' it is 5, followed by the three
                // characters.
                gwu16(c, static_cast<uint16_t>(s.size() + 2));
                c->bytes.insert(c->bytes.end(), s.begin(), s.end());
                break;
            }
            case OPK_LIST: {
                if (!lx.ispunct('['))
                    fail("expected a list, found " + describe(lx.peek()));
                gwval v = value(lx, 0, false);
                std::vector<uint8_t> b;
                try {
                    b = gwvalbytes(v);
                } catch (gwerror &e) {
                    fail(e.what());
                }
                c->bytes.insert(c->bytes.end(), b.begin(), b.end());
                break;
            }
            case OPK_LINE: {
                std::vector<uint8_t> b = lx.resthex();
                // The length byte counts itself as well, so 254 bytes of data give 255, the most
                // it can hold.
                if (b.size() > 254)
                    fail("a source-position record holds at most 254 bytes");
                gwu8(c, static_cast<uint8_t>(b.size() + 1));
                c->bytes.insert(c->bytes.end(), b.begin(), b.end());
                break;
            }
            case OPK_COUNT:
                break;
            }
        }
        lx.done();
    }

    // A code body from line i + 1 to its "end"; returns the index of the end
    // line. The code goes to *out in the second pass.
    size_t body(size_t i, std::vector<uint8_t> *out, const char *what)
    {
        // Kept for the message about a missing end, which would be of little use on the last line
        // of the source.
        int opener = lines[i].no;
        gwcode c;
        beginbody();
        std::vector<gwcase> store;
        std::vector<gwcase> *cases = nullptr;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            lexer lx(lines[j].text);
            try {
                if (lx.atend())
                    continue;
                // Closes the body only when it stands alone. With anything after it, such as
                // "end:", the line goes to codeline(), so a label may be called end. The test is
                // made on a copy, so that lx still starts at the word.
                if (lx.isword("end")) {
                    lexer l2 = lx;
                    l2.next();
                    if (l2.atend()) {
                        // The first pass needs just the index of this line. Mistakes inside the
                        // instructions are left to the second pass, where the names are known.
                        if (declaring)
                            return j;
                        if (cases)
                            fail("a case table is not ended by default");
                        // Reported at the first use of the label, since there is no line that
                        // places it. All of them are listed, not just the first.
                        for (auto &kv : labels)
                            if (!placed.count(kv.first))
                                error(labelline[kv.first], "label '" + kv.first + "' is never placed");
                        // failed covers the whole source, so after any error no more bodies are
                        // finished. In particular gwcodeend() does not see a body with labels that
                        // were never placed.
                        if (!failed)
                            *out = gwcodeend(&c);
                        return j;
                    }
                }
                if (!declaring)
                    codeline(&c, lx, lines[j].no, &cases, store);
            } catch (asmerr &e) {
                error(lines[j].no, e.msg);
            } catch (gwerror &e) {
                error(lines[j].no, e.what());
            }
        }
        error(opener, std::string("this ") + what + " has no 'end'");
        // An index past the last line ends the loops of the callers too: they set their own index
        // to it and find nothing left.
        return lines.size();
    }

    // -- object bodies --

    // A template block: "form" lines until "end".
    size_t tplbody(size_t i, gwval *v)
    {
        // Like body(), returns the index of the end line, and the caller's loop goes on after it.
        // v must already be a template value, as the forms are appended to it.
        for (size_t j = i + 1; j < lines.size(); ++j) {
            lexer lx(lines[j].text);
            try {
                if (lx.atend())
                    continue;
                if (lx.takeword("end")) {
                    lx.done();
                    return j;
                }
                if (declaring)
                    continue;
                if (!lx.takeword("form"))
                    fail("expected 'form' or 'end' in a template, found " + describe(lx.peek()));
                gwtpl t;
                // The fields may come in any order; one left out keeps the default of gwtpl, and
                // of one given twice the last counts.
                while (!lx.atend()) {
                    std::string f = lx.ident("prep, chkio, actio, chkdo or actdo");
                    if (f == "prep")
                        t.prep = objref(lx, "a preposition object");
                    else if (f == "chkio")
                        t.chkio = propref(lx);
                    else if (f == "actio")
                        t.actio = propref(lx);
                    else if (f == "chkdo")
                        t.chkdo = propref(lx);
                    else if (f == "actdo")
                        t.actdo = propref(lx);
                    else
                        fail("'" + f + "' is not a field of a template form");
                }
                if (v->forms.size() >= 255)
                    fail("a template has at most 255 forms");
                v->forms.push_back(t);
            } catch (asmerr &e) {
                error(lines[j].no, e.msg);
            }
        }
        error(lines[i].no, "this template has no 'end'");
        return lines.size();
    }

    // Is this object-body line a property line (NAME [flags N] = ...)?
    static bool propline(lexer lx)
    {
        // Takes the lexer by value, so the caller's position is untouched whatever is read here. A
        // line of hexadecimal data may throw in the middle, which settles that it is not a
        // property line.
        try {
            return proplinetokens(lx);
        } catch (asmerr &) {
            return false;   // not tokens: hexadecimal data
        }
    }
    static bool proplinetokens(lexer &lx)
    {
        if (lx.peek().kind != tok::IDENT)
            return false;
        // Looks for the '=' and not at the name, so a property may be called data, method or even
        // end: "data = 5" is a property, "data 05" is raw data.
        lx.next();
        if (lx.ispunct('='))
            return true;
        if (!lx.takeword("flags"))
            return false;
        if (lx.peek().kind != tok::NUM)
            return false;
        lx.next();
        return lx.ispunct('=');
    }

    size_t objbody(size_t i, gwobject *o, std::vector<uint8_t> *rawdata, bool *israw)
    {
        // Together with *israw, this finds the object that mixes properties and data lines. The
        // record can hold one or the other, see object().
        bool anyprop = false;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            lexer lx(lines[j].text);
            try {
                if (lx.atend())
                    continue;
                // Must be tested before the words below, or a property with the name of one of
                // them could not be written.
                if (propline(lx)) {
                    std::string pname = lx.ident("a property");
                    uint8_t flags = OBJPF_LOADED;
                    if (lx.takeword("flags"))
                        flags = static_cast<uint8_t>(lx.number("property flags", 0, 255));
                    lx.wantpunct('=', "'='");
                    if (lx.isword("tpl")) {
                        lx.next();
                        gwprop p;
                        bool ok = true;
                        // A bad name or extra text on this line is reported here and not thrown,
                        // so that tplbody() still reads the block. Otherwise the template's "end"
                        // would be taken for the end of the object.
                        try {
                            lx.done();
                            if (!declaring)
                                p.prop = propname(pname);
                        } catch (asmerr &e) {
                            error(lines[j].no, e.msg);
                            ok = false;
                        }
                        // Set before the call, because tplbody() adds its forms to this value. The
                        // call is made in the first pass as well, since the block has to be
                        // skipped there too.
                        p.val = gwvtpl({});
                        p.flags = flags;
                        j = tplbody(j, &p.val);
                        if (!declaring && ok) {
                            o->props.push_back(std::move(p));
                            anyprop = true;
                        }
                        continue;
                    }
                    if (declaring)
                        continue;
                    gwprop p;
                    p.prop = propname(pname);
                    p.flags = flags;
                    // The type code and the bytes are stored unchecked, for values that the
                    // ordinary notation cannot express. The data must be read straight after the
                    // number, with nothing peeked in between.
                    if (lx.takeword("raw")) {
                        uint8_t type = static_cast<uint8_t>(lx.number("a type code", 0, 255));
                        p.val = gwvraw(type, lx.resthex());
                    } else {
                        p.val = value(lx, 0, true);
                        lx.done();
                    }
                    o->props.push_back(std::move(p));
                    anyprop = true;
                    continue;
                }
                std::string w = lx.ident("a property or 'end'");
                if (w == "end") {
                    lx.done();
                    // Uses error() and not fail(), so that the index is still returned and the
                    // object ends here. With fail() the loop would run on into the lines after it.
                    if (!declaring && anyprop && *israw)
                        error(lines[i].no, "an object has either data lines or properties, not both");
                    return j;
                }
                if (w == "method") {
                    // a bad method line still opens its body, so that the
                    // lines of the body are not read as properties
                    gwprop p;
                    p.val.type = DT_CODE;
                    bool ok = true;
                    try {
                        std::string pname = lx.ident("a property");
                        if (lx.takeword("flags"))
                            p.flags = static_cast<uint8_t>(lx.number("property flags", 0, 255));
                        lx.done();
                        if (!declaring)
                            p.prop = propname(pname);
                    } catch (asmerr &e) {
                        error(lines[j].no, e.msg);
                        ok = false;
                    }
                    // Moves j to the method's end line; the loop then steps past it. In the first
                    // pass nothing is written to the bytes.
                    j = body(j, &p.val.bytes, "method");
                    if (!declaring && ok) {
                        o->props.push_back(std::move(p));
                        anyprop = true;
                    }
                    continue;
                }
                if (declaring)
                    continue;
                if (w == "data") {
                    std::vector<uint8_t> b = lx.resthex();
                    // Several data lines add up to one record, in order.
                    rawdata->insert(rawdata->end(), b.begin(), b.end());
                    *israw = true;
                } else if (w == "reserved") {
                    o->reserved[0] = static_cast<uint16_t>(lx.number("a word", 0, 0xFFFF));
                    lx.takepunct(',');
                    o->reserved[1] = static_cast<uint16_t>(lx.number("a word", 0, 0xFFFF));
                    lx.done();
                } else if (w == "header") {
                    // The four words in the order they are written. "auto" stores -1, which cannot
                    // be mistaken for a written word because those start at 0.
                    int32_t *f[4] = {&o->nprop, &o->freeoff, &o->lnprop, &o->lfreeoff};
                    for (int k = 0; k < 4; ++k) {
                        lx.takepunct(',');
                        if (lx.takeword("auto"))
                            *f[k] = -1;
                        else
                            *f[k] = static_cast<int32_t>(lx.number("a header word", 0, 0xFFFF));
                    }
                    lx.done();
                } else {
                    fail("expected a property line ('name = value'), method, data, reserved, header or end, found '" +
                         w + "'");
                }
            } catch (asmerr &e) {
                error(lines[j].no, e.msg);
            }
        }
        error(lines[i].no, "this object has no 'end'");
        return lines.size();
    }

    // For the name at the head of a property or method line. Unlike propref() it takes neither a
    // number nor an '&'.
    propid propname(const std::string &name)
    {
        if (auto f = gwtextfixedprop(name))
            return *f;
        auto it = props.find(name);
        if (it == props.end())
            fail("undefined property '" + name + "'");
        return static_cast<propid>(it->second.num);
    }

    // "size N" or "size +N" on an object or function line: absolute, or extra
    // room over the stored count.
    void sizeopt(lexer &lx, int64_t *abs, int64_t *extra)
    {
        // "size 40" sets *abs to 40 and "size +8" sets *extra to 8; the caller starts them at -1
        // and 0. "size 0" is thus a real size, while "size +0" has the same effect as no size at
        // all.
        if (!lx.takeword("size"))
            return;
        // Must be looked at before number(), which returns the value without its sign.
        bool plus = lx.peek().kind == tok::NUM && lx.peek().plus;
        int64_t n = lx.number("a size", 0, 0xFFFF);
        if (plus)
            *extra = n;
        else
            *abs = n;
    }

    size_t object(size_t i, lexer &lx, bool isfunc)
    {
        auto [name, num] = nameandnumber(lx, isfunc ? "a function name" : "an object name", 0xFFFE);
        // The first pass declares the name and steps over the block; the objects built here are
        // dropped. The supers and the size are left unread, as the classes may be declared further
        // down.
        if (declaring) {
            declare(objs, autoobjs, name, num, lines[i].no, isfunc ? "a function" : "an object", false);
            size_t e;
            if (isfunc) {
                e = body(i, nullptr, "function");
            } else {
                gwobject o;
                std::vector<uint8_t> raw;
                bool israw = false;
                e = objbody(i, &o, &raw, &israw);
            }
            return e;
        }
        gwrec r;
        r.type = isfunc ? GAMR_FUNC : GAMR_OBJ;
        r.num = static_cast<uint16_t>(objnum(name));
        r.line = lines[i].no;
        gwobject o;
        int64_t abs = -1, extra = 0;
        // An error in the head does not stop the function: the body must still be read so that its
        // lines are not taken for directives. The record itself is then dropped.
        bool okhead = true;
        try {
            if (!isfunc && lx.takepunct(':')) {
                // The word size ends the list of superclasses, so a class of that name could not
                // be listed here.
                while (!lx.atend() && !lx.isword("size")) {
                    o.supers.push_back(objref(lx, "a superclass"));
                    lx.takepunct(',');
                }
            }
            sizeopt(lx, &abs, &extra);
            lx.done();
        } catch (asmerr &e) {
            error(lines[i].no, e.msg);
            okhead = false;
        }
        size_t e;
        std::vector<uint8_t> raw;
        bool israw = false;
        if (isfunc)
            e = body(i, &r.data, "function");
        else
            e = objbody(i, &o, &raw, &israw);
        if (!okhead)
            return e;
        if (!isfunc) {
            if (israw)
                r.data = std::move(raw);
            else
                r.obj = std::move(o);
        }
        try {
            // The stored size is known only after the body is read, and for an object with
            // properties it takes a trial encoding by gwobjbytes(). With a count of 100, "size
            // +20" gives a block of 120. Without a size option blocksize keeps its default.
            size_t count = isfunc || israw ? r.data.size() : gwobjbytes(*r.obj).size();
            if (abs >= 0)
                r.blocksize = static_cast<int32_t>(abs);
            else if (extra != 0) {
                int64_t b = static_cast<int64_t>(count) + extra;
                if (b < 0 || b > 0xFFFF)
                    fail("the block size is out of range (0 to 65535)");
                r.blocksize = static_cast<int32_t>(b);
            }
        } catch (gwerror &ge) {
            error(lines[i].no, ge.what());
        } catch (asmerr &ae) {
            error(lines[i].no, ae.msg);
        }
        // Null when the line stands before any section; run() calls this function even then, to
        // get past the block, and reports the error itself.
        if (sect)
            sect->items.emplace_back(std::move(r));
        return e;
    }

    // -- section items --
    //
    // A line inside a section (other than a record block) is a directive:
    // the table after this struct names each one, the sections it belongs
    // in and its handler, which reads the rest of the line.

    void additem(gwitem it)
    {
        if (sect)
            sect->items.push_back(std::move(it));
    }

    void sectionline(size_t i, lexer &lx);

    void dirbytes(lexer &lx, const std::string &, int)
    {
        additem(gwraw{lx.resthex()});
    }

    void dirpad(lexer &lx, const std::string &, int)
    {
        std::vector<uint8_t> b = lx.resthex();
        sect->pad.insert(sect->pad.end(), b.begin(), b.end());
    }

    void dirreserve(lexer &lx, const std::string &, int)
    {
        // The number is read and ignored; the first pass has declared the name, and objnum() gives
        // the final number.
        auto [name, num] = nameandnumber(lx, "a name", 0xFFFE);
        uint8_t type = GAMR_RES7;
        if (lx.takeword("type"))
            type = static_cast<uint8_t>(lx.number("a record type", 0, 255));
        lx.done();
        additem(gwreserve(static_cast<uint16_t>(objnum(name)), type));
    }

    void dirextern(lexer &lx, const std::string &, int line)
    {
        auto [name, num] = nameandnumber(lx, "a name", 0xFFFF);
        std::string cname = lx.string("the function's name");
        lx.done();
        if (cname.size() > 255)
            fail("an external function's name is longer than 255 bytes");
        // at() finds the name, because the first pass of run() declares the name of every extern
        // line, whatever section it is in.
        gwrec r = gwextern(static_cast<uint16_t>(xfns.at(name).num), cname);
        r.line = line;
        additem(std::move(r));
    }

    void dirindex(lexer &lx, const std::string &, int line)
    {
        if (lx.isword("all")) {
            lx.next();
            lx.done();
            // Notes just the place. The objects may stand in sections further down, so the records
            // are made by fixindex() when all are read. The size of items is the position before
            // which they go.
            if (sect)
                indexall.push_back({static_cast<size_t>(sect - g.sects.data()), sect->items.size()});
            return;
        }
        gwidx x;
        x.line = line;
        // The fields after the object may come in any order. Those left out keep the defaults of
        // gwidx.
        x.num = objref(lx, "an object");
        while (!lx.atend()) {
            std::string f = lx.ident("type, size, count or pos");
            if (f == "type")
                x.type = static_cast<int16_t>(lx.number("a record type", 0, 255));
            else if (f == "size")
                x.blocksize = static_cast<int32_t>(lx.number("a block size", 0, 0xFFFF));
            else if (f == "count")
                x.count = static_cast<int32_t>(lx.number("a stored count", 0, 0xFFFF));
            else if (f == "pos")
                x.pos = lx.number("a position", 0, 0xFFFFFFFFll);
            else
                fail("'" + f + "' is not a field of an index record");
        }
        additem(x);
    }

    void dirinherit(lexer &lx, const std::string &, int)
    {
        gwinh h;
        h.obj = objref(lx, "an object");
        // Tells an empty list from a missing one: "inherit x :" means no superclasses, while
        // "inherit x" takes them from the object's own record later.
        bool own = false;
        if (lx.takepunct(':')) {
            own = true;
            // The words of the fields end the list, since commas are optional and nothing else
            // marks where it stops.
            while (!lx.atend() && !lx.isword("loc") && !lx.isword("iloc") && !lx.isword("class") &&
                   !lx.isword("flags")) {
                h.supers.push_back(objref(lx, "a superclass"));
                lx.takepunct(',');
            }
        }
        while (!lx.atend()) {
            std::string f = lx.ident("loc, iloc, class or flags");
            if (f == "loc")
                h.loc = objref(lx, "a location");
            else if (f == "iloc")
                h.iloc = objref(lx, "a location");
            else if (f == "class")
                h.flags |= IRF_CLASS;
            else if (f == "flags")
                h.flags |= static_cast<uint8_t>(lx.number("flags", 0, 255));
            else
                fail("'" + f + "' is not a field of an inheritance record");
        }
        // Must come before additem(): until then the size of items is the index that the new
        // record will have.
        if (!own && sect)
            inhfixes.push_back({static_cast<size_t>(sect - g.sects.data()), sect->items.size(), h.obj});
        additem(h);
    }

    // A REQ slot, named by w.
    void dirslot(lexer &lx, const std::string &w, int)
    {
        // The index of the slot in the record. w is certain to be found, as sectionline() calls
        // this handler just for names in gwtextreq.
        size_t k = static_cast<size_t>(std::find(std::begin(gwtextreq), std::end(gwtextreq), w) - std::begin(gwtextreq));
        uint16_t v = objref(lx, "an object or function");
        lx.done();
        // words up to this slot, none where not given
        size_t words = 0;
        for (const gwitem &it : sect->items) {
            // Slots are addressed by their index in items, which works only if the section holds
            // nothing but words.
            if (!std::holds_alternative<gwword16>(it))
                fail("slots after raw bytes in REQ");
            ++words;
        }
        // The slots may come in any order. The first line fills at least nine words with "none";
        // for k = 2 it then sets the third. A slot with k = 10 extends the record to 11 words, and
        // a slot given twice takes the later value.
        while (words < std::max<size_t>(k + 1, 9)) {
            sect->items.emplace_back(gwword16{MCMON_NONE});
            ++words;
        }
        std::get<gwword16>(sect->items[k]).value = v;
    }

    void dirword(lexer &lx, const std::string &, int)
    {
        gwword wd;
        wd.cls = propref(lx);
        wd.obj = objref(lx, "an object");
        wd.w1 = lx.string("a word");
        // The second word is optional, and w2 stays empty without it.
        if (lx.peek().kind == tok::STR)
            wd.w2 = lx.next().str;
        while (!lx.atend()) {
            std::string f = lx.ident("noobj or flags");
            if (f == "noobj")
                wd.flags |= WRF_NOOBJ;
            else if (f == "flags")
                wd.flags |= static_cast<uint16_t>(lx.number("flags", 0, 0xFFFF));
            else
                fail("'" + f + "' is not a field of a vocabulary record");
        }
        if (wd.w1.size() > 0xFFFF || wd.w2.size() > 0xFFFF)
            fail("a word is longer than 65535 bytes");
        additem(wd);
    }

    void dirformat(lexer &lx, const std::string &, int)
    {
        gwfmt f;
        f.prop = propref(lx);
        f.name = lx.string("the format string's name");
        lx.done();
        additem(f);
    }

    void dircompound(lexer &lx, const std::string &, int)
    {
        gwcmpd c;
        c.w1 = lx.string("the first word");
        c.w2 = lx.string("the second word");
        c.to = lx.string("the compound word");
        lx.done();
        additem(c);
    }

    void dirspecial(lexer &lx, const std::string &, int)
    {
        gwspec sw;
        if (lx.peek().kind == tok::STR) {
            std::string code = lx.next().str;
            // Counts bytes after quoted(), which keeps backslashes: '/' is accepted and gives 47,
            // but '\n' is two bytes and is refused. Such a code must be written as a number.
            if (code.size() != 1)
                fail("a special word's code is one character");
            sw.code = static_cast<uint8_t>(code[0]);
        } else {
            sw.code = static_cast<uint8_t>(lx.number("a code", 0, 255));
        }
        sw.text = lx.string("the special word");
        lx.done();
        if (sw.text.size() > 255)
            fail("a special word is longer than 255 bytes");
        additem(sw);
    }

    void dirsymbol(lexer &lx, const std::string &, int)
    {
        gwsym sy;
        sy.name = lx.string("the symbol's name");
        sy.type = static_cast<uint8_t>(lx.number("a symbol type", 0, 255));
        sy.value = static_cast<uint16_t>(lx.number("a value", 0, 0xFFFF));
        lx.done();
        if (sy.name.empty() || sy.name.size() > 255)
            fail("a symbol name has 1 to 255 bytes");
        additem(sy);
    }

    void dirnoend(lexer &lx, const std::string &, int)
    {
        lx.done();
        // A mark on the section and not an item, so it may stand anywhere within it.
        sect->noend = true;
    }

    void dirsource(lexer &lx, const std::string &, int)
    {
        gwsrc sr;
        sr.name = lx.string("the source file's name");
        sr.count = static_cast<uint32_t>(lx.number("a count", 0, 0xFFFFFFFFll));
        if (lx.takeword("unused"))
            sr.unused = static_cast<uint8_t>(lx.number("a byte", 0, 255));
        lx.done();
        if (sr.name.size() > 255)
            fail("a source name is longer than 255 bytes");
        additem(sr);
    }

    void dirlines(lexer &lx, const std::string &, int)
    {
        // The data belongs to the source line directly before. Several 'lines' directives may
        // follow one another, each adding to the same record, as they add no item themselves.
        if (!sect || sect->items.empty() || !std::holds_alternative<gwsrc>(sect->items.back()))
            fail("'lines' must follow a source line");
        std::vector<uint8_t> b = lx.resthex();
        gwsrc &sr = std::get<gwsrc>(sect->items.back());
        sr.blocks.insert(sr.blocks.end(), b.begin(), b.end());
    }

    // PREINIT's function.
    void dirfunction(lexer &lx, const std::string &, int)
    {
        uint16_t v = objref(lx, "a function");
        lx.done();
        additem(gwword16{v});
    }

    // EXTCNT's and PRPCNT's count.
    void dircount(lexer &lx, const std::string &, int)
    {
        uint16_t v = static_cast<uint16_t>(lx.number("a count", 0, 0xFFFF));
        lx.done();
        additem(gwword16{v});
    }

    void dirmessage(lexer &lx, const std::string &, int)
    {
        gwmsg m;
        m.code = static_cast<uint16_t>(lx.number("a message code", 0, 0xFFFF));
        m.text = lx.string("the message text");
        if (lx.takeword("crlf"))
            m.crlf = true;
        lx.done();
        additem(m);
    }

    void dirxfcn(lexer &lx, const std::string &, int)
    {
        gwxfcn x;
        x.name = lx.string("the function's name");
        lx.done();
        if (x.name.size() > 255)
            fail("an external function's name is longer than 255 bytes");
        additem(x);
    }

    void dircode(lexer &lx, const std::string &, int)
    {
        // As with 'lines': the bytes go to the last item, so nothing else may stand between the
        // xfcn line and its code.
        if (!sect || sect->items.empty() || !std::holds_alternative<gwxfcn>(sect->items.back()))
            fail("'code' must follow an xfcn line");
        std::vector<uint8_t> b = lx.resthex();
        gwxfcn &x = std::get<gwxfcn>(sect->items.back());
        x.code.insert(x.code.end(), b.begin(), b.end());
    }

    void header(const std::string &w, lexer &lx)
    {
        if (w == "signature" || w == "version" || w == "timestamp") {
            // Must be asked before string(), which returns the bytes without saying how they were
            // written.
            bool hex = lx.peek().kind == tok::STR && lx.peek().hex;
            std::string s = lx.string("a string");
            lx.done();
            size_t cap = w == "signature" ? GAM_SIGLEN : w == "version" ? GAM_VERLEN : GAM_STAMPLEN;
            // Text gets the newline that the stored form has, but just when that leaves at least
            // one zero byte after it, hence the 2. A longer text, or one written as x'...', is
            // stored as it stands.
            if (w == "timestamp" && !hex && s.size() <= GAM_STAMPLEN - 2)
                s.push_back('\n');
            if (s.size() > cap)
                fail("the " + w + " has at most " + std::to_string(cap) + " bytes");
            // Fills up with zero bytes to the full width, so the copy below replaces the whole
            // field, including what an earlier line may have put there.
            s.resize(cap, '\0');
            uint8_t *dst = w == "signature" ? g.sig.data() : w == "version" ? g.ver.data() : g.stamp.data();
            std::copy(s.begin(), s.end(), dst);
            return;
        }
        if (w == "flags") {
            // Names and numbers on the line are combined with OR, but the line as a whole replaces
            // the flags; a second one does not add to the first.
            uint16_t f = 0;
            while (!lx.atend()) {
                if (lx.peek().kind == tok::NUM) {
                    f |= static_cast<uint16_t>(lx.number("flags", 0, 0xFFFF));
                } else {
                    std::string n = lx.ident("a flag");
                    bool found = false;
                    for (const gwtextflag &fl : gwtextflags)
                        if (fl.name == n) {
                            f |= fl.bit;
                            found = true;
                        }
                    if (!found)
                        fail("unknown flag '" + n + "' (scrambled, indexed, nostart1, nostart10 or a number)");
                }
                lx.takepunct(',');
            }
            g.flags = f;
            return;
        }
        if (w == "tail") {
            std::vector<uint8_t> b = lx.resthex();
            g.tail.insert(g.tail.end(), b.begin(), b.end());
            return;
        }
        if (w == "rawfile") {
            std::vector<uint8_t> b = lx.resthex();
            // Created even when the line holds no bytes, since gwasm() asks whether rawfile exists
            // and not whether it is empty. Further lines append to it.
            if (!g.rawfile)
                g.rawfile.emplace();
            g.rawfile->insert(g.rawfile->end(), b.begin(), b.end());
            return;
        }
    }

    bool isheaderword(const std::string &w)
    {
        // Must name the same words that header() handles: one listed only here would be accepted
        // and do nothing. run() tests these before the section directives, so they mean the same
        // inside a section, and no directive can reuse them.
        return w == "signature" || w == "version" || w == "timestamp" || w == "flags" || w == "tail" ||
               w == "rawfile";
    }

    void declline(const std::string &w, lexer &lx, int line)
    {
        // Both passes read the line, but only the first declares anything. A comma is required
        // between properties here, because it is what keeps the loop going.
        if (w == "property") {
            do {
                auto [name, num] = nameandnumber(lx, "a property name", 0xFFFF);
                if (declaring)
                    declare(props, autoprops, name, num, line, "a property", false);
            } while (lx.takepunct(','));
            lx.done();
        } else { // define NAME = N
            std::string name = lx.ident("a name");
            lx.wantpunct('=', "'='");
            // The number is required, since no record stands behind the name. Unlike the other
            // object names it may be 0xFFFF.
            int64_t num = lx.number("an object number", 0, 0xFFFF);
            lx.done();
            if (declaring)
                declare(objs, autoobjs, name, num, line, "an object", false);
        }
    }

    void run()
    {
        // The first pass leaves its last section set. Without this reset a directive before the
        // first section line would pass as being inside one.
        sect = nullptr;
        insection = false;
        sectkind = gamsec::NONE;
        // A block moves i to its end line, so the loop continues after it. Too many errors end the
        // pass early.
        for (size_t i = 0; i < lines.size() && !toomany(); ++i) {
            lexer lx(lines[i].text);
            int line = lines[i].no;
            try {
                if (lx.atend())
                    continue;
                const tok &t = lx.peek();
                if (t.kind != tok::IDENT)
                    fail("expected a directive, found " + describe(t));
                // A copy, because t refers to the lexer's peeked token, which the next read
                // replaces.
                std::string w = t.text;
                if (w == "section") {
                    lx.next();
                    std::string name;
                    if (lx.peek().kind == tok::STR)
                        name = lx.next().str;
                    else
                        name = lx.ident("a section name");
                    if (name.size() > 255)
                        fail("a section name is longer than 255 bytes");
                    int64_t next = -1;
                    if (lx.takeword("next"))
                        next = lx.number("an offset", 0, 0xFFFFFFFFll);
                    lx.done();
                    // Reached only if the whole line was good. Otherwise the section before stays
                    // current, and the lines that follow are judged by it.
                    insection = true;
                    sectkind = gamsecfind(name);
                    if (!declaring) {
                        sawother = true;
                        gwsect s;
                        s.name = name;
                        s.next = next;
                        s.line = line;
                        // Does not reallocate, because gwasm() has counted the section lines
                        // beforehand; the address taken next therefore stays valid.
                        g.sects.push_back(std::move(s));
                        sect = &g.sects.back();
                    }
                    continue;
                }
                if (w == "object" || w == "function") {
                    lx.next();
                    if (!insection || sectkind != gamsec::OBJ) {
                        // keep the block structure, then report
                        size_t e = object(i, lx, w == "function");
                        error(line, "'" + w + "' belongs in an OBJ section");
                        i = e;
                        continue;
                    }
                    i = object(i, lx, w == "function");
                    continue;
                }
                if (w == "property" || w == "define") {
                    lx.next();
                    declline(w, lx, line);
                    continue;
                }
                if (isheaderword(w)) {
                    lx.next();
                    if (!declaring) {
                        if (w != "rawfile")
                            sawother = true;
                        else
                            sawrawfile = true;
                        header(w, lx);
                    }
                    continue;
                }
                // Of the remaining directives just these two declare names. The others are skipped
                // unread, and whether the two stand in a fitting section is left to the second
                // pass.
                if (declaring) {
                    if (w == "reserve") {
                        lx.next();
                        auto [name, num] = nameandnumber(lx, "a name", 0xFFFE);
                        declare(objs, autoobjs, name, num, line, "a reservation", false);
                    } else if (w == "extern") {
                        lx.next();
                        auto [name, num] = nameandnumber(lx, "a name", 0xFFFF);
                        declare(xfns, autoxfns, name, num, line, "an external function", true);
                    }
                    continue;
                }
                sawother = true;
                sectionline(i, lx);
            } catch (asmerr &e) {
                error(line, e.msg);
            } catch (gwerror &e) {
                error(line, e.what());
            }
        }
    }

    // "index all": an index record for every function and object record of
    // the OBJ sections and a copy of every name record, in order.
    void fixindex()
    {
        // From the last place to the first, so that an insertion does not shift the places still
        // to come in the same section. With places 0 and 3, inserting at 3 first leaves 0 correct;
        // the other way round, 3 would be wrong.
        for (auto it = indexall.rbegin(); it != indexall.rend(); ++it) {
            std::vector<gwitem> idx;
            for (const gwsect &s : g.sects) {
                if (gamsecfind(s.name) != gamsec::OBJ)
                    continue;
                for (const gwitem &item : s.items) {
                    const gwrec *r = std::get_if<gwrec>(&item);
                    if (r && (r->type == GAMR_FUNC || r->type == GAMR_OBJ)) {
                        // Sets the number and leaves the other fields at their defaults, as a
                        // written "index x" without fields does.
                        gwidx x;
                        x.num = r->num;
                        idx.emplace_back(x);
                    } else if (r && r->type == GAMR_XFCN) {
                        idx.emplace_back(*r);
                    }
                }
            }
            std::vector<gwitem> &items = g.sects[it->first].items;
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(it->second), idx.begin(), idx.end());
        }
    }

    void fixinherit()
    {
        if (inhfixes.empty())
            return;
        // The first object record of each number, in the order of the file.
        std::unordered_map<mcmon, const gwobject *> first;
        for (const gwsect &s : g.sects) {
            if (gamsecfind(s.name) != gamsec::OBJ)
                continue;
            for (const gwitem &it : s.items) {
                const gwrec *r = std::get_if<gwrec>(&it);
                // emplace() keeps the entry that is already there, so of several records with one
                // number the first counts. An object given as data lines has no obj and offers no
                // superclasses. The stored pointers hold because no item is added or moved below.
                if (r && r->type == GAMR_OBJ && r->obj)
                    first.emplace(r->num, &*r->obj);
            }
        }
        for (const inhfix &f : inhfixes) {
            auto found = first.find(f.obj);
            // Without an object record of that number the list stays empty, and no error is given.
            if (found != first.end())
                std::get<gwinh>(g.sects[f.sect].items[f.item]).supers = found->second->supers;
        }
    }
};

// The sections a directive belongs in, as a set of bits.
constexpr uint32_t secbit(gamsec k)
{
    // One bit for each kind of section, so the kinds must number at most 32. SEC_ANY is all bits
    // up to that of NONE and covers every kind only while NONE is the last enumerator.
    return 1u << static_cast<unsigned>(k);
}
template <typename... K>
constexpr uint32_t secbits(K... k)
{
    return (secbit(k) | ...);
}
// Every section, those of unknown names (gamsec::NONE) included.
constexpr uint32_t SEC_ANY = (secbit(gamsec::NONE) << 1) - 1;

// A new directive needs a row in the table and a handler. If it declares a name, the first pass in
// run() must know it as well.
struct asmdirective {
    std::string_view word;      // "" stands for the name of a REQ slot
    uint32_t sects;
    // The handlers share one signature, so they can stand in one table; those that do not need the
    // word or the line leave the parameter unnamed.
    void (asmcx::*fn)(lexer &lx, const std::string &w, int line);
    const char *misplaced;      // the message outside its sections, or the usual one
};

// The words that run() handles itself, such as section, object, property and the header words, are
// taken before this table is searched and would have no effect in it.
const asmdirective asmdirectives[] = {
    {"bytes", SEC_ANY, &asmcx::dirbytes, "'bytes' outside a section"},
    {"pad", SEC_ANY, &asmcx::dirpad, "'pad' outside a section"},
    {"reserve", secbit(gamsec::OBJ), &asmcx::dirreserve, "a reservation does not belong here"},
    {"extern", secbits(gamsec::OBJ, gamsec::FST), &asmcx::dirextern,
     "an external function's name record does not belong here"},
    {"index", secbit(gamsec::FST), &asmcx::dirindex, nullptr},
    {"inherit", secbit(gamsec::INH), &asmcx::dirinherit, nullptr},
    {"", secbit(gamsec::REQ), &asmcx::dirslot, nullptr},
    {"word", secbit(gamsec::VOC), &asmcx::dirword, nullptr},
    {"format", secbit(gamsec::FMTSTR), &asmcx::dirformat, nullptr},
    {"compound", secbit(gamsec::CMPD), &asmcx::dircompound, nullptr},
    {"special", secbit(gamsec::SPECWORD), &asmcx::dirspecial, nullptr},
    {"symbol", secbit(gamsec::SYMTAB), &asmcx::dirsymbol, nullptr},
    {"noend", secbit(gamsec::SYMTAB), &asmcx::dirnoend, nullptr},
    {"source", secbit(gamsec::SRC), &asmcx::dirsource, nullptr},
    {"lines", secbit(gamsec::SRC), &asmcx::dirlines, nullptr},
    {"preinit", secbit(gamsec::PREINIT), &asmcx::dirfunction, nullptr},
    {"extcnt", secbit(gamsec::EXTCNT), &asmcx::dircount, nullptr},
    {"prpcnt", secbit(gamsec::PRPCNT), &asmcx::dircount, nullptr},
    {"message", secbit(gamsec::ERRMSG), &asmcx::dirmessage, nullptr},
    {"xfcn", secbit(gamsec::XFCN), &asmcx::dirxfcn, nullptr},
    {"code", secbit(gamsec::XFCN), &asmcx::dircode, nullptr},
};

void asmcx::sectionline(size_t i, lexer &lx)
{
    std::string w = lx.ident("a directive");
    bool slot = std::find(std::begin(gwtextreq), std::end(gwtextreq), w) != std::end(gwtextreq);
    const asmdirective *known = nullptr;
    for (const asmdirective &d : asmdirectives) {
        // The row with the empty word matches when w is the name of a REQ slot, any other row when
        // w is its word.
        if (d.word.empty() ? !slot : d.word != w)
            continue;
        // insection is tested too, because SEC_ANY includes the bit of NONE, which is also the
        // kind outside any section. A row that matches by name but not by section does not end the
        // search: the same word might be both a directive and a slot.
        if (insection && (d.sects & secbit(sectkind))) {
            (this->*d.fn)(lx, w, lines[i].no);
            return;
        }
        // The first row with the right name supplies the message if none fits the section.
        if (!known)
            known = &d;
    }
    if (known && known->misplaced)
        fail(known->misplaced);
    if (!insection)
        fail("unknown directive '" + w + "' (sections start with 'section')");
    fail("'" + w + "' does not belong in section " + (sect ? sect->name : std::string()));
}

std::vector<srcline> splitlines(std::string_view text)
{
    std::vector<srcline> out;
    int no = 1;
    size_t b = 0;
    while (b <= text.size()) {
        // Text after the last newline is a line of its own, but a final newline does not add an
        // empty one: "a\nb" and "a\nb\n" both give two lines, and an empty text gives none.
        size_t e = text.find('\n', b);
        if (e == std::string_view::npos) {
            if (b < text.size())
                out.push_back({no, text.substr(b)});
            break;
        }
        out.push_back({no, text.substr(b, e - b)});
        ++no;
        b = e + 1;
    }
    return out;
}

} // namespace

// Returns true and fills *out only if there was no error; until then the result stays in cx.
// Warnings may be present in either case. text must stay valid throughout the call, as the lines
// are views into it.
bool gwasm(std::string_view text, std::string_view filename, gwgame *out, std::vector<std::string> *errors,
           std::vector<std::string> *warnings)
{
    asmcx cx;
    cx.file = std::string(filename);
    cx.errors = errors;
    cx.warnings = warnings;
    cx.lines = splitlines(text);
    // The sections are kept in a vector that grows while the second pass runs;
    // reserve room so the current section's address stays put.
    size_t nsect = 0;
    // May count too many, since a line inside a body could begin with this word, but not too few:
    // run() opens a section just on such a line. Lines that do not start with a valid token are
    // ignored here and reported by the first pass.
    for (const srcline &l : cx.lines) {
        lexer lx(l.text);
        try {
            if (lx.isword("section"))
                ++nsect;
        } catch (asmerr &) {
        }
    }
    cx.g.sects.reserve(nsect);

    cx.declaring = true;
    cx.run();
    // Stops here because names could be missing from the tables, and the second pass would then
    // report them as undefined as well.
    if (cx.failed)
        return false;
    cx.numberall();
    if (cx.failed)
        return false;
    cx.declaring = false;
    cx.run();
    if (cx.sawrawfile && cx.sawother)
        cx.error(1, "a source with rawfile lines holds nothing else");
    if (cx.failed)
        return false;
    // Both steps need all the sections in place, so they come after the second pass and are
    // skipped if it failed.
    cx.fixindex();
    cx.fixinherit();
    // The run-time reads sections up to $EOF and refuses a file without it
    // (607); a file cut short is written on purpose too.
    if (!cx.g.rawfile) {
        auto eof = std::find_if(cx.g.sects.begin(), cx.g.sects.end(), [](const gwsect &x) { return x.name == "$EOF"; });
        if (eof == cx.g.sects.end())
            cx.warn(cx.g.sects.empty() ? 1 : std::max(cx.g.sects.back().line, 1),
                    "the file has no 'section $EOF': the run-time refuses a game file without it");
        else if (eof + 1 != cx.g.sects.end())
            cx.warn(std::max(eof[1].line, 1), "the run-time stops reading at 'section $EOF': this section and "
                                              "the ones after it are never read");
    }
    *out = std::move(cx.g);
    return true;
}

// Assembles and encodes in one step. *out is assigned only if both succeed.
bool gwasmfile(std::string_view text, std::string_view filename, std::vector<uint8_t> *out,
               std::vector<std::string> *errors, std::vector<std::string> *warnings)
{
    gwgame g;
    if (!gwasm(text, filename, &g, errors, warnings))
        return false;
    try {
        *out = gwwrite(g);
    } catch (gwerror &e) {
        // Errors that appear only while encoding are added straight to the list, in the same form
        // as those of error(). A line of 0 means that the error has no known place, and 1 is used
        // instead.
        errors->push_back(std::string(filename) + ":" + std::to_string(e.line ? e.line : 1) + ": " + e.what());
        return false;
    }
    return true;
}
