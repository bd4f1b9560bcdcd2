// Command dispatch, the object loop, the pronouns, the default objects and
// the questions for missing objects, played on a loaded game: what the
// player sees, what is left in the lists and the parser context, what the
// undo log brings back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdfix.h"
#include "exec/cmd.h"
#include "format/prp.h"
#include "object/obj.h"
#include "object/undo.h"

namespace {

// Checks and actions are mostly property values: true passes a check
// silently, a self-printing string prints (so a check fails, an action
// speaks). The player's actor refuses the verb forbid.
const char *const game = R"(
property verDoTake, doTake, verDoRub, doRub, verDoDig, doDig, verDoWear, doWear, verIoPut, ioPut
property verDoHang, verIoHang, ioHang, verDoCut, doCut, verIoCut, ioCut, verDoRead, doRead
property verDoLoop, doLoop, verDoTie, doTie, verDoPress, doPress, pressed, rung
section OBJ
function pardon = 90
    chkargc 0
    enter 0
    say 'Pardon?'
    return
end
function tick = 91
    chkargc 1
    enter 0
    say '[tick]'
    return
end
function ring = 92
    chkargc 1
    enter 0
    pushtrue
    pushobj button
    setp rung
    discard
    say 'Ring!'
    return
end

object thing = 10
    seenby = true
end
object me = 11 : thing
    showname = "yourself"
    method verballowed
        args v
        chkargc 1
        enter 0
        getlcl v
        pushobj forbidVerb
        ne
        retval
    end
end
object strObj = 12 : thing
end
object numObj = 13 : thing
end

object lamp = 20 : thing
    showname = "lamp"
    showdefname = "the lamp"
    verDoTake = true
    doTake = "Taken."
    verDoRub = true
    doRub = "Rubbed."
    verDoLoop = true
    method doLoop
        args actor
        enter 0
        askdirect
    end
end
object key = 21 : thing
    showname = "key"
    showdefname = "the key"
    verDoTake = true
    doTake = "Taken."
end
object stone = 22 : thing
    showname = "stone"
    showdefname = "the stone"
    verDoTake = true
    method doTake
        args actor
        enter 0
        say 'Too heavy.'
        cancelcmd
    end
end
object bob = 23 : thing
    showname = "Bob"
    showdefname = "Bob"
    masculine = true
    verDoTake = true
    doTake = "Taken."
end
object alice = 24 : thing
    showname = "Alice"
    showdefname = "Alice"
    feminine = true
    verDoTake = true
    doTake = "Taken."
end
object shovel = 25 : thing
    showdefname = "the shovel"
    verDoDig = true
    doDig = "Dug."
end
object hat = 26 : thing
    showname = "hat"
    showdefname = "the hat"
    verDoWear = true
    doWear = "Worn."
end
object coat = 27 : thing
    showname = "coat"
    showdefname = "the coat"
    verDoWear = true
    doWear = "Worn."
    verDoHang = true
end
object scarf = 28 : thing
    showdefname = "the scarf"
    verDoWear = "It is too thin."
end
object box = 29 : thing
    showname = "box"
    showdefname = "the box"
    verIoPut = true
    ioPut = "Put."
end
object bag = 30 : thing
    showname = "bag"
    showdefname = "the bag"
    verIoPut = true
    ioPut = "Put."
end
object hook = 31 : thing
    showdefname = "the hook"
    verIoHang = true
    ioHang = "Hung."
end
object peg = 32 : thing
    showdefname = "the peg"
    verIoHang = true
    ioHang = "Hung."
end
object knife = 33 : thing
    showdefname = "the knife"
    verIoCut = true
    ioCut = "Cut."
end
object rope = 34 : thing
    showdefname = "the rope"
    verDoCut = true
    method doCut
        args actor
        enter 0
        askindirect withPrep
    end
    verDoTie = true
    method doTie
        args actor
        enter 0
        askindirect none
    end
end
object redBook = 35 : thing
    showdefname = "the red book"
    verDoTake = true
    verDoRead = true
    doRead = "Read."
end
object blueBook = 36 : thing
    showdefname = "the blue book"
end
object button = 37 : thing
    showdefname = "the button"
    verDoPress = true
    method doPress
        args actor
        enter 0
        pushnum 7
        pushobj button
        setp pressed
        discard
        say 'Click.'
        return
    end
end

object inPrep = 40
    showname = "in"
end
object onPrep = 41
    showname = "on"
end
object withPrep = 42
    showname = "with"
end

object verb = 49
    dobjusable = true
    iobjusable = true
end
object takeVerb = 50 : verb
    showname = "take"
    dobjchoices = [lamp key]
    verbforms = tpl
        form chkdo verDoTake actdo doTake
    end
end
object rubVerb = 51 : verb
    dobjchoices = [lamp]
    verbforms = tpl
        form chkdo verDoRub actdo doRub
    end
end
object digVerb = 52 : verb
    showname = "dig"
    dobjchoices = [lamp shovel]
    verbforms = tpl
        form chkdo verDoDig actdo doDig
    end
end
object wearVerb = 53 : verb
    showname = "wear"
    dobjchoices = [hat scarf coat]
    verbforms = tpl
        form chkdo verDoWear actdo doWear
    end
end
object putVerb = 54 : verb
    showname = "put"
    prepchoice = inPrep
    iobjchoices = [lamp box]
    verbforms = tpl
        form prep inPrep chkdo verDoTake chkio verIoPut actio ioPut
    end
end
object hangVerb = 55 : verb
    showname = "hang"
    prepchoice = onPrep
    iobjchoices = [hook peg]
    verbforms = tpl
        form prep onPrep chkdo verDoHang chkio verIoHang actio ioHang
    end
end
object dropVerb = 56 : verb
    showname = "drop"
    verbforms = tpl
        form prep inPrep chkdo verDoTake chkio verIoPut actio ioPut
    end
end
object cutVerb = 57 : verb
    showname = "cut"
    verbforms = tpl
        form chkdo verDoCut actdo doCut
        form prep withPrep chkdo verDoCut chkio verIoCut actio ioCut
    end
end
object tieVerb = 58 : verb
    showname = "tie"
    verbforms = tpl
        form chkdo verDoTie actdo doTie
    end
end
object forbidVerb = 59 : verb
    action = "Forbidden ran."
end
object bareVerb = 60 : verb
end
object readVerb = 61 : verb
    showname = "read"
    dobjchoices = [redBook]
    method action
        args actor
        enter 0
        askdirect
    end
    verbforms = tpl
        form chkdo verDoRead actdo doRead
    end
end
object loopVerb = 62 : verb
    showname = "loop"
    dobjchoices = [lamp]
    verbforms = tpl
        form chkdo verDoLoop actdo doLoop
    end
end
object pressVerb = 63 : verb
    verbforms = tpl
        form chkdo verDoPress actdo doPress
    end
end
object againVerb = 64 : verb
end
object lookVerb = 65 : verb
    action = "You look around."
end

section REQ
player me
strobj strObj
numobj numObj
emptyfn pardon
againverb againVerb

section VOC
word verb takeVerb 'take'
word verb rubVerb 'rub'
word verb digVerb 'dig'
word verb wearVerb 'wear'
word verb putVerb 'put'
word verb hangVerb 'hang'
word verb dropVerb 'drop'
word verb cutVerb 'cut'
word verb tieVerb 'tie'
word verb forbidVerb 'forbid'
word verb bareVerb 'bare'
word verb readVerb 'read'
word verb loopVerb 'loop'
word verb pressVerb 'press'
word verb againVerb 'again'
word verb lookVerb 'look'
word verb lookVerb 'look' 'around'
word noun lamp 'lamp'
word noun key 'key'
word noun stone 'stone'
word noun bob 'bob'
word noun alice 'alice'
word noun shovel 'shovel'
word noun hat 'hat'
word noun hat 'h'
word noun coat 'coat'
word noun scarf 'scarf'
word noun box 'box'
word noun bag 'bag'
word noun hook 'hook'
word noun peg 'peg'
word noun knife 'knife'
word noun rope 'rope'
word noun redBook 'book'
word adjective redBook 'red'
word noun blueBook 'book'
word adjective blueBook 'blue'
word noun button 'button'
word preposition inPrep 'in'
word preposition onPrep 'on'
word preposition withPrep 'with'
word article takeVerb 'the'

section $EOF
)";

