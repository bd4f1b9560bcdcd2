// The tokenizer, word types, the "oops" correction, reading lines and the
// parser messages with the game's hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/fmt.h"
#include "parser/vocmsg.h"
#include "pfix.h"

namespace {

using strs = std::vector<std::string>;

std::string join(const strs &v)
{
    std::string s;
    for (const std::string &x : v)
        s += (s.empty() ? "" : "|") + x;
    return s;
}

const std::string cmpd = R"(
section CMPD
compound 'out' 'of' 'outof'
compound 'outof' 'reach' 'unreachable'
)";

TEST(VocLex, Examples)
{
    pfix f(pgame("", "", "word noun lamp 'outof'\n", cmpd));
    struct {
        const char *in;
        int n;
        const char *toks;
    } cases[] = {
        {"Take the lamp, then go north!", 8, "take|the|lamp|,|.|go|north|."},
        {"Mr. Smith", 2, "mr.|smith"},                  // "mr." is in the dictionary
        {"dr. who", 3, "dr|.|who"},                     // "dr." is not: the period splits
        {"say \"Hello world\"", 2, "say|<Hello world>/13"},
        {"say \"no end", 2, "say|<no end>/8"},
        {"say \"\"", 2, "say|<>/2"},
        {"3rd", 2, "3|rd"},
        {"get out of here", 3, "get|outof|here"},
        {"out of reach", 1, "unreachable"},             // a compound joins a compound
        {"out  OF", 1, "outof"},
        {"and then all everything but except one ones it them him her both of", 14, ",|.|A|A|X|X|N|P|I|T|M|R|B|O"},
        {"butter exceptional everyt everyth", 4, "butter|X|A|A"},
        {"don't x-ray it; go: now?", 8, "don't|x-ray|I|.|go|,|now|."},
        {"   ", 0, ""},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f.lex(c.in), c.n) << c.in;
        EXPECT_EQ(join(f.tokens()), c.toks) << c.in;
    }
    EXPECT_EQ(f.out(), "");
}

TEST(VocLex, PunctuationAndBytesOutsideAscii)
{
    pfix f(pgame());
    struct {
        const char *in;
        const char *msg;
    } cases[] = {
        {"get #3", "I don't understand the punctuation \"#\"."},
        {"get 50%", "I don't understand the punctuation \"%\"."},
        {"get a\\b", "I don't understand the punctuation \"\\\"."},
        {"take l\xe9mp", "I don't understand the punctuation \"\xe9\"."},
        {"\x01\x02\x03", "I don't understand the punctuation \"^A\"."},
        {"\x1b[2J", "I don't understand the punctuation \"^[\"."},
        {"\xB3\xB4", "I don't understand the punctuation \"\xB3\"."},
        {"take \x9B", "I don't understand the punctuation \"\x9B\"."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f.lex(c.in), -1) << c.in;
        EXPECT_EQ(f.out(), c.msg) << c.in;
    }
}

// The accented letters of the game's character set are letters of words,
// lowered as the ASCII ones are (É to é, Ñ to ñ); those without an upper
// case (à, ß) stay as they are.
TEST(VocLex, AccentedLettersMakeWords)
{
    pfix f(pgame());
    EXPECT_EQ(f.lex("TAKE \x90" "CLAIR \xA5o\xE1 \x85"), 4);
    EXPECT_EQ(join(f.tokens()), "take|\x82" "clair|\xA4o\xE1|\x85");
    EXPECT_EQ(f.out(), "");
}

TEST(VocLex, SpecialWordTableOfTheGame)
{
    pfix f(pgame("", "", "", "section SPECWORD\nspecial 'O' 'de'\nspecial 'A' 'everything'\nspecial ',' 'and'\n"));
    EXPECT_EQ(f.lex("all everything everyt de of and"), 6);
    // The game's table is exact: "everyt" and the built-in words are ordinary.
    EXPECT_EQ(join(f.tokens()), "all|A|everyt|O|of|,");
}

// Buffers sized exactly, on the heap, so that the sanitizer sees any overrun.
struct lexbuf {
    std::vector<char> buf = std::vector<char>(VOC_TOKBUFSIZE);
    std::vector<char *> toks = std::vector<char *>(VOC_MAXTOKS);
    int lex(voccx *v, const std::string &s) { return voclex(v, s.c_str(), buf, toks, true); }
    // The tokens lie one after another, each inside the buffer.
    bool sound(int n) const
    {
        for (int i = 0; i <= n; ++i)
            if (toks[i] < buf.data() || toks[i] >= buf.data() + buf.size())
                return false;
        return toks[n][0] == '\0';
    }
};

