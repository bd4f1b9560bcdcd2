// The sentence reader and command entry: every sentence form and what it
// hands command execution (recorded in place of cmdrun), actors and their
// commas, the parser's messages for sentences it cannot read, the separators
// and the blank lines between commands, the empty line and the preparse
// function.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exec/cmd.h"
#include "exec/vocsent.h"
#include "output/fmt.h"
#include "pfix.h"

namespace {

using strs = std::vector<std::string>;

// What the reader handed on, one string per command:
// "actor: verb/particle prep d=[...] i=[...]".
struct recorder {
    pfix *f = nullptr;
    strs calls;
    int result = 0; // what the recorded cmdrun returns
};
// record is called as a plain function, so it finds its fixture through this global. One fixture
// at a time can own it: building a second sentfix clears the calls and points f at the new one.
recorder rec;

std::string showlist(const npent *l)
{
    std::string s;
    for (int i = 0; !npisend(l[i]); ++i) {
        if (!s.empty())
            s += " ";
        // A pronoun reaches command execution unresolved, so it is shown by its flag, before npobj
        // is looked at.
        if (l[i].npflags & NPF_IT)
            s += "IT";
        else
            s += rec.f->objname(l[i].npobj);
    }
    return "[" + s + "]";
}

int record(voccx *, mcmon actor, mcmon prep, const char *verb1, const char *verb2, npent *dobjs, npent *iobjs,
           char **toks, std::span<char> cmd)
{
    EXPECT_NE(toks, nullptr);
    EXPECT_EQ(cmd.size(), VOC_CMDSIZE);
    std::string s = actor == MCMON_NONE ? "" : rec.f->objname(actor) + ": ";
    s += std::string(verb1) + "/" + (verb2 ? verb2 : "-");
    s += " " + (prep == MCMON_NONE ? std::string("-") : rec.f->objname(prep));
    s += " d=" + showlist(dobjs) + " i=" + showlist(iobjs);
    rec.calls.push_back(s);
    // The backslash and n go to the formatter as two characters, which it turns into a line end.
    // Printing here lets the tests see where the reader puts its blank lines.
    fmtputs(&rec.f->fmt, (std::string("did ") + verb1 + ".\\n").c_str());
    return rec.result;
}

const std::string extra = R"(
object bob = 40 : thing
    showdefname = "Bob"
end
object alice = 41 : thing
    showdefname = "Alice"
end
object actorVerb = 42
    dobjusable = true
end
object toPrep = 43
end
object inPrep = 44
end
object upPrep = 45
end
object onPrep = 46
end
object box = 47 : thing
    showdefname = "the box"
end
)";

// One verb object serves all the added verbs, since record shows the words and not the object.
// 'on' is given only as the first half of 'on top', so "put lamp on box" has a known word that is
// no preposition by itself.
const std::string words = R"(
word noun bob 'bob'
word noun alice 'alice'
word noun box 'box'
word preposition toPrep 'to'
word preposition inPrep 'in'
word preposition upPrep 'up'
word preposition onPrep 'on' 'top'
word verb takeVerb 'get'
word verb takeVerb 'drop'
word verb takeVerb 'look'
word verb takeVerb 'give'
word verb takeVerb 'put'
word verb takeVerb 'n'
word verb takeVerb 'e'
word verb takeVerb 'pick' 'up'
)";

struct sentfix : pfix {
    explicit sentfix(const std::string &src) : pfix(src)
    {
        voc.voccxcmdrun = record;
        // A fresh recorder clears f as well, so f is set after it.
        rec = recorder{};
        rec.f = this;
    }
    // Runs one line through the command entry: its result.
    int line(const std::string &text)
    {
        voccopy(cmd, text.c_str());
        return voccommand(&voc, cmd);
    }
    std::string calls() const
    {
        std::string s;
        for (const std::string &one : rec.calls)
            s += (s.empty() ? "" : " | ") + one;
        return s;
    }
};

