// The adventure library (games/lib) as players meet it: every verb word
// answers, alone and with an object, with neither the unknown-verb answer
// nor an error; the verb words the parser hooks list for themselves are the
// words of the verbs; a room of 250 things is described within the default
// heap.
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

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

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
    std::string text = slurp(libdir / "verbs.vq");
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
    std::string hooks = slurp(libdir / "hooks.vq");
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

TEST(library, ARoomOfTwoHundredAndFiftyThingsIsDescribed)
{
    scratchdir d;
    std::string src = "include '" + (libdir / "adv.vq").string() + "';\n"
                      "function begin() { libInit(); describeRoom(me, true); }\n"
                      "game { player = me; start = begin; delaystart; }\n"
                      "object me : player { location = hall; noun 'me'; }\n"
                      "object hall : room { sdesc = \"Hall\"; ldesc = \"A crowded hall.\"; }\n";
    for (int i = 1; i <= 250; ++i) {
        std::string n = std::to_string(i);
        src += "object p" + n + " : item { location = hall; sdesc = \"pebble " + n + "\"; noun 'pebble'; adjective 'p" +
               n + "'; }\n";
    }
    d.write("crowd.vq", src);
    runresult c = runprog(builtprog("vqc"), {d.file("crowd.vq"), "-o", d.file("crowd.gam")});
    ASSERT_EQ(c.status, 0) << c.err;
    runresult r = runprog(builtprog("vq"), {d.file("crowd.gam")}, "look\ntake p250\ntake p1\ni\nx p250\n");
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

} // namespace