TEST(VocLex, EveryBufferIsBounded)
{
    pfix f(pgame());
    std::string letters;
    for (int i = 0; i < 64; ++i)
        letters += (i ? " " : "") + std::string(1, static_cast<char>('a' + i % 26));
    struct {
        std::string in;
        int n;
    } cases[] = {
        {letters.substr(0, 127), 64},
        {std::string(127, 'w'), 1},
        {std::string(100, ','), 100},
        {std::string(127, '!'), 127},
        {std::string(300, '!'), 127},        // the token array is full: the rest is cut
        {std::string(127, '"'), 63},         // 63 empty strings; the unclosed one has no room
        {"3a" + std::string(125, ' ') , 2},
        {std::string(63, '"') + std::string(64, '!'), 32}, // the unclosed string takes the rest
        {"\"" + std::string(400, 's'), 1},   // a string cut to the buffer
        {std::string(255, 'w'), 0},          // a word longer than the buffer ends the line
    };
    for (const auto &c : cases) {
        lexbuf b;
        int n = b.lex(&f.voc, c.in);
        ASSERT_GE(n, 0) << c.in;
        EXPECT_TRUE(b.sound(n)) << c.in;
        EXPECT_EQ(n, c.n) << c.in;
    }
    lexbuf b;
    EXPECT_EQ(b.lex(&f.voc, "\"" + std::string(400, 's')), 1);
    EXPECT_EQ(vocstrlen(b.toks[0]), VOC_TOKBUFSIZE - 3); // '"', the string, its terminator, the end's
    EXPECT_EQ(f.out(), "");
}

TEST(VocWtype, TypesOfEveryClass)
{
    pfix f(pgame("", "", "word plural lamp 'lanterns'\nword noun lamp 'flashlight'\nword plural lamp 'flashlights'\n"
                         "word noun lamp 'hidden' noobj\n"));
    ASSERT_EQ(f.typed("take the brass key keys north pile 3 , lanterns flashl hidden \"s\""), 0);
    std::vector<uint16_t> want = {VOCB_VERB,  VOCB_ARTICLE, VOCB_ADJ,     VOCB_NOUN,
                                  VOCB_NOUN | VOCB_PLURAL,  VOCB_PREP,    VOCB_NOUN | VOCB_ADJ,
                                  VOCB_SPECIAL, VOCB_SPECIAL, VOCB_NOUN | VOCB_PLURAL,
                                  VOCB_NOUN, // an abbreviation is no plural
                                  VOCB_NOUN, VOCB_SPECIAL};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(f.types[i], want[i]) << f.toks[i];

    // A word matching only plurals by abbreviation is unknown.
    f.answers({"look"});
    EXPECT_EQ(f.typed("take lanter"), 1);
    EXPECT_EQ(f.out(), "I don't know the word \"lanter\".\n\n>");
}

TEST(VocWtype, OopsCorrections)
{
    struct {
        std::string cmd;
        strs answers;
        int result;
        std::string toks;     // after a correction
        std::string newcmd;   // the new command, when not
    } cases[] = {
        {"take lmp", {"oops lamp"}, 0, "take|lamp", ""},
        {"take lmp", {"  OOPS   Lamp!"}, 0, "take|lamp", ""},
        {"take lmp", {"oops"}, 1, "", "oops"},
        {"take lmp", {"oopslamp"}, 1, "", "oopslamp"},
        {"take lmp", {"Go North"}, 1, "", "go north"},
        {"take lmp xyz", {"oops lamp", "oops key"}, 0, "take|lamp|key", ""},
        {"take lmp, then it", {"oops lamp"}, 0, "take|lamp|,|.|I", ""},
        {"take \"Hi There\" lmp", {"oops lamp"}, 0, "take|<Hi There>/10|lamp", ""},
        {"take mr. lmp", {"oops smith"}, 0, "take|mr.|smith", ""},
        {"take lmp", {"oops #"}, 0, "take", ""}, // no replacement word: the word goes
        {"lmp", {"oops #"}, 1, "", ""},          // the rebuilt line has no tokens: dropped
    };
    for (const auto &c : cases) {
        pfix f(pgame());
        f.answers(c.answers);
        EXPECT_EQ(f.typed(c.cmd), c.result) << c.cmd;
        if (c.result == 0) {
            EXPECT_EQ(join(f.tokens()), c.toks) << c.cmd;
            EXPECT_EQ(f.voc.voccxpending, 0);
        } else {
            EXPECT_EQ(std::string(f.cmd), c.newcmd) << c.cmd;
        }
        std::string out = f.out();
        EXPECT_NE(out.find("I don't know the word \"lmp\"."), std::string::npos) << out;
    }
    pfix f(pgame());
    f.answers({"oops lamp", "oops key"});
    f.typed("take lmp xyz");
    EXPECT_EQ(f.out(), "I don't know the word \"lmp\".\n\n>I don't know the word \"xyz\".\n\n>");
}

// No line after an unknown word: the end of the input ends the run as
// quitting does, and no empty command is left for the play loop.
TEST(VocWtype, EndOfInputAfterAnUnknownWordQuits)
{
    pfix f(pgame());
    int code = 0;
    try {
        f.typed("take lmp");
    } catch (const errframe &fr) {
        code = fr.errfcode;
    }
    EXPECT_EQ(code, ERR_QUIT);
    EXPECT_EQ(f.voc.voccxpending, 0);
    EXPECT_EQ(f.out(), "I don't know the word \"lmp\".\n\n>");
}