TEST(VocSentence, EveryFormHandsOnItsWordsAndLists)
{
    // Of two noun phrases side by side, the first is the indirect object: "give bob the lamp"
    // hands on d=[lamp] i=[bob] with toPrep, although "to" was not typed. A particle may also come
    // last, so "pick the lamp in the box up" gives pick/up and keeps inPrep as the preposition.
    struct {
        const char *line;
        const char *calls;
    } cases[] = {
        {"look", "look/- - d=[] i=[]"},
        {"pick up", "pick/up - d=[] i=[]"},
        {"pick up lamp", "pick/up - d=[lamp] i=[]"},
        {"pick lamp up", "pick/up - d=[lamp] i=[]"},
        {"pick the lamp up", "pick/up - d=[lamp] i=[]"},
        // A preposition after the verb is its particle, whether or not the
        // two make a verb.
        {"go north", "go/north - d=[] i=[]"},
        {"give in lamp", "give/in - d=[lamp] i=[]"},
        {"put lamp in box", "put/- inPrep d=[lamp] i=[box]"},
        {"pick the lamp in the box up", "pick/up inPrep d=[lamp] i=[box]"},
        {"give bob the lamp", "give/- toPrep d=[lamp] i=[bob]"},
        {"pick bob the lamp up", "pick/up toPrep d=[lamp] i=[bob]"},
        {"take lamp, the box and the statue", "take/- - d=[lamp box statue] i=[]"},
        {"take it", "take/- - d=[IT] i=[]"},
    };
    for (const auto &c : cases) {
        sentfix f(pgame(extra, "actorverb actorVerb\n", words));
        EXPECT_EQ(f.line(c.line), 0) << c.line;
        EXPECT_EQ(f.calls(), c.calls) << c.line;
        EXPECT_EQ(f.out(), std::string("did ") + std::string(c.line).substr(0, std::string(c.line).find(' ')) + ".\n")
            << c.line;
    }
}

TEST(VocSentence, SentencesItCannotReadAreDroppedWithTheirMessage)
{
    struct {
        const char *line;
        const char *msg;
    } cases[] = {
        {"lamp", "There's no verb in that sentence!"},
        {"bob,", "There's no verb in that sentence!"},
        {"take lamp north", "There are words after your command I couldn't use."},
        {"put lamp in", "There are words after your command I couldn't use."},
        {"put lamp in box lamp", "There are words after your command that I couldn't use."},
        {"pick lamp in box up lamp", "There are words after your command I couldn't use."},
        {"put lamp on box", "I don't know how to use the word \"on\" like that."},
        {"put lamp in the", "An article must be followed by a noun."},
        {"pick up in", "I don't understand that sentence."},
        {"put lamp in in", "I don't understand that sentence."},
        {"give bob the lamp in", "There seem to be extra words in your command."},
        {"give bob the lamp up", "There seem to be extra words in your command."},
        {"give bob the lamp, drop it", "There seem to be extra words in your command."},
        {"give bob lamp box", "There seem to be extra words in your command."},
        {"take zork", "I don't know the word \"zork\"."},
        {"take lamp. drop zork. take box", "I don't know the word \"zork\"."},
        {"bob and alice, go north", "You can only speak to one person at a time."},
        {"take #3", "I don't understand the punctuation \"#\"."},
    };
    for (const auto &c : cases) {
        sentfix f(pgame(extra, "actorverb actorVerb\n", words));
        std::string line = c.line;
        f.line(line);
        std::string out = f.out();
        // A search, because the output may begin with what an earlier sentence printed: the row
        // with three sentences has "did take." before the message.
        EXPECT_NE(out.find(c.msg), std::string::npos) << line << ":\n" << out;
        // Nothing of the sentence runs; an earlier sentence has run.
        EXPECT_EQ(f.calls(), line.rfind("take lamp. ", 0) == 0 ? "take/- - d=[lamp] i=[]" : "") << line;
    }
}

TEST(VocSentence, ActorsStayForTheSentenceOnly)
{
    sentfix f(pgame(extra, "actorverb actorVerb\n", words));
    // A comma keeps bob for "get lamp"; the full stop ends his sentence, so "drop lamp" has no
    // actor.
    f.line("bob, go north, get lamp. drop lamp");
    EXPECT_EQ(f.calls(), "bob: go/north - d=[] i=[] | bob: get/- - d=[lamp] i=[] | drop/- - d=[lamp] i=[]");
    rec.calls.clear();
    // A game without the verb that actors are resolved with has none.
    sentfix g(pgame(extra, "", words));
    g.line("bob, go north");
    EXPECT_EQ(g.calls(), "");
    EXPECT_NE(g.out().find("There's no verb in that sentence!"), std::string::npos);
}

TEST(VocSentence, BlankLinesComeBetweenCommandsAndSentences)
{
    sentfix f(pgame(extra, "actorverb actorVerb\n", words));
    // Full stop and "then" each give one blank line between commands, and none follows the last.
    f.line("n. e. take lamp then drop it");
    EXPECT_EQ(f.calls(), "n/- - d=[] i=[] | e/- - d=[] i=[] | take/- - d=[lamp] i=[] | drop/- - d=[IT] i=[]");
    EXPECT_EQ(f.out(), "did n.\n\ndid e.\n\ndid take.\n\ndid drop.\n");
    // Calls pile up across the lines of one fixture, whereas out() forgets what it returns, so
    // only the calls need clearing.
    rec.calls.clear();
    // The comma is followed by a verb, so it starts a new command; before a noun phrase, as in
    // "take lamp, the box", it would extend the list.
    f.line("take lamp, drop it");
    EXPECT_EQ(f.calls(), "take/- - d=[lamp] i=[] | drop/- - d=[IT] i=[]");
    EXPECT_EQ(f.out(), "did take.\n\ndid drop.\n");
    rec.calls.clear();
    // Runs of separators count as one, before, between and after.
    f.line(", . take lamp .,. , drop lamp ..");
    EXPECT_EQ(f.calls(), "take/- - d=[lamp] i=[] | drop/- - d=[lamp] i=[]");
    EXPECT_EQ(f.out(), "did take.\n\ndid drop.\n");
}

