// The parser tests' machine (see pfix.h).
#include "pfix.h"

#include <cstring>
#include <regex>
#include <sstream>

#include "format/le.h"
#include "format/prp.h"
#include "gwasm.h"
#include "object/obj.h"

// Turns game source into a loaded game and runs the parser's stages over typed text. The
// constructor assembles the source, wires cache, parser, run-time and output contexts together,
// and loads the result from a scratch file. Text then passes through lex, typed, phrases and
// resolve, each calling the one before and leaving its result in toks, types, np or res, which
// later calls overwrite. The rendering methods turn those arrays into strings that tests can
// compare, and out drains the messages collected on the way. pgame supplies the usual source text.
pfix::pfix(const std::string &src)
{
    std::vector<uint8_t> bytes;
    std::vector<std::string> errs;
    bool ok = gwasmfile(src, "test.vqa", &bytes, &errs);
    std::string all;
    for (const std::string &e : errs)
        all += e + "\n";
    EXPECT_TRUE(ok) << all;

    // Reads the numbers from the source itself, so tests can use names: "object lamp = 22 : thing"
    // gives num["lamp"] = 22 and name[22] = "lamp". Only lines that start with object or function
    // count.
    std::regex re(R"(^\s*(?:object|function)\s+(\w+)\s*=\s*(\d+))");
    std::istringstream in(src);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, re)) {
            auto v = static_cast<mcmon>(std::stoi(m[2]));
            num[m[1]] = v;
            name[v] = m[1];
        }
    }

    g = mcmini(4u << 20, 128, 0, nullptr, &ec);
    c = mcmclient(g.get(), 128, fiogetobj, &ldr, nullptr, nullptr);
    // The revert callback takes the client as its own context, which exists only once mcmclient
    // has returned; hence the null arguments there and this separate call.
    mcmsetrevert(c.get(), objrevert, c.get());
    vocsetup(&voc, &ec, c.get(), &rc, nullptr);
    runinit(&rc, &ec, c.get(), 200, 2048);
    rc.runcxvoc = &voc;
    fmtinit(&fmt, &con.cx);
    runsetout(&rc, &fmt);
    scrinit(&scr, &fmt, &con.cx);
    voc.voccxread = cmdreadfn;
    voc.voccxreadcx = &scr;

    // The test has already failed by now; the contexts above are set up, but no game is loaded.
    if (!ok)
        return;
    dir.write("test.gam", std::string(bytes.begin(), bytes.end()));
    fiohooks hooks;
    hooks.run = &rc;
    fioresult lres;
    try {
        fiord(&ldr, &ec, c.get(), &voc, dir.file("test.gam"), "", 0, hooks, &lres);
    } catch (const errframe &fr) {
        ADD_FAILURE() << "the game does not load: error " << fr.errfcode;
    }
}

pfix::~pfix()
{
    // The client goes before the cache it was made from.
    fioclose(&ldr);
    c.reset();
    g.reset();
}

void pfix::answers(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines)
        con.back->lines.push_back(l);
}

std::string pfix::out()
{
    // Pushes the unfinished line to the console first; otherwise its text would turn up in a later
    // call's result.
    fmtflush(&fmt, 0);
    std::string s = con.back->out;
    con.back->out.clear();
    return s;
}

int pfix::lex(const std::string &text)
{
    voccopy(line, text.c_str());
    std::memset(toks, 0, sizeof toks);
    int r = voclex(&voc, text.c_str(), buf, toks, true);
    // The null ends the list for loops such as the one in tokens; with no tokens it lands in
    // toks[0].
    if (r >= 0)
        toks[r] = nullptr;
    return r;
}

std::vector<std::string> pfix::tokens() const
{
    std::vector<std::string> v;
    for (int i = 0; toks[i]; ++i) {
        const char *t = toks[i];
        // A string token is a quote, two length bytes, then the text, and the length counts its
        // own two bytes: for "Hello" it is 7, so 5 characters are taken from t + 3.
        if (t[0] == '"') {
            uint16_t l = vocstrlen(t);
            v.push_back("<" + std::string(t + 3, l - 2u) + ">/" + std::to_string(l));
        } else {
            v.emplace_back(t);
        }
    }
    return v;
}

int pfix::typed(const std::string &text)
{
    if (lex(text) < 0)
        return -1;
    return vocwtype(&voc, buf, toks, types, cmd);
}

int pfix::phrases(const std::string &text, bool silent)
{
    int r = typed(text);
    // Keeps failures before the phrase reader apart from its own -1: a failed lex comes back as
    // -99, a vocwtype result of 2 as -102.
    if (r != 0)
        return -100 - r;
    int next = 0;
    return vocnplist(&voc, toks, types, 0, &next, np, true, silent);
}

std::string pfix::shownp() const
{
    std::string s;
    for (int i = 0; !npisend(np[i]); ++i) {
        const npent &e = np[i];
        if (!s.empty())
            s += " ";
        // The first flag that matches names the entry, and a plain object is what remains.
        if (e.npflags & NPF_ALL)
            s += "ALL";
        else if (e.npflags & NPF_IT)
            s += "IT";
        else if (e.npflags & NPF_THEM)
            s += "THEM";
        else if (e.npflags & NPF_HIM)
            s += "HIM";
        else if (e.npflags & NPF_HER)
            s += "HER";
        else if (e.npflags & NPF_NUM)
            s += std::string("NUM:") + e.npfirst;
        else if (e.npflags & NPF_STR)
            s += "STR:" + std::string(e.npfirst + 3, vocstrlen(e.npfirst) - 2u);
        else
            s += objname(e.npobj);
        // Outside the chain above because these marks are added to a name, as in "lamp+except".
        if (e.npflags & NPF_EXCEPT)
            s += "+except";
        if (e.npflags & NPF_PLURAL)
            s += "+plural";
    }
    return s;
}