TEST(VocWtype, OopsRebuildIsBounded)
{
    pfix f(pgame());
    std::string cmd;
    while (cmd.size() + 5 < 120)
        cmd += "lamp ";
    cmd += "xyzzy";
    f.answers({"oops " + std::string(120, 'k')});
    int r = f.typed(cmd);
    // The rebuilt line is cut at the 200-byte buffer: the long word does not
    // fit and is dropped, and what is left types.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(f.tokens().size(), 23u);
}

TEST(VocRead, PromptFunctionOrBlankLineAndPrompt)
{
    pfix plain(pgame());
    plain.answers({"hello"});
    char line[VOC_CMDSIZE];
    plain.out();
    vocreadcmd(&plain.voc, line, sizeof line, VOCP_WHICH);
    EXPECT_STREQ(line, "hello");
    EXPECT_EQ(plain.out(), "\n>");

    pfix f(pgame(R"(
function prompt = 92
    args kind
    enter 0
    getlcl kind
    pushnum 2
    jne other
    say 'Which? '
    return
other:
    say 'Command? '
    return
end
)", "promptfn prompt\n"));
    f.answers({"one", "two"});
    vocreadcmd(&f.voc, line, sizeof line, VOCP_WHICH);
    EXPECT_STREQ(line, "one");
    vocreadcmd(&f.voc, line, sizeof line, VOCP_CMD);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(f.out(), "Which?Command?"); // no blank line and no ">" of our own
}

TEST(VocMsg, ExpansionIsBounded)
{
    vocmarg args[3] = {vocmarg("text"), vocmarg(42), vocmarg('%')};
    struct {
        const char *fmt;
        unsigned size;
        const char *want;
    } cases[] = {
        {"[%s]", 64, "[text]"},
        {"%s %d %c", 64, "text 42 \\%"},
        {"%s%s%s%s%s", 64, "text"},  // a number reads as no text; no fourth argument
        {"100%% %x %", 64, "100% %x %"},
        {"%n%p%ls", 64, "%n%p%ls"},
        {"%s and more", 6, "text "},
    };
    for (const auto &c : cases) {
        char out[64];
        unsigned n = vocmfmt(out, c.size, c.fmt, args, 3);
        EXPECT_STREQ(out, c.want) << c.fmt;
        EXPECT_EQ(n, std::strlen(c.want));
    }
}

const std::string hooks = R"(
; Rewords message 2, passes the others.
function perr = 91
    args num text
    chkargc 2
    enter 0
    getlcl num
    pushnum 2
    jne pass
    pushstr 'Eh? What is "%s"?'
    retval
pass:
    getlcl num
    pushnum 9
    jne nil
    pushstr '['
    getlcl text
    add
    retval
nil:
    pushnil
    retval
end
function perrnum = 93
    enter 0
    pushnum 7
    retval
end
function perrlong = 94
    enter 0
    pushstr ')" + std::string(150, 'x') + R"(%s'
    retval
end
function perrnone = 95
    enter 0
    return
end
function perrboom = 96
    enter 0
    pushnum 1
    pushnum 0
    div
    retval
end
)";

TEST(VocMsg, TheGamesHook)
{
    struct {
        const char *fn;
        const char *want;
        int err;
    } cases[] = {
        {"perr", "Eh?  What is \"lmp\"?|[I don't see any lamp here.|", 0},
        {"perrnum", "I don't know the word \"lmp\".|I don't see any lamp here.|", 0},
        {"perrlong", nullptr, 0},
        {"perrnone", "", 1004},
        {"perrboom", "", 1044},
    };
    for (const auto &c : cases) {
        pfix f(pgame(hooks, std::string("perrfn ") + c.fn + "\n"));
        f.out();
        std::string got;
        int err = 0;
        try {
            vocmsg(&f.voc, VOCM_UNKNOWN, "lmp");
            got += f.out() + "|";
            vocmsg(&f.voc, VOCM_NOSEE, "lamp");
            got += f.out() + "|";
            std::erase(got, '\n'); // long lines wrap
        } catch (const errframe &fr) {
            err = fr.errfcode;
        }
        EXPECT_EQ(err, c.err) << c.fn;
        if (c.want)
            EXPECT_EQ(got, c.want) << c.fn;
        else
            EXPECT_EQ(got, std::string(VOC_MSGFMTMAX, 'x') + "|" + std::string(VOC_MSGFMTMAX, 'x') + "|");
        // The interpreter is usable after whatever the hook did.
        runreset(&f.rc);
        runstkpushnum(&f.rc, 1);
        EXPECT_EQ(runstkpopnum(&f.rc), 1);
    }
}

TEST(VocMsg, ShownWhileOutputIsHidden)
{
    pfix f(pgame());
    fmthide(&f.fmt);
    fmtputs(&f.fmt, "hidden");
    vocmsg(&f.voc, VOCM_NOTHERE);
    EXPECT_EQ(f.out(), "I don't see that here.");
}

} // namespace