struct cmdrun : ::testing::Test {
    cmdfix f{game};
};

// One command and what the player sees of it (the prompt of a question
// included), with the player's answers and cmdrun's result.
struct seen {
    std::string verb, dobjs, prep, iobjs;
    std::vector<std::string> answers;
    int result;
    std::string out;
};

void PrintTo(const seen &s, std::ostream *os)
{
    *os << s.verb << " " << s.dobjs << " " << s.prep << " " << s.iobjs;
}

struct cmdseen : cmdrun, ::testing::WithParamInterface<seen> {};

TEST_P(cmdseen, Output)
{
    const seen &s = GetParam();
    f.daemon("tick");
    f.answers(s.answers);
    EXPECT_EQ(f.run(s.verb, s.dobjs, s.prep, s.iobjs), s.result) << "error " << f.lasterr.errfcode;
    EXPECT_EQ(f.out(), s.out);
    EXPECT_EQ(f.voc.voccxpending, 0);
}

// Every turn end shows "[tick]" (a daemon).
INSTANTIATE_TEST_SUITE_P(
    Dispatch, cmdseen,
    ::testing::Values(
        seen{"take", "lamp", "", "", {}, 0, "Taken.[tick]\n"},
        seen{"look", "", "", "", {}, 0, "You look around.[tick]\n"},
        seen{"look around", "", "", "", {}, 0, "You look around.[tick]\n"},
        // Not a verb, or a verb with neither a form nor an action.
        seen{"lamp", "", "", "", {}, 1, "I don't understand that sentence."},
        seen{"look about", "", "", "", {}, 1, "I don't understand that sentence."},
        seen{"bare", "", "", "", {}, 1, "internal error:  verb has no action, doAction, or ioAction"},
        // The repeat verb has neither and still runs.
        seen{"again", "", "", "", {}, 0, "There's no command to repeat.\n"},
        // Refused by the player's actor: nothing shown, no turn end.
        seen{"forbid", "", "", "", {}, 0, ""},
        seen{"forbid", "lamp", "", "", {}, 0, ""},
        // Names before each object's results; the word for all names even one.
        seen{"take", "lamp, key", "", "", {}, 0, "lamp:  Taken.\nkey:  Taken.[tick]\n"},
        seen{"rub", "all", "", "", {}, 0, "lamp:  Rubbed.[tick]\n"},
        seen{"rub", "lamp", "", "", {}, 0, "Rubbed.[tick]\n"},
        seen{"take", "all", "", "", {}, 0, "lamp:  Taken.\nkey:  Taken.[tick]\n"},
        // 1014 in the second of three: the third is not run, no turn end.
        seen{"take", "lamp, stone, key", "", "", {}, 0, "lamp:  Taken.\nstone:  Too heavy."},
        // No form for the command's preposition; two indirect objects,
        // refused before the direct phrase (which would ask which book) is resolved.
        seen{"take", "lamp", "inPrep", "box", {}, 1, "I don't recognize that sentence."},
        seen{"put", "book", "inPrep", "box, bag", {}, 1, "You can't use multiple indirect objects."},
        seen{"put", "key", "inPrep", "box", {}, 0, "Put.[tick]\n"},
        seen{"put", "book", "inPrep", "box", {"red"}, 0,
             "Which book do you mean, the blue book, or the red book?\n\n>Put.[tick]\n"},
        // Default objects: one candidate passes its check silently.
        seen{"dig", "", "", "", {}, 0, "(the shovel)\nDug.[tick]\n"},
        seen{"put", "key", "", "", {}, 0, "(in the box)\nPut.[tick]\n"},
        // No default preposition.
        seen{"drop", "key", "", "", {}, 1, "I don't recognize that sentence."},
        // Two candidates: the question, then the answer runs the command;
        // the scarf's check printed while hidden and does not pass.
        seen{"wear", "", "", "", {"hat"}, 0, "What do you want to wear?\n\n>Worn.[tick]\n"},
        seen{"wear", "", "", "", {"coat."}, 0, "What do you want to wear?\n\n>Worn.[tick]\n"},
        seen{"wear", "", "", "", {"hat, coat"}, 0, "What do you want to wear?\n\n>hat:  Worn.\ncoat:  Worn.[tick]\n"},
        seen{"hang", "coat", "", "", {"peg"}, 0, "What do you want to hang it on?\n\n>Hung.[tick]\n"},
        // The action asks for an indirect object with its preposition.
        seen{"cut", "rope", "", "", {"knife"}, 0, "What do you want to cut it with?\n\n>Cut.[tick]\n"},
        // An action asks for a direct object; the one candidate is adopted.
        seen{"read", "", "", "", {}, 0, "(the red book)\nRead.[tick]\n"},
        // An empty answer runs the empty-command function and drops the command.
        seen{"wear", "", "", "", {""}, 1, "What do you want to wear?\n\n>Pardon?"}));