TEST(VocSentence, ANonzeroResultDropsTheRestOfTheLine)
{
    sentfix f(pgame(extra, "actorverb actorVerb\n", words));
    // Set after the fixture, whose constructor resets rec. The 1 comes back from voccommand, and
    // both the command after the comma and the sentence after the full stop are dropped.
    rec.result = 1;
    EXPECT_EQ(f.line("take lamp, drop lamp. look"), 1);
    EXPECT_EQ(f.calls(), "take/- - d=[lamp] i=[]");
}

TEST(VocSentence, APrepositionStaysWithItsOwnCommand)
{
    sentfix f(pgame(extra, "actorverb actorVerb\n", words));
    // inPrep must not carry over to "drop lamp" or "look", and the closing "give" gets its own
    // toPrep.
    f.line("put lamp in box, drop lamp, look, give bob the box");
    EXPECT_EQ(f.calls(), "put/- inPrep d=[lamp] i=[box] | drop/- - d=[lamp] i=[] | look/- - d=[] i=[] | "
                         "give/- toPrep d=[box] i=[bob]");
}

TEST(VocSentence, AnOopsCorrectionLeavesTheLaterSentencesIntact)
{
    sentfix f(pgame(extra, "actorverb actorVerb\n", words));
    // Queued first, since the correction is read while f.line runs. "lamp" is one letter longer
    // than "lmp", so the sentence grows and must not overwrite the two still waiting.
    f.answers({"oops lamp"});
    f.line("take lmp. drop the box. give bob the lamp");
    EXPECT_EQ(f.calls(), "take/- - d=[lamp] i=[] | drop/- - d=[box] i=[] | give/- toPrep d=[lamp] i=[bob]");
}

TEST(VocCommand, AnEmptyLineCallsTheEmptyCommandFunction)
{
    // Separators alone, "then" included, count as empty, and the function runs once however many
    // there are.
    for (const char *line : {"", "   ", ". , .", "then"}) {
        sentfix f(pgame(extra, "actorverb actorVerb\n", words));
        EXPECT_EQ(f.line(line), 0);
        EXPECT_EQ(f.calls(), "") << line;
        EXPECT_EQ(f.out(), "Pardon?") << line;
    }
}

TEST(VocCommand, ThePreparseFunctionRewritesOrDropsTheLine)
{
    // nil drops the line, a string takes its place, and the number 7 leaves it as typed, which is
    // how "take lamp" passes through. The 200 letters must be more than the command buffer holds.
    const std::string pre = R"(
function pre = 91
    args line
    chkargc 1
    enter 0
    getlcl line
    pushstr 'quiet'
    jne notquiet
    pushnil
    retval
notquiet:
    getlcl line
    pushstr 'drop'
    jne notdrop
    pushstr 'put lamp in box, drop the lamp'
    retval
notdrop:
    getlcl line
    pushstr 'long'
    jne notlong
    pushstr ')" + std::string(200, 'x') + R"('
    retval
notlong:
    pushnum 7
    retval
end
)";
    struct {
        const char *line;
        const char *calls;
        const char *out;
    } cases[] = {
        {"quiet", "", ""},
        {"drop", "put/- inPrep d=[lamp] i=[box] | drop/- - d=[lamp] i=[]", "did put.\n\ndid drop.\n"},
        {"take lamp", "take/- - d=[lamp] i=[]", "did take.\n"},
        // A long result is cut to the command buffer.
        {"long", "", "I don't know the word"},
    };
    for (const auto &c : cases) {
        sentfix f(pgame(extra + pre, "actorverb actorVerb\npreparsefn pre\n", words));
        f.line(c.line);
        EXPECT_EQ(f.calls(), c.calls) << c.line;
        std::string out = f.out();
        // Only the start is compared, because the message for "long" goes on with the word itself.
        EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << c.line;
        if (std::string(c.line) == "long") {
            // One place of the buffer goes to the terminating null, and the message has no x of
            // its own, so the count is the length of the cut line.
            EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), VOC_CMDSIZE - 1) << out;
        }
    }
}

} // namespace
