// Object resolution: the game's tests, the question for an ambiguous phrase
// and every kind of answer, "all" and its exceptions, pronouns, numbers and
// strings, and errors raised by game code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/prp.h"
#include "pfix.h"

namespace {

using strs = std::vector<std::string>;

// Added to the usual game. pickVerb's dobjvalids leaves out brassKey and names ironKey twice, and
// oddVerb's usable test returns a number. verBoom has the fixed number 60 so that a test can pass
// it as the check property.
const std::string extra = R"(
property verBoom = 60
object lookVerb = 6
    dobjchoices = nil
end
object pickVerb = 7
    dobjchoices = [brassKey]
    dobjvalids = [lamp ironKey ironKey]
    method dobjusable
        args actor obj seq
        enter 0
        pushtrue
        retval
    end
end
object manyVerb = 8
    dobjchoices = [)" + [] {
    std::string s;
    // One object named 101 times must still end in "too many objects": repeated entries count
    // towards the limit.
    for (int i = 0; i < 101; ++i)
        s += "lamp ";
    return s;
}() + R"(]
end
object oddVerb = 9
    method dobjusable
        args actor obj seq
        enter 0
        pushnum 1
        retval
    end
end
object dial = 29 : thing
    seenby = nil
    far = true
end
object boomer = 32 : thing
    method verBoom
        args actor
        enter 0
        say 'partial'
        pushnum 1
        pushnum 0
        div
        retval
    end
end
)";

// The dial answers to '5' but has seenby = nil, so typing 5 must still become the number object.
// 'bomb' fits both boomer and lamp, a choice the check property has to settle.
const std::string words = "word adjective dial '5'\nword noun boomer 'bomb'\nword noun lamp 'bomb'\n";

// Another property numbered ahead of verDoTake would shift this value. The last test passes 36 to
// vocresolve directly, so both places must change together.
propid verDoTake(pfix &f)
{
    (void)f;
    return 36; // the first property the assembler numbers: verDoTake
}

// The question alone; the tests add "\n\n>" for the prompt after it.
const char *twokeys = "Which key do you mean, the iron key, or the brass key?";

TEST(VocResolve, TheQuestionAndItsAnswers)
{
    // Objects come in the order of the question, not of the answer: "brass key, iron key" gives
    // ironKey first. A bare "keys" still fits both, so the question is repeated and a second
    // answer is read.
    struct {
        strs answers;
        int result;
        const char *objs;  // the resolved objects, when 0
        const char *after; // printed after the question and its prompt
    } cases[] = {
        {{"brass"}, 0, "brassKey", ""},
        {{"the iron one"}, 0, "ironKey", ""},
        {{"brass key, iron key"}, 0, "ironKey brassKey", ""},
        {{"both"}, 0, "ironKey brassKey", ""},
        {{"all"}, 0, "ironKey brassKey", ""},
        {{"keys ones"}, 0, "ironKey brassKey", ""},
        {{"keys", "iron"}, 0, "ironKey", "Let's try it again:  Which key do you mean, the iron key, or the brass key?\n\n>"},
        {{"key", "iron."}, 0, "ironKey", "Let's try it again:  Which key do you mean, the iron key, or the brass key?\n\n>"},
        {{"statue"}, 1, nullptr, "I don't see that here."},
        {{""}, 1, nullptr, "Pardon?"},
        {{"get #"}, 1, nullptr, "I don't understand the punctuation \"#\"."},
    };
    for (const auto &c : cases) {
        pfix f(pgame(extra, "", words));
        f.answers(c.answers);
        int r = f.resolve("key", "takeVerb", verDoTake(f));
        EXPECT_EQ(r, c.result) << c.answers.size();
        if (r == 0) {
            EXPECT_EQ(f.showres(), c.objs);
        }
        std::string want = std::string(twokeys) + "\n\n>" + c.after;
        EXPECT_EQ(f.out(), want);
        EXPECT_EQ(f.voc.voccxpending, 0);
    }
}

// No answer to the question: the end of the input ends the run as quitting
// does, without the empty-command function.
TEST(VocResolve, EndOfInputAtTheQuestionQuits)
{
    // No answers are queued, so the first read meets the end of the input. The quit is a raised
    // error: resolve gives -2 and lasterr keeps the code.
    pfix f(pgame(extra, "", words));
    EXPECT_EQ(f.resolve("key", "takeVerb", verDoTake(f)), -2);
    EXPECT_EQ(f.lasterr.errfcode, ERR_QUIT);
    EXPECT_EQ(f.out(), std::string(twokeys) + "\n\n>");
    EXPECT_EQ(f.voc.voccxpending, 0);
}