TEST_F(cmdrun, TheQuestionForAnIndirectObjectWithoutPrepositionSaysTo)
{
    f.answers({""});
    EXPECT_EQ(f.run("tie", "rope"), 1);
    EXPECT_EQ(f.out(), "What do you want to tie it to?\n\n>Pardon?");
}

// An answer that is not a list of objects, or has words after it, is the
// next command: it goes to the command buffer and the play loop runs it.
TEST_F(cmdrun, AnAnswerThatIsACommandIsPending)
{
    for (const char *answer : {"take lamp", "in", "hat take", "hat lamp"}) {
        SCOPED_TRACE(answer);
        f.voc.voccxpending = 0;
        f.answers({answer});
        EXPECT_EQ(f.run("wear"), 1);
        EXPECT_EQ(f.out(), "What do you want to wear?\n\n>");
        EXPECT_EQ(f.voc.voccxpending, 1);
        EXPECT_STREQ(f.cmdbuf, answer);
    }
}

// The end of the input at a question ends the run as quitting does, also
// where the game keeps asking for the object it was given.
TEST_F(cmdrun, EndOfInputAtAQuestionQuits)
{
    EXPECT_EQ(f.run("wear"), -ERR_QUIT);
    EXPECT_EQ(f.out(), "What do you want to wear?\n\n>");
    EXPECT_EQ(f.run("loop"), -ERR_QUIT);
    EXPECT_EQ(f.out(), "(the lamp)\n(the lamp)\nWhat do you want to loop?\n\n>");
}

