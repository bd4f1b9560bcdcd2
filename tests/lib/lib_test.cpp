// The adventure library (games/lib) as players meet it: every verb word
// answers, alone and with an object, with neither the unknown-verb answer
// nor an error; the verb words the parser hooks list for themselves are the
// words of the verbs; a room of 250 things is described within the default
// heap; the lists of what an actor can reach or see are what canTouch and
// canSee accept, and are gathered without looking at things far away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

const fs::path libdir = fs::path(VQ_SOURCE_DIR) / "games" / "lib";

// The quoted words between from and the first ';' after it.
std::vector<std::string> quoted(const std::string &text, size_t from)
{
    std::vector<std::string> words;
    size_t end = text.find(';', from);
    for (size_t p = text.find('\'', from); p < end; p = text.find('\'', p)) {
        size_t q = text.find('\'', p + 1);
        words.push_back(text.substr(p + 1, q - p - 1));
        p = q + 1;
    }
    return words;
}

struct verbinfo {
    std::string object;       // the verb object's name
    bool forms = false;       // it has a template: it takes objects
    std::vector<std::string> words;
};

// The verb objects of verbs.vq with their words.
std::vector<verbinfo> verbs()
{
    std::string text = readfile(libdir / "verbs.vq");
    std::vector<verbinfo> v;
    for (size_t p = text.find("\nobject "); p != std::string::npos; p = text.find("\nobject ", p + 1)) {
        size_t name = p + 8, body = text.find('{', p), end = text.find("\n}", p);
        verbinfo vi;
        vi.object = text.substr(name, text.find_first_of(" :{", name) - name);
        vi.forms = text.find("verbforms", body) < end;
        size_t w = text.find("\n    verb '", body);
        if (w < end)
            vi.words = quoted(text, w);
        if (!vi.words.empty())
            v.push_back(vi);
    }
    return v;
}

std::string firstword(const std::string &w) { return w.substr(0, w.find(' ')); }

TEST(library, TheParserHooksListTheFirstWordOfEveryVerb)
{
    std::set<std::string> want;
    for (const verbinfo &v : verbs())
        for (const std::string &w : v.words)
            want.insert(firstword(w));
    ASSERT_GT(want.size(), 200u);

    // hooks.vq: va = 'about abracadabra ...'; and so on, a text per letter.
    std::string hooks = readfile(libdir / "hooks.vq");
    std::set<std::string> listed;
    for (char c = 'a'; c <= 'z'; ++c) {
        std::string key = std::string("\n    v") + c + " = '";
        size_t p = hooks.find(key);
        ASSERT_NE(p, std::string::npos) << "no list for " << c;
        size_t q = hooks.find("';", p);
        std::istringstream in(hooks.substr(p + key.size(), q - p - key.size()));
        for (std::string w; in >> w;) {
            EXPECT_EQ(w[0], c) << w << " is listed under " << c;
            EXPECT_TRUE(listed.insert(w).second) << w << " is listed twice";
        }
    }
    for (const std::string &w : want)
        EXPECT_TRUE(listed.count(w)) << "the verb word " << w << " is missing from the lists of hooks.vq";
    for (const std::string &w : listed)
        EXPECT_TRUE(want.count(w)) << w << " is listed in hooks.vq but is no verb word";

    // bare = '...': the first words that begin no verb with a template.
    std::set<std::string> withforms, bare, listedbare;
    for (const verbinfo &v : verbs())
        for (const std::string &w : v.words)
            if (v.forms)
                withforms.insert(firstword(w));
    for (const std::string &w : want)
        if (!withforms.count(w))
            bare.insert(w);
    size_t p = hooks.find("\n    bare = '");
    ASSERT_NE(p, std::string::npos);
    size_t q = hooks.find("';", p);
    std::istringstream in(hooks.substr(p + 13, q - p - 13));
    for (std::string w; in >> w;)
        listedbare.insert(w);
    EXPECT_EQ(listedbare, bare);
}