int pfix::resolve(const std::string &text, const std::string &verb, propid check, const std::string &actor)
{
    int r = phrases(text);
    // A count of 0 is no failure here and goes on to vocresolve.
    if (r < 0)
        return -1;
    // Cleared only after the phrases were read, so a return of -1 leaves the error of an earlier
    // call in place.
    lasterr = errframe{};
    try {
        return vocresolve(&voc, res, np, PRP_DOBJCHOICES, PRP_DOBJUSABLE, check, MCMON_NONE,
                          actor.empty() ? MCMON_NONE : n(actor), n(verb), MCMON_NONE, cmd);
    } catch (const errframe &fr) {
        lasterr = fr;
        // Tells a raised error, kept in lasterr, from phrases that could not be read.
        return -2;
    }
}

std::string pfix::showres() const
{
    std::string s;
    for (int i = 0; !npisend(res[i]); ++i) {
        if (!s.empty())
            s += " ";
        s += objname(res[i].npobj);
    }
    return s;
}

mcmon pfix::n(const std::string &s) const
{
    auto it = num.find(s);
    EXPECT_NE(it, num.end()) << s;
    // An unknown name fails the test without stopping it, so the caller goes on with no object.
    return it == num.end() ? MCMON_NONE : it->second;
}

std::string pfix::objname(mcmon o) const
{
    auto it = name.find(o);
    return it == name.end() ? "#" + std::to_string(o) : it->second;
}

std::string pfix::value(const std::string &obj)
{
    // Held until the return, since p points into the locked object.
    mcmlockg l(c.get(), n(obj));
    uint16_t off = objownlive(l.ptr(), PRP_OBJVALUE);
    if (!off)
        return "";
    const uint8_t *p = objpval(l.ptr(), off);
    switch (objptype(l.ptr(), off)) {
    case DT_NUMBER:
        return std::to_string(lerd32s(p));
    case DT_SSTRING:
        // The stored length includes its own two bytes: a length of 5 means three characters.
        return "'" + std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u) + "'";
    default:
        return "?";
    }
}

std::string pgame(const std::string &extra, const std::string &req, const std::string &voc,
                  const std::string &sections)
{
    // The arguments are spliced in as raw lines, so sections must open with its own "section"
    // line. The objects differ on purpose: 'brass' fits both lamp and brassKey, the statue's fixed
    // makes verDoTake print its refusal while the lamp passes silently, and the books' far makes
    // dobjusable return false.
    return R"(
property verDoTake, far, fixed
section OBJ
function pardon = 90
    chkargc 0
    enter 0
    say 'Pardon?'
    return
end

object thing = 10
    seenby = true
    method verDoTake
        args actor
        enter 0
        getpself 0 fixed
        jf ok
        say 'You can''t take that.'
    ok:
        return
    end
    method unreachable
        args actor
        enter 0
        say 'That is out of reach.'
        return
    end
end

object me = 11 : thing
    showname = "yourself"
    showdefname = "yourself"
end
object brassKey = 20 : thing
    showname = "brass key"
    showdefname = "the brass key"
end
object ironKey = 21 : thing
    showname = "iron key"
    showdefname = "the iron key"
end
object lamp = 22 : thing
    showname = "lamp"
    showdefname = "the lamp"
end
object statue = 23 : thing
    fixed = true
    showname = "statue"
    showdefname = "the statue"
end
object redBook = 24 : thing
    far = true
    showname = "red book"
    showdefname = "the red book"
end
object blueBook = 25 : thing
    far = true
    showname = "blue book"
    showdefname = "the blue book"
end
object button = 26 : thing
    showname = "button"
    showdefname = "the button"
end
object pile = 27 : thing
    showdefname = "the pile of leaves"
end
object smith = 28 : thing
    showdefname = "Mr. Smith"
end
object strObj = 30 : thing
end
object numObj = 31 : thing
end

object takeVerb = 5
    showname = "take"
    dobjchoices = [brassKey ironKey lamp statue]
    method dobjusable
        args actor obj seq
        enter 0
        getlcl obj
        getp 0 far
        not
        retval
    end
end
)" + extra + R"(
section REQ
player me
strobj strObj
numobj numObj
emptyfn pardon
)" + req + R"(
section VOC
word noun brassKey 'key'
word adjective brassKey 'brass'
word plural brassKey 'keys'
word noun ironKey 'key'
word adjective ironKey 'iron'
word plural ironKey 'keys'
word noun lamp 'lamp'
word adjective lamp 'brass'
word noun statue 'statue'
word noun redBook 'book'
word adjective redBook 'red'
word plural redBook 'books'
word noun blueBook 'book'
word adjective blueBook 'blue'
word plural blueBook 'books'
word noun button 'button'
word adjective button '3'
word noun pile 'pile'
word adjective pile 'pile'
word noun pile 'leaves'
word noun smith 'smith'
word adjective smith 'mr.'
word noun me 'me'
word verb takeVerb 'take'
word verb takeVerb 'go'
word preposition takeVerb 'north'
word article takeVerb 'the'
word article takeVerb 'a'
)" + voc + sections + R"(
section $EOF
)";
}