// The answered objects stay in the parser's list, their words in the
// answer's own buffers.
TEST_F(cmdrun, AnswersAndDefaultsAreWrittenIntoTheParsersLists)
{
    f.answers({"hat, coat"});
    EXPECT_EQ(f.run("wear"), 0);
    EXPECT_EQ(f.names(f.d.list), "hat coat");
    EXPECT_STREQ(f.d.list[0].npfirst, "hat");
    f.out();

    EXPECT_EQ(f.run("put", "key"), 0);
    EXPECT_EQ(f.names(f.i.list), "box");
    EXPECT_EQ(f.i.list[0].npfirst, nullptr);
    EXPECT_EQ(f.i.list[0].npflags, 0);
    EXPECT_TRUE(npisend(f.i.list[1]));
}

// The player's actor, not the command's, consents to the verb (bob would
// refuse every verb: he has no verballowed).
TEST_F(cmdrun, ThePlayersActorConsents)
{
    EXPECT_EQ(f.run("take", "lamp", "", "", "bob"), 0);
    EXPECT_EQ(f.out(), "Taken.\n");
    EXPECT_EQ(f.voc.voccxagact, f.n("bob"));
}

// An answer can have as many words as a command line: every one of them
// gets its word type.
TEST_F(cmdrun, AnAnswerOfAFullLineOfWords)
{
    std::string answer = "h";
    while (answer.size() + 2 < VOC_CMDSIZE)
        answer += ",h";
    ASSERT_EQ(answer.size(), VOC_CMDSIZE - 1);
    f.answers({answer});
    EXPECT_EQ(f.run("wear"), 0);
    std::string out = f.out();
    size_t worn = 0;
    for (size_t at = out.find("Worn."); at != std::string::npos; at = out.find("Worn.", at + 1))
        ++worn;
    EXPECT_EQ(worn, VOC_CMDSIZE / 2);
}

// The candidates are walked with the list kept on the stack; what each
// check returns is dropped at once, so that a list longer than the stack
// is deep still finds its one passing object.
TEST(cmdrunlong, ALongCandidateListIsWalked)
{
    std::string src = game;
    std::string choices;
    for (int k = 0; k < 250; ++k)
        choices += "scarf ";
    src.replace(src.find("section REQ"), 0,
                "object sortVerb = 66 : verb\n    dobjchoices = [" + choices +
                    "hat]\n    verbforms = tpl\n        form chkdo verDoWear actdo doWear\n    end\nend\n");
    src.replace(src.find("section $EOF"), 0, "word verb sortVerb 'sort'\n");
    cmdfix f(src);
    EXPECT_EQ(f.run("sort"), 0) << "error " << f.lasterr.errfcode;
    EXPECT_EQ(f.out(), "(the hat)\nWorn.\n");
}