TEST(VocResolve, AnswersThatAreCommands)
{
    // All four answers end the resolution with 1 and are copied to cmd. Only voccxpending
    // separates an answer that opens with no noun phrase (1) from one with words left after a
    // phrase (0).
    struct {
        const char *answer;
        const char *cmd;
        int pending;
    } cases[] = {
        {"go north", "go north", 1},     // no noun phrase: the next command
        {"Take the lamp", "Take the lamp", 1}, // copied as typed
        {"brass key north", "brass key north", 0},  // words after the phrase
        {"brass key, go", "brass key, go", 0},
    };
    for (const auto &c : cases) {
        pfix f(pgame(extra, "", words));
        f.answers({c.answer});
        EXPECT_EQ(f.resolve("key", "takeVerb", verDoTake(f)), 1) << c.answer;
        EXPECT_STREQ(f.cmd, c.cmd);
        EXPECT_EQ(f.voc.voccxpending, c.pending) << c.answer;
        EXPECT_TRUE(npisend(f.res[0]));
    }
}

TEST(VocResolve, PhrasesWithoutAQuestion)
{
    // No answers are queued, so a row that asked a question would run out of input and give -2.
    // For pickVerb, dobjvalids narrows "key" to one ironKey although it is listed twice, while
    // "lamp, lamp" keeps both entries the player named. In "all but keys, statue" the comma
    // continues the exceptions, so only the lamp remains.
    struct {
        const char *in;
        const char *verb;
        int result;
        const char *objs;
        const char *out;
    } cases[] = {
        {"keys", "takeVerb", 0, "ironKey brassKey", ""},        // a plural takes every verified object
        {"statue", "takeVerb", 0, "statue", ""},                // the usable object, though its check refuses
        {"brass key", "takeVerb", 0, "brassKey", ""},
        {"lamp, lamp", "takeVerb", 0, "lamp lamp", ""},
        {"key", "pickVerb", 0, "ironKey", ""},                  // narrowed by the valid objects
        {"lamp", "pickVerb", 0, "lamp", ""},
        {"brass key", "pickVerb", 1, nullptr, "I don't see any brass key here."},
        {"all", "takeVerb", 0, "brassKey ironKey lamp statue", ""},
        {"all but the lamp", "takeVerb", 0, "brassKey ironKey statue", ""},
        {"all but keys, statue", "takeVerb", 0, "lamp", ""},
        {"all but everything", "takeVerb", 1, nullptr, "I don't see what you're referring to."},
        {"all", "lookVerb", 1, nullptr, "I don't see what you're referring to."},
        {"all", "manyVerb", 1, nullptr, "You're referring to too many objects."},
        {"red book", "takeVerb", 1, nullptr, "That is out of reach.\n"},  // visible but not usable
        {"5", "takeVerb", 0, "numObj", ""},                     // names nothing usable or visible: a number
        {"7", "takeVerb", 0, "numObj", ""},
        {"\"Hello, World\"", "takeVerb", 0, "strObj", ""},
        {"her", "takeVerb", 1, nullptr, "I don't know what you're referring to with 'her'."},
        {"it", "takeVerb", 1, nullptr, "I don't know what you're referring to with 'it'."},
        {"them", "takeVerb", 1, nullptr, "I don't know what you're referring to with 'them'."},
    };
    for (const auto &c : cases) {
        pfix f(pgame(extra, "", words));
        EXPECT_EQ(f.resolve(c.in, c.verb, verDoTake(f)), c.result) << c.in;
        if (c.result == 0) {
            EXPECT_EQ(f.showres(), c.objs) << c.in;
        }
        EXPECT_EQ(f.out(), c.out) << c.in;
    }
    // The rows above show which object stands for a number or string; here its stored value is
    // read back.
    pfix f(pgame(extra, "", words));
    ASSERT_EQ(f.resolve("5", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.value("numObj"), "5");
    // Too large for a signed 32-bit integer, so the value stops at 2147483647 instead of wrapping.
    ASSERT_EQ(f.resolve("99999999999", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.value("numObj"), "2147483647");
    // The capitals survive although lex lower-cases ordinary words.
    ASSERT_EQ(f.resolve("\"Hello, World\"", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.value("strObj"), "'Hello, World'");
}

TEST(VocResolve, UnreachableObjectsSpeak)
{
    // The books are visible though not usable, so the question is still asked and the refusal
    // follows the answer. With "both", each refusal is headed by the object's name.
    struct {
        strs answers;
        const char *out;
    } cases[] = {
        {{"red"}, "That is out of reach.\n"},
        {{"both"}, "blue book:  That is out of reach.\nred book:  That is out of reach.\n"},
    };
    for (const auto &c : cases) {
        pfix f(pgame(extra, "", words));
        f.answers(c.answers);
        EXPECT_EQ(f.resolve("book", "takeVerb", verDoTake(f)), 1);
        EXPECT_EQ(f.out(), std::string("Which book do you mean, the blue book, or the red book?\n\n>") + c.out);
    }
}

TEST(VocResolve, Pronouns)
{
    // A game's own special words replace the built-in table, so 'it' has to be listed beside
    // 'herself'. The message quotes the game's word, not the built-in 'her'.
    pfix f(pgame(extra, "", words, "section SPECWORD\nspecial 'R' 'herself'\nspecial 'I' 'it'\n"));
    f.voc.voccxpit = f.n("lamp");
    EXPECT_EQ(f.resolve("it", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.showres(), "lamp");
    f.voc.voccxpit = f.n("redBook"); // the verb cannot use it
    EXPECT_EQ(f.resolve("it", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), "I don't know what you're referring to with 'it'.");
    EXPECT_EQ(f.resolve("herself", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), "I don't know what you're referring to with 'herself'.");
}

TEST(VocResolve, Them)
{
    pfix f(pgame(extra, "", words));

    // The red book is out of reach and drops out without a message, leaving the lamp and the iron
    // key in their stored order.
    f.voc.voccxpthcnt = 3;
    f.voc.voccxpthem[0] = f.n("redBook");
    f.voc.voccxpthem[1] = f.n("lamp");
    f.voc.voccxpthem[2] = f.n("ironKey");
    EXPECT_EQ(f.resolve("them", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.showres(), "lamp ironKey");
    // Only the red book is left. A list that loses every entry gives a message without the
    // pronoun, unlike an empty list, which ends in "with 'them'".
    f.voc.voccxpthcnt = 1;
    EXPECT_EQ(f.resolve("them", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), "I don't know what you're referring to.");
}

TEST(VocResolve, ErrorsOfGameCode)
{
    // 'bomb' fits two objects, so the check runs to choose between them. Property 60 is verBoom,
    // which says 'partial' and then divides 1 by 0, raising 1044.
    pfix f(pgame(extra, "", words));
    // A silent check that raises: the error reaches the caller, the list is
    // empty and output is visible again.
    EXPECT_EQ(f.resolve("bomb", "takeVerb", 60), -2);
    EXPECT_EQ(f.lasterr.errfcode, 1044);
    EXPECT_TRUE(npisend(f.res[0]));
    EXPECT_TRUE(f.fmt.fmtcxvisible);
    fmtputs(&f.fmt, "shown");
    // The exact match also shows that 'partial' was not printed.
    EXPECT_EQ(f.out(), "shown");
    // A usable test that is neither true nor nil.
    EXPECT_EQ(f.resolve("lamp", "oddVerb", verDoTake(f)), -2);
    EXPECT_EQ(f.lasterr.errfcode, 1005);
    // Resolution works as before.
    EXPECT_EQ(f.resolve("lamp", "takeVerb", verDoTake(f)), 0);
    EXPECT_EQ(f.showres(), "lamp");
}

TEST(VocResolve, GameWithoutTheRequiredObjects)
{
    // Thirteen spaces blank out the thirteen characters that name the string object. The second
    // pgame call needs the same arguments, or the position would belong to another text; if the
    // words were not found, replace would throw.
    pfix f(pgame(extra, "", words, "").replace(pgame(extra, "", words).find("strobj strObj"), 13, "             "));
    ASSERT_EQ(f.voc.voccxstrobj, MCMON_NONE);
    EXPECT_EQ(f.resolve("\"hi\"", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), "I don't see any hi here.");
    f.voc.voccxnumobj = MCMON_NONE;
    EXPECT_EQ(f.resolve("7", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), "I don't see any 7 here.");
    // With no empty-command function an empty answer still ends with 1, but nothing follows the
    // prompt.
    f.voc.voccxemptyfn = MCMON_NONE;
    f.answers({""});
    EXPECT_EQ(f.resolve("key", "takeVerb", verDoTake(f)), 1);
    EXPECT_EQ(f.out(), std::string(twokeys) + "\n\n>");
    // Without a verb nothing restricts the objects; "all" stands for nothing.
    ASSERT_GE(f.phrases("lamp"), 1);
    EXPECT_EQ(vocresolve(&f.voc, f.res, f.np, PRP_DOBJCHOICES, PRP_DOBJUSABLE, 36, MCMON_NONE, MCMON_NONE,
                         MCMON_NONE, MCMON_NONE, f.cmd),
              0);
    EXPECT_EQ(f.showres(), "lamp");
    ASSERT_GE(f.phrases("all"), 1);
    EXPECT_EQ(vocresolve(&f.voc, f.res, f.np, PRP_DOBJCHOICES, PRP_DOBJUSABLE, 36, MCMON_NONE, MCMON_NONE,
                         MCMON_NONE, MCMON_NONE, f.cmd),
              1);
    EXPECT_EQ(f.out(), "I don't see what you're referring to.");
}

} // namespace