// Answers no command may give: the parser's refusals of a verb it knows,
// the unknown-verb answer and run-time errors.
const char *const refusals[] = {
    "That's not a verb I recognise.", "[VELK-", "I don't know how to", "I don't understand", "I don't recognize",
};

// Words left out of the runs below: they ask a question that takes the
// following commands as its answers, or end or restart the story.
const std::set<std::string> asking = {"quit", "q", "die", "restart", "save", "restore", "script", "transcript"};

void playwords(const std::vector<std::string> &commands)
{
    std::string input = "w\n";
    for (const std::string &c : commands)
        input += c + "\n";
    runresult r = runprog(builtprog("vq"), {std::string(VQ_BINARY_DIR) + "/games/demo.gam"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *no : refusals)
        EXPECT_EQ(r.out.find(no), std::string::npos) << "\"" << no << "\" in:\n" << r.out;
}

TEST(library, EveryVerbAnswersAloneAndWithAnObject)
{
    std::vector<std::string> alone, withobj;
    for (const verbinfo &v : verbs())
        for (const std::string &w : v.words) {
            if (asking.count(firstword(w)))
                continue;
            alone.push_back(w);
            if (v.forms)
                withobj.push_back(w + " umbrella");
        }
    ASSERT_GT(alone.size(), 200u);
    ASSERT_GT(withobj.size(), 150u);
    playwords(alone);
    playwords(withobj);
}

// Compiles a game of the library from src (which includes it) into d's
// game.gam and gives the game file's path.
std::string buildgame(const scratchdir &d, const std::string &src)
{
    d.write("game.vq", "include '" + (libdir / "adv.vq").string() + "';\n" + src);
    runresult c = runprog(builtprog("vqc"), {d.file("game.vq"), "-o", d.file("game.gam")});
    EXPECT_EQ(c.status, 0) << c.err;
    return d.file("game.gam");
}

TEST(library, ARoomOfTwoHundredAndFiftyThingsIsDescribed)
{
    scratchdir d;
    std::string src = "function begin() { libInit(); describeRoom(me, true); }\n"
                      "game { player = me; start = begin; delaystart; }\n"
                      "object me : player { location = hall; noun 'me'; }\n"
                      "object hall : room { sdesc = \"Hall\"; ldesc = \"A crowded hall.\"; }\n";
    for (int i = 1; i <= 250; ++i) {
        std::string n = std::to_string(i);
        src += "object p" + n + " : item { location = hall; sdesc = \"pebble " + n + "\"; noun 'pebble'; adjective 'p" +
               n + "'; }\n";
    }
    std::string game = buildgame(d, src);
    ASSERT_FALSE(testing::Test::HasFailure());
    runresult r = runprog(builtprog("vq"), {game}, "look\ntake p250\ntake p1\ni\nx p250\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The story as one line: the formatter wraps it.
    std::string out = r.out;
    for (char &ch : out)
        if (ch == '\n')
            ch = ' ';
    EXPECT_EQ(out.find("[VELK-"), std::string::npos) << r.out;
    EXPECT_NE(out.find("You can see a pebble 1, a pebble 2,"), std::string::npos) << r.out;
    EXPECT_NE(out.find("pebble 249 and a pebble 250 here."), std::string::npos) << r.out;
    EXPECT_NE(out.find("You are carrying a pebble 250 and a pebble 1."), std::string::npos) << r.out;
}

// A house of a few rooms near the player, and a vault far away whose things
// count every property the library reads of them. "agree" compares, for the
// player and for Hugo, touchables and visibles with canTouch and canSee over
// every thing of the game; "reads" tells how often a far thing was read since
// it was last asked.
const char *const nearworld = R"(
function begin() { libInit(); story.verbwords = 'agree reads perch'; describeRoom(me, true); }
game { player = me; start = begin; delaystart; }
object me : player { location = hall; noun 'me'; }
object hall : room { sdesc = "Hall"; ldesc = "A hall. Stairs lead down."; down = cellar; }
object cellar : room { sdesc = "Cellar"; ldesc = "A cellar."; lit = nil; up = hall; }
object box : openable { location = hall; sdesc = "box"; noun 'box'; isopen = true; }
object coin : item { location = box; sdesc = "coin"; noun 'coin'; }
object pouch : openable { location = box; sdesc = "pouch"; noun 'pouch'; isopen = true; }
object bead : item { location = pouch; sdesc = "bead"; noun 'bead'; }
object table : surface { location = hall; sdesc = "table"; noun 'table'; }
object cup : item { location = table; sdesc = "cup"; noun 'cup'; }
object showcase : container { location = hall; sdesc = "showcase"; noun 'showcase'; seein = true; reachin = nil;
    isfixed = true; }
object gem : item { location = showcase; sdesc = "gem"; noun 'gem'; }
object chair : fixture { location = hall; sdesc = "chair"; noun 'chair'; seein = true; reachin = true; }
object cushion : item { location = chair; sdesc = "cushion"; noun 'cushion'; }
object lamp : lightsource { location = hall; sdesc = "lamp"; noun 'lamp'; }
object hat : wearable { location = hall; sdesc = "hat"; noun 'hat'; }
object hugo : person { location = hall; sdesc = "Hugo"; noun 'hugo'; }
object ring : item { location = hugo; sdesc = "ring"; noun 'ring'; }
object crate : openable { location = cellar; sdesc = "crate"; noun 'crate'; }
object straw : item { location = crate; sdesc = "straw"; noun 'straw'; }

object tally { reads = 0; }
class faritem : item {
    isroom() { tally.reads++; return nil; }
    seein() { tally.reads++; return true; }
    reachin() { tally.reads++; return true; }
    isscenery() { tally.reads++; return nil; }
    isactor() { tally.reads++; return nil; }
}
class farlamp : faritem, lightsource {
    ison() { tally.reads++; return true; }
}
class farperson : faritem, person { }
object vault : room { sdesc = "Vault"; }
object chest : faritem { location = vault; sdesc = "chest"; noun 'chest'; }
object gold : faritem { location = chest; sdesc = "gold"; noun 'gold'; }
object torch : farlamp { location = chest; sdesc = "torch"; noun 'torch'; }
object guard : farperson { location = vault; sdesc = "guard"; noun 'guard'; }

// Names what is in one list and not the other; a difference in length
// beyond that is a thing listed twice.
function listDiff(got, want, what) {
    local i, bad = nil;
    for (i = 1; i <= length(got); i++)
        if (find(want, got[i]) == nil) {
            " "; say(what); " has "; got[i].sdesc; " too much.";
            bad = true;
        }
    for (i = 1; i <= length(want); i++)
        if (find(got, want[i]) == nil) {
            " "; say(what); " lacks "; want[i].sdesc; ".";
            bad = true;
        }
    if (length(got) != length(want) && !bad) {
        " "; say(what); " repeats a thing.";
        bad = true;
    }
    return bad;
}
function agreeFor(actor) {
    local o, touch = [], see = [], bad = nil;
    for (o = firstobj(thing); o != nil; o = nextobj(o, thing)) {
        if (o == actor || o.isroom)
            continue;
        if (canTouch(actor, o))
            touch += o;
        if (canSee(actor, o))
            see += o;
    }
    if (listDiff(touchables(actor), touch, 'touchables'))
        bad = true;
    if (listDiff(visibles(actor), see, 'visibles'))
        bad = true;
    return bad;
}
object agreeVerb : verbobj {
    verb 'agree'; sdesc = "agree"; harmless = true;
    action(actor) {
        local r = tally.reads, bad = agreeFor(me);
        if (agreeFor(hugo))
            bad = true;
        if (!bad)
            "Near lists agree.";
        tally.reads = r;
    }
}
object readsVerb : verbobj {
    verb 'reads'; sdesc = "reads"; harmless = true;
    action(actor) { "Far reads: "; say(tally.reads); "."; tally.reads = 0; }
}
object perchVerb : verbobj {
    verb 'perch'; sdesc = "perch"; harmless = true;
    action(actor) { if (actor.location == chair) moveInto(actor, hall); else moveInto(actor, chair); "Done."; }
}
)";

// Commands that take the player through containers open and closed, things
// seen but out of reach, another actor's possessions, a dark room with and
// without a lamp, and a seat that is not a room.
const char *const nearcommands[] = {
    "look", "close box", "take box", "open box", "take lamp", "drop lamp", "d", "u", "take lamp", "d",
    "turn on lamp", "open crate", "put lamp in crate", "close crate", "open crate", "take lamp", "u",
    "give coin to hugo", "perch", "x cushion", "perch", "take hat", "wear hat", "hello", "x", "turn off",
    "take all", "drop all", "hugo, take all", "take all from box", "take all from table", "inventory",
};

TEST(library, NearListsAreWhatCanTouchAndCanSeeAccept)
{
    scratchdir d;
    std::string game = buildgame(d, nearworld);
    ASSERT_FALSE(testing::Test::HasFailure());
    std::string input = "agree\n";
    for (const char *c : nearcommands)
        input += std::string(c) + "\nagree\n";
    runresult r = runprog(builtprog("vq"), {game}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("[VELK-"), std::string::npos) << r.out;
    // One answer for the start and one after each command.
    size_t n = 0;
    for (size_t p = r.out.find("Near lists agree."); p != std::string::npos; p = r.out.find("Near lists agree.", p + 1))
        ++n;
    EXPECT_EQ(n, std::size(nearcommands) + 1) << r.out;
}

TEST(library, CommandsReadNothingOfThingsFarAway)
{
    scratchdir d;
    std::string game = buildgame(d, nearworld);
    ASSERT_FALSE(testing::Test::HasFailure());
    std::string input = "reads\n";
    for (const char *c : nearcommands)
        input += std::string(c) + "\nreads\n";
    // Naming a far thing makes the run-time ask whether it can be touched:
    // the tally does count.
    input += "take gold\nreads\n";
    runresult r = runprog(builtprog("vq"), {game}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> counts;
    for (size_t p = r.out.find("Far reads: "); p != std::string::npos; p = r.out.find("Far reads: ", p + 1))
        counts.push_back(r.out.substr(p + 11, r.out.find('.', p) - p - 11));
    for (std::string &c : counts)
        c.erase(0, c.find_first_not_of(' '));
    ASSERT_EQ(counts.size(), std::size(nearcommands) + 2) << r.out;
    EXPECT_EQ(counts[0], "0") << "at the start";
    for (size_t i = 0; i < std::size(nearcommands); ++i)
        EXPECT_EQ(counts[i + 1], "0") << nearcommands[i];
    EXPECT_NE(counts.back(), "0") << r.out;
}

// "all" stands for what is near in the order the room's description names it:
// a thing put down comes after the things that were there before it.
TEST(library, AllFollowsTheOrderOfTheDescription)
{
    scratchdir d;
    std::string game = buildgame(d, nearworld);
    ASSERT_FALSE(testing::Test::HasFailure());
    runresult r = runprog(builtprog("vq"), {game}, "take lamp\ndrop lamp\nlook\ntake all\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("You can see a box, a showcase, a hat and a lamp here."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("box:  Taken.\ncoin:  Taken.\npouch:  Taken.\nbead:  Taken.\ncup:  Taken.\n"
                         "cushion:  Taken.\nhat:  Taken.\nlamp:  Taken.\n"),
              std::string::npos)
        << r.out;
}

} // namespace