struct pron {
    std::string dobjs;
    std::string it, him, her, them; // "-" for none
};

std::string pname(cmdfix &f, mcmon o)
{
    return o == MCMON_NONE ? "-" : f.objname(o);
}

// The pronouns after each command of a sequence: one object sets "it" (and
// "him" or "her" when it says so) and empties "them"; several set "them" and
// clear "it", leaving "him" and "her".
TEST_F(cmdrun, Pronouns)
{
    const pron steps[] = {
        {"lamp", "lamp", "-", "-", ""},
        {"bob", "bob", "bob", "-", ""},
        {"lamp, key", "-", "bob", "-", "lamp key"},
        {"alice", "alice", "bob", "alice", ""},
        {"key, bob, alice", "-", "bob", "alice", "key bob alice"},
        {"it", "-", "bob", "alice", "key bob alice"}, // "it" stands for nothing: nothing changes
        {"them", "-", "bob", "alice", "key bob alice"},
        {"him", "bob", "bob", "alice", ""},
        {"key", "key", "bob", "alice", ""},
    };
    for (const pron &p : steps) {
        SCOPED_TRACE(p.dobjs);
        f.run("take", p.dobjs);
        f.out();
        EXPECT_EQ(pname(f, f.voc.voccxpit), p.it);
        EXPECT_EQ(pname(f, f.voc.voccxphim), p.him);
        EXPECT_EQ(pname(f, f.voc.voccxpher), p.her);
        std::string them;
        for (int k = 0; k < f.voc.voccxpthcnt; ++k)
            them += (them.empty() ? "" : " ") + f.objname(f.voc.voccxpthem[k]);
        EXPECT_EQ(them, p.them);
    }
}

// Only the direct objects set the pronouns.
TEST_F(cmdrun, TheIndirectObjectSetsNoPronoun)
{
    EXPECT_EQ(f.run("put", "key", "inPrep", "box"), 0);
    EXPECT_EQ(f.objname(f.voc.voccxpit), "key");
}

// 1016 leaves its preposition for the question and for the retry, which
// runs the form of that preposition.
TEST_F(cmdrun, TheAskedPrepositionChoosesTheForm)
{
    f.answers({"knife"});
    EXPECT_EQ(f.run("cut", "rope"), 0);
    EXPECT_EQ(f.out(), "What do you want to cut it with?\n\n>Cut.\n");
    EXPECT_EQ(f.names(f.i.list), "knife");
    // The saved command is the one that ran.
    EXPECT_EQ(f.voc.voccxagprep, f.n("withPrep"));
    EXPECT_EQ(f.voc.voccxagiobj, f.n("knife"));
}

// Every command begins an undo step, a refused one too; what the command
// and its turn end changed (a property, a fuse that fired) comes back
// through the log.
TEST_F(cmdrun, UndoBringsBackTheCommandAndItsTurnEnd)
{
    EXPECT_FALSE(undohassave(f.undo.get()));
    EXPECT_EQ(f.run("forbid"), 0);
    EXPECT_TRUE(undohassave(f.undo.get()));

    f.fuse("ring", 0);
    mcmon button = f.n("button");
    propid pressed = 0, rung = 0;
    EXPECT_EQ(f.run("press", "button"), 0);
    EXPECT_EQ(f.out(), "Click.Ring!\n");
    EXPECT_EQ(tmrfind(&f.voc, f.voc.voccxftab, f.n("ring"), 0, nullptr), nullptr);
    // The properties the game set: a number (pressed) and true (rung).
    for (propid p = PRP_LASTFIXED + 1; p < 200; ++p) {
        uint8_t type = 0;
        if (objownprop(f.c.get(), button, p, &type) && type == DT_NUMBER)
            pressed = p;
        if (objownprop(f.c.get(), button, p, &type) && type == DT_TRUE)
            rung = p;
    }
    ASSERT_NE(pressed, 0);
    ASSERT_NE(rung, 0);

    undotosave(f.undo.get());
    EXPECT_EQ(objownprop(f.c.get(), button, pressed), 0);
    EXPECT_EQ(objownprop(f.c.get(), button, rung), 0);
    const tmrslot *s = tmrfind(&f.voc, f.voc.voccxftab, f.n("ring"), 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tmrturns, 0);
    // The refused command's step is still there, and only it.
    undotosave(f.undo.get());
    EXPECT_FALSE(undohassave(f.undo.get()));
}

} // namespace
