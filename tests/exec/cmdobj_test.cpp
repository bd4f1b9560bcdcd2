// Command execution for one object: the order of the hooks, fallbacks,
// checks and actions and their arguments, checks that fail by printing, the
// control codes, the turn end, the repeat verb and its saved command, the
// verb templates and the message for a verb that does not apply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/cmd.h"
#include "parser/vocmsg.h"
#include "format/le.h"
#include "format/prp.h"
#include "object/obj.h"
#include "tmrfix.h"

namespace {

// The game's methods note their names and arguments in log.text; the notes
// are kept apart from what they print, since printing is what makes a check
// fail. An argument is noted by its object's tg, as nil, or as 1.
std::string note(const std::string &name, int nargs)
{
    // The generated code keeps one growing string on the stack: each piece is pushed and joined by
    // an add. For name verDo2 and two arguments the game builds "verDo2(", the first tag, ",", the
    // second tag and ") ", which gives a note such as "verDo2(me,box) ".
    std::string s = "    pushstr '" + name + "('\n";
    for (int i = 1; i <= nargs; ++i) {
        // The comma goes before every argument but the first, so a method with one argument notes
        // "verDo(me) " without a stray separator.
        if (i > 1)
            s += "    pushstr ','\n    add\n";
        // Arguments are read at negative local numbers, -1 being the first. Each goes through
        // tagstr, which turns nil, the number 1 or an object into the text that the add needs.
        s += "    getlcl -" + std::to_string(i) + "\n    call 1 tagstr\n    add\n";
    }
    // The space after the bracket parts one note from the next, so every expected trace ends in a
    // space too. What note returns is discarded to leave the stack as it was before extra runs.
    return s + "    pushstr ') '\n    add\n    call 1 note\n    discard\n";
}

// A method (or, with fn set, a function) that notes itself, then runs extra.
std::string traced(const std::string &prop, int nargs, const std::string &extra = "", bool fn = false)
{
    // A function head carries its own number, as in "function daemon = 13", while a method head is
    // only the property name inside an object.
    std::string head = fn ? "function " + prop : "    method " + prop;
    // Cuts "daemon = 13" down to "daemon" for the note. A method name has no space, so find gives
    // npos and substr keeps the whole name.
    std::string name = prop.substr(0, prop.find(' '));
    // The note comes before extra, so a method whose extra cancels the command or raises an error
    // still appears in the trace. The chkargc line ties the method to the argument count that the
    // trace shows.
    return head + "\n    chkargc " + std::to_string(nargs) + "\n    enter 0\n" + note(name, nargs) + extra +
           "    return\n" + (fn ? "end\n" : "    end\n");
}

// A usability method: notes itself and returns the object's ok.
std::string usable(const std::string &prop)
{
    // Argument 2 is the object being asked about, as in "dobjusable(me,lamp,1)". Its ok is
    // returned unconverted, so a test can make the method answer true, nil or even a number by
    // changing that one property.
    return "    method " + prop + "\n    chkargc 3\n    enter 0\n" + note(prop, 3) +
           "    getlcl -2\n    getp 0 ok\n    retval\n    end\n";
}

// These count up from 20 and must equal the object numbers written in game(): ROOM is 21, TAKE
// (takeVerb) is 23, LOG is 40 and LOST is 53. A name added in the middle shifts all later ones and
// breaks the match; a new object belongs at the end.
enum : mcmon {
    ME = 20, ROOM, GHOST, TAKE, IN, THING, LAMP, BOX, BASE, HEIR, ROCK, NOISY, QUIET, STOPPER, QUITTER, ASKER,
    ASKIO, BROKEN, SHELF, LOUDBOX, LOG, GRUMP, AGAIN, CHATTY, HALL, TALKER, FORMS, ON, NUMFORMS, SHORTFORMS,
    PEBBLE, HOLDER, CRATE, LOST,
};

// Builds the source of the test game from fixed text and generated methods. Which object defines a
// method itself and which inherits it matters: heir takes both check and action from base and so
// gets the fallback, while lamp has its own and gets none.
std::string game()
{
    // The properties get fixed numbers here because the C++ side names them by number in the P_
    // constants. The functions are numbered as well, since the fixture refers to 12, 13 and 14
    // directly.
    std::string g = R"(
property tg = 60, text = 61, ok = 62, verDo = 63, doIt = 64, verDo2 = 65, verIo = 66, ioIt = 67
section OBJ
function tagstr = 10
    args v
    chkargc 1
    enter 0
    getlcl v
    pushnil
    jne notnil
    pushstr 'nil'
    retval
notnil:
    getlcl v
    pushnum 1
    jne isobj
    pushstr '1'
    retval
isobj:
    getlcl v
    getp 0 tg
    retval
end
function note = 11
    args s
    chkargc 1
    enter 0
    pushobj log
    getp 0 text
    getlcl s
    add
    pushobj log
    setp text
    discard
    return
end
; The message hook shows the number before the text, which it leaves as it is.
function msghook = 12
    args n, t
    chkargc 2
    enter 0
    say '<'
    getlcl n
    builtin 1 say
    say '>'
    pushnil
    retval
end
)";
    // The two timer functions take one argument and only note themselves, so "daemon(1) fuse(1) "
    // in a trace is the sign that the turn end ran.
    g += traced("daemon = 13", 1, "", true) + traced("fuse = 14", 1, "", true);
    // thing holds both fallbacks, so every object derived from it can show whether a fallback was
    // called. me, room, ghost and the verbs do not derive from it.
    g += R"(
object log = 40
    text = ''
end
object thing = 25
    tg = 'thing'
)" + traced("dobjfallback", 4) +
         traced("iobjfallback", 4) + R"(end
object me = 20
    tg = 'me'
    place = room
)" + traced("actorhook", 4) +
         R"(end
object room = 21
    tg = 'room'
)" + traced("placehook", 5) +
         R"(end
object ghost = 22
    tg = 'ghost'
    place = nil
)" + traced("actorhook", 4) +
         R"(end
object lost = 53
    tg = 'lost'
    place = raw 2 ffff
)" + traced("actorhook", 4) +
         R"(end
object grump = 41
    tg = 'grump'
    place = room
)" + traced("actorhook", 4, "    cancelcmd\n") +
         R"(end
object chatty = 43
    tg = 'chatty'
    place = hall
)" + traced("actorhook", 4, "    say 'h'\n") +
         R"(end
object hall = 44
    tg = 'hall'
)" + traced("placehook", 5, "    say 'p'\n") +
         R"(end
object takeVerb = 23
    tg = 'take'
    showname = "take"
)" + traced("action", 1) +
         usable("dobjusable") + usable("iobjusable") + R"(end
object againVerb = 42
    tg = 'again'
end
object inPrep = 24
    tg = 'in'
    showname = "in"
end
object lamp = 26 : thing
    tg = 'lamp'
    ok = true
    showdefname = "the lamp"
)" + traced("verDo", 1) +
         traced("doIt", 1) + traced("verDo2", 2) + R"(end
object box = 27 : thing
    tg = 'box'
    ok = true
)" + traced("verIo", 1) +
         traced("ioIt", 2) + R"(end
object loudbox = 39 : thing
    tg = 'loudbox'
)" + traced("verIo", 1, "    say 'y'\n") +
         traced("ioIt", 2) + R"(end
object shelf = 38 : thing
    tg = 'shelf'
    showdefname = "the shelf"
end
object base = 28 : thing
    tg = 'base'
)" + traced("verDo", 1) +
         traced("doIt", 1) + R"(end
object heir = 29 : base
    tg = 'heir'
end
object talker = 45 : base
    tg = 'talker'
)" + traced("dobjfallback", 4, "    say 'f'\n") +
         R"(end
; pebble has its own check for two objects, its action from base; crate
; its own check as the indirect object, its action from holder.
object pebble = 50 : base
    tg = 'pebble'
)" + traced("verDo2", 2) + R"(end
object holder = 51 : thing
    tg = 'holder'
)" + traced("ioIt", 2) + R"(end
object crate = 52 : holder
    tg = 'crate'
)" + traced("verIo", 1) + R"(end
object rock = 30 : thing
    tg = 'rock'
    showdefname = "the rock"
end
object noisy = 31 : thing
    tg = 'noisy'
)" + traced("verDo", 1, "    say 'x'\n") +
         traced("doIt", 1) + traced("verDo2", 2, "    say 'x'\n") + R"(end
object quiet = 32 : thing
    tg = 'quiet'
)" + traced("verDo", 1, "    say ''\n") +
         traced("doIt", 1) + R"(end
object stopper = 33 : base
    tg = 'stopper'
)" + traced("doIt", 1, "    endcmd\n") +
         R"(end
object quitter = 34 : base
    tg = 'quitter'
)" + traced("doIt", 1, "    cancelcmd\n") +
         R"(end
object asker = 35 : base
    tg = 'asker'
)" + traced("doIt", 1, "    askdirect\n") +
         R"(end
object askio = 36 : base
    tg = 'askio'
)" + traced("doIt", 1, "    askindirect inPrep\n") +
         R"(end
object broken = 37 : base
    tg = 'broken'
)" + traced("doIt", 1, "    pushnil\n    neg\n") +
         traced("verDo2", 2, "    pushnil\n    neg\n") +
         R"(end
object onPrep = 47
end
; Forms for the prepositions none, in (twice) and on.
object forms = 46
    verbforms = tpl
        form chkdo verDo actdo doIt
        form prep inPrep chkdo verDo2 chkio verIo actio ioIt actdo doIt
        form prep inPrep chkdo 91 chkio 92 actio 93
        form prep onPrep chkdo 81 chkio 82 actio 83 actdo 84
    end
end
; A list whose bytes would read as a form without a preposition.
object numforms = 48
    verbforms = raw 7 01 ffff 0100 0200 0300 0400
end
; The count byte promises three forms; the value holds one and a half.
object shortforms = 49
    verbforms = raw 11 03 2f00 0100 0200 0300 0400 1800 0500 0600
end
)";
    return g;
}

// Each test loads the game afresh, but runs within one test share the machine: the saved command
// and changed properties carry over from one run to the next, and RepeatVerb and SavedCommand
// depend on that.
struct cmdtest : ::testing::Test {
    tmrvm m;
    // Must match the property line at the top of game(); a changed number there would make the
    // templates call the wrong methods.
    static constexpr propid P_TEXT = 61, P_OK = 62, P_VERDO = 63, P_DOIT = 64, P_VERDO2 = 65, P_VERIO = 66,
                            P_IOIT = 67;
    tplent one, two; // the forms without and with a preposition

    void SetUp() override
    {
        m.load(game());
        // The fields are in stored order: preposition, indirect check, indirect action, direct
        // check, direct action. The zeros mean that this form has no methods for an indirect
        // object.
        one = tplent{MCMON_NONE, 0, 0, P_VERDO, P_DOIT};
        // Both a direct and an indirect action are given, yet the traces for two objects show only
        // ioIt: the indirect object's action is the one that runs.
        two = tplent{IN, P_VERIO, P_IOIT, P_VERDO2, P_DOIT};
        // The player's actor stands in when a command names none: a run with MCMON_NONE as its
        // actor notes "verDo(me)" and saves ME.
        m.voc.voccxplayer = ME;
        m.voc.voccxagainverb = AGAIN;
        // Function 12 is msghook, which prints the number of each message piece before its text.
        // That is where the "<110>" and "<115>" in the expected output come from.
        m.voc.voccxperrfn = 12;
    }

    // The notes since the last look.
    std::string log()
    {
        // Reading also empties the log, so a bare call to log() is used to throw away notes that a
        // test does not check.
        std::string s = m.prop(LOG, P_TEXT);
        uint8_t empty[2];
        // A stored string starts with a length word that counts itself, so a length of 2 with
        // nothing after it is the empty string.
        lewr16(empty, 2);
        objstore(m.c.get(), LOG, P_TEXT, DT_SSTRING, empty, nullptr);
        // Drops the character that encloses the text at either end. The size test keeps size() - 2
        // from wrapping round on a shorter string.
        return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
    }

    // Changes what the usability methods answer for an object between two runs. The type decides
    // the answer; n matters for a number only.
    void setok(mcmon obj, uint8_t type, int32_t n = 0)
    {
        uint8_t v[4];
        lewr32(v, static_cast<uint32_t>(n));
        objstore(m.c.get(), obj, P_OK, type, v, nullptr);
    }

    // One call of cmdobj with a daemon and a fuse due at the turn end:
    // "r=<result> prep=<the preposition variable>", or "error N".
    std::string run(mcmon actor, mcmon verb, mcmon dobj, mcmon prep, mcmon iobj, bool last, const tplent *tpl,
                    mcmon *prepout = nullptr)
    {
        // Timers left by the run before would otherwise show up in this trace: a daemon stays in
        // its table, and a fuse stays too when the last command had no turn end.
        tmrclear(&m.voc);
        valslot one1{DT_NUMBER, {}};
        // The number 1 is the argument of both timers, which is why they are noted as "daemon(1)"
        // and "fuse(1)".
        lewr32(one1.valslotpay, 1);
        tmradd(&m.voc, m.voc.voccxdtab, 13, 0, 0, &one1, ERR_NODAEMON);
        tmradd(&m.voc, m.voc.voccxftab, 14, 0, 0, &one1, ERR_NOFUSE);
        // cmdobj gets the address of a copy, since a request for an indirect object writes its
        // preposition there. Starting from prep lets the caller see whether it was changed.
        mcmon p = prep;
        std::string r;
        try {
            // The control codes 1014, 1015 and 1016 come back as results, "r=1014" for example,
            // while other errors are thrown. The two texts differ so that a test can tell which
            // way a code left cmdobj.
            r = "r=" + std::to_string(cmdobj(&m.voc, actor, verb, dobj, &p, iobj, last, tpl));
        } catch (const errframe &fr) {
            r = "error " + std::to_string(fr.errfcode);
        }
        // Done after the try block, so the preposition is reported for a command that ended in an
        // error as well.
        if (prepout)
            *prepout = p;
        return r;
    }
};

// The calls of one command for one object, their arguments and where the
// sequence stops, with and without the turn end.
TEST_F(cmdtest, CallOrder)
{
    // Holds only for lamp, the actor me and no other object; the cases with other objects spell
    // out their own hooks.
    const char *hooks = "actorhook(take,lamp,nil,nil) placehook(me,take,lamp,nil,nil) ";
    const char *end = "daemon(1) fuse(1) ";
    struct tcase {
        const char *name;
        mcmon actor, dobj, prep, iobj;
        bool last;
        int form; // 0: none, 1: one, 2: two
        // The whole trace is compared, so a missing, extra or misplaced call fails. A note does
        // not name the object whose method ran: with lamp and box, "verDo2(me,box)" is lamp's
        // check and "ioIt(me,lamp)" is box's action, each given the other object.
        std::string trace;
        std::string printed;
        const char *result;
    } cases[] = {
        {"player's actor, own check and action", MCMON_NONE, LAMP, MCMON_NONE, MCMON_NONE, true, 1,
         std::string(hooks) + "verDo(me) doIt(me) " + end, "", "r=0"},
        {"not the last object: no turn end", ME, LAMP, MCMON_NONE, MCMON_NONE, false, 1,
         std::string(hooks) + "verDo(me) doIt(me) ", "", "r=0"},
        {"an actor with no location gets no location hook", GHOST, LAMP, MCMON_NONE, MCMON_NONE, true, 1,
         std::string("actorhook(take,lamp,nil,nil) verDo(ghost) doIt(ghost) ") + end, "", "r=0"},
        {"a location of no object gets no location hook", LOST, LAMP, MCMON_NONE, MCMON_NONE, true, 1,
         std::string("actorhook(take,lamp,nil,nil) verDo(lost) doIt(lost) ") + end, "", "r=0"},
        {"inherited check and action: the fallback, then both", ME, HEIR, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,heir,nil,nil) placehook(me,take,heir,nil,nil) dobjfallback(me,take,nil,nil) "
         "verDo(me) doIt(me) " + std::string(end),
         "", "r=0"},
        {"output of hooks and fallbacks is no failed check", CHATTY, TALKER, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,talker,nil,nil) placehook(chatty,take,talker,nil,nil) dobjfallback(chatty,take,nil,nil) "
         "verDo(chatty) doIt(chatty) " + std::string(end),
         "hpf", "r=0"},
        {"a check printing one character fails", ME, NOISY, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,noisy,nil,nil) placehook(me,take,noisy,nil,nil) verDo(me) " + std::string(end), "x",
         "r=0"},
        {"a check printing an empty text passes", ME, QUIET, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,quiet,nil,nil) placehook(me,take,quiet,nil,nil) verDo(me) doIt(me) " + std::string(end),
         "", "r=0"},
        {"no check anywhere: the verb does not apply", ME, ROCK, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,rock,nil,nil) placehook(me,take,rock,nil,nil) dobjfallback(me,take,nil,nil) " +
             std::string(end),
         "<110>I don't know how to take<111> the rock<115>.", "r=0"},
        {"no objects: the verb's action", ME, MCMON_NONE, MCMON_NONE, MCMON_NONE, true, 0,
         "actorhook(take,nil,nil,nil) placehook(me,take,nil,nil,nil) action(me) " + std::string(end), "", "r=0"},
        {"no direct object, whatever the indirect one", ME, MCMON_NONE, IN, SHELF, true, 2,
         "actorhook(take,nil,in,shelf) placehook(me,take,nil,in,shelf) iobjfallback(me,take,nil,in) action(me) " +
             std::string(end),
         "", "r=0"},
        {"two objects: checks of both, the indirect object's action", ME, LAMP, IN, BOX, true, 2,
         "actorhook(take,lamp,in,box) placehook(me,take,lamp,in,box) verDo2(me,box) verIo(me) ioIt(me,lamp) " +
             std::string(end),
         "", "r=0"},
        {"two objects: fallbacks by the check of the direct object, the action of the indirect one", ME, PEBBLE,
         IN, CRATE, true, 2,
         "actorhook(take,pebble,in,crate) placehook(me,take,pebble,in,crate) iobjfallback(me,take,pebble,in) "
         "verDo2(me,crate) verIo(me) ioIt(me,pebble) " + std::string(end),
         "", "r=0"},
        {"two objects: the direct object's check fails", ME, NOISY, IN, BOX, true, 2,
         "actorhook(take,noisy,in,box) placehook(me,take,noisy,in,box) verDo2(me,box) " + std::string(end), "x",
         "r=0"},
        {"two objects: the indirect object's check fails", ME, LAMP, IN, LOUDBOX, true, 2,
         "actorhook(take,lamp,in,loudbox) placehook(me,take,lamp,in,loudbox) verDo2(me,loudbox) verIo(me) " +
             std::string(end),
         "y", "r=0"},
        {"two objects: the indirect object has no check", ME, LAMP, IN, SHELF, true, 2,
         "actorhook(take,lamp,in,shelf) placehook(me,take,lamp,in,shelf) iobjfallback(me,take,lamp,in) " +
             std::string(end),
         "<110>I don't know how to take<112> anything in<114> the shelf<115>.", "r=0"},
        {"two objects, no preposition: \"to\"", ME, LAMP, MCMON_NONE, SHELF, true, 2,
         "actorhook(take,lamp,nil,shelf) placehook(me,take,lamp,nil,shelf) iobjfallback(me,take,lamp,nil) " +
             std::string(end),
         "<110>I don't know how to take<112> anything <113>to<114> the shelf<115>.", "r=0"},
        {"two objects: the direct object has no check", ME, ROCK, IN, BOX, true, 2,
         "actorhook(take,rock,in,box) placehook(me,take,rock,in,box) dobjfallback(me,take,box,in) " +
             std::string(end),
         "<110>I don't know how to take<111> the rock<115>.", "r=0"},
        {"1013 in the last action: the turn end still runs", ME, STOPPER, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,stopper,nil,nil) placehook(me,take,stopper,nil,nil) verDo(me) doIt(me) " +
             std::string(end),
         "", "r=0"},
        {"1014 in the action: no turn end", ME, QUITTER, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,quitter,nil,nil) placehook(me,take,quitter,nil,nil) verDo(me) doIt(me) ", "", "r=1014"},
        {"1014 in the actor's hook: nothing else", GRUMP, LAMP, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,lamp,nil,nil) ", "", "r=1014"},
        {"1015 passes out", ME, ASKER, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,asker,nil,nil) placehook(me,take,asker,nil,nil) verDo(me) doIt(me) ", "", "r=1015"},
        {"another error passes out as it is", ME, BROKEN, MCMON_NONE, MCMON_NONE, true, 1,
         "actorhook(take,broken,nil,nil) placehook(me,take,broken,nil,nil) verDo(me) doIt(me) ", "",
         "error 1003"},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        // Form 0 passes no template at all; with no direct object the verb's own action runs
        // instead of an object's.
        const tplent *t = c.form == 1 ? &one : c.form == 2 ? &two : nullptr;
        // 0 is not MCMON_NONE, so a value that run failed to write back could not pass for "no
        // preposition".
        mcmon prep = 0;
        EXPECT_EQ(run(c.actor, TAKE, c.dobj, c.prep, c.iobj, c.last, t, &prep), c.result);
        EXPECT_EQ(log(), c.trace);
        EXPECT_EQ(m.printed(), c.printed);
        EXPECT_EQ(prep, c.prep) << "the preposition variable is left alone";
        // The formatter's actor must be the one of the command even when its very first hook
        // cancelled it, as with grump. It stays set after cmdobj returns.
        EXPECT_EQ(m.fmt.fmtcxactor, c.actor == MCMON_NONE ? mcmon(ME) : c.actor);
    }
}

// 1016 leaves its preposition in the caller's variable; the fallbacks and
// methods of the objects ran up to the action.
TEST_F(cmdtest, AskForIndirectObjectCarriesThePreposition)
{
    // Starts as none, so the IN found afterwards can only have come from askio's "askindirect
    // inPrep".
    mcmon prep = MCMON_NONE;
    EXPECT_EQ(run(ME, TAKE, ASKIO, MCMON_NONE, MCMON_NONE, true, &one, &prep), "r=1016");
    EXPECT_EQ(prep, IN);
    // Neither daemon nor fuse is noted: the command is not finished while an object is still to be
    // asked for, so its turn must not end yet.
    EXPECT_EQ(log(), "actorhook(take,askio,nil,nil) placehook(me,take,askio,nil,nil) verDo(me) doIt(me) ");
}

// The repeat verb: nothing to repeat at first; then the saved command runs
// again, with its own template, after the verb's usability checks; once its
// object is no longer usable it is refused. No refusal runs the turn end.
TEST_F(cmdtest, RepeatVerb)
{
    // These are the hooks of the saved command, so they name take and me, although each repeat
    // below is given by ghost with the verb again.
    const char *hooks = "actorhook(take,lamp,in,box) placehook(me,take,lamp,in,box) ";
    const char *end = "daemon(1) fuse(1) ";
    EXPECT_EQ(run(GHOST, AGAIN, MCMON_NONE, MCMON_NONE, MCMON_NONE, true, nullptr), "r=0");
    EXPECT_EQ(m.printed(), "<26>There's no command to repeat.\n");
    // The refusal comes before any method is called: not even the actor hook of ghost has run.
    EXPECT_EQ(log(), "");

    // Stops the test on failure, because every step below replays this command and would fail for
    // the wrong reason.
    ASSERT_EQ(run(ME, TAKE, LAMP, IN, BOX, true, &two), "r=0");
    log();
    struct step {
        const char *name;
        // Only lamp's answer is changed; box stays usable throughout. Once lamp is refused, the
        // empty place after "dobjusable(me,lamp,1) " shows that box is not even asked.
        int ok; // lamp.ok: 1 true, 0 nil, 5 the number 5
        std::string trace;
        std::string printed;
        const char *result;
    } steps[] = {
        {"replayed", 1,
         "dobjusable(me,lamp,1) iobjusable(me,box,1) " + std::string(hooks) +
             "verDo2(me,box) verIo(me) ioIt(me,lamp) " + end,
         "", "r=0"},
        {"replayed again: repeating leaves the saved command", 1,
         "dobjusable(me,lamp,1) iobjusable(me,box,1) " + std::string(hooks) +
             "verDo2(me,box) verIo(me) ioIt(me,lamp) " + end,
         "", "r=0"},
        {"the direct object became unusable", 0, "dobjusable(me,lamp,1) ",
         "<27>You can't repeat that command.\n", "r=0"},
        {"a usability check that answers a number", 5, "dobjusable(me,lamp,1) ", "", "error 1005"},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        // The 5 is stored as a number, and the repeat accepts only true or nil from a usability
        // method, hence error 1005 in the last step.
        setok(LAMP, s.ok == 1 ? DT_TRUE : s.ok == 0 ? DT_NIL : DT_NUMBER, s.ok);
        mcmon prep = MCMON_NONE;
        // Passes the form without a preposition on purpose. The replay still calls verDo2, verIo
        // and ioIt, which shows that the saved template is used and not the one handed in.
        EXPECT_EQ(run(GHOST, AGAIN, MCMON_NONE, MCMON_NONE, MCMON_NONE, true, &one, &prep), s.result);
        EXPECT_EQ(log(), s.trace);
        EXPECT_EQ(m.printed(), s.printed);
        // The saved command has IN as its preposition, and replaying it must not write that into
        // the variable of the caller.
        EXPECT_EQ(prep, MCMON_NONE);
    }
}

// Every other verb becomes the saved command before any method runs, even
// when the command then fails; a call without a form keeps the saved form.
TEST_F(cmdtest, SavedCommand)
{
    // broken's verDo2 negates nil, which raises 1003 in the first check. The fields read below
    // must have been filled before that point.
    EXPECT_EQ(run(MCMON_NONE, TAKE, BROKEN, IN, BOX, true, &two), "error 1003");
    // The command named no actor; what is saved is the actor it resolved to, so a later repeat
    // does not depend on who the player is then.
    EXPECT_EQ(m.voc.voccxagact, ME);
    EXPECT_EQ(m.voc.voccxagverb, TAKE);
    EXPECT_EQ(m.voc.voccxagdobj, BROKEN);
    EXPECT_EQ(m.voc.voccxagprep, IN);
    EXPECT_EQ(m.voc.voccxagiobj, BOX);
    uint8_t want[TPL_SIZE];
    // The saved template is kept in its stored byte form, so the expected one is encoded first and
    // the bytes are compared.
    tplput(want, two);
    EXPECT_EQ(0, std::memcmp(m.voc.voccxagtpl, want, TPL_SIZE));

    EXPECT_EQ(run(GHOST, TAKE, MCMON_NONE, MCMON_NONE, MCMON_NONE, true, nullptr), "r=0");
    EXPECT_EQ(m.voc.voccxagact, GHOST);
    // Actor and objects are overwritten with none, not left over from the command before; only the
    // template survives a call without one.
    EXPECT_EQ(m.voc.voccxagdobj, MCMON_NONE);
    EXPECT_EQ(m.voc.voccxagprep, MCMON_NONE);
    EXPECT_EQ(m.voc.voccxagiobj, MCMON_NONE);
    EXPECT_EQ(0, std::memcmp(m.voc.voccxagtpl, want, TPL_SIZE)) << "a call without a form keeps the saved one";
    // Clears the notes and output of both runs above, so that the last check sees the repeated
    // command alone.
    log();
    m.printed();
    // The repeated command has no objects: no usability check, the action.
    EXPECT_EQ(run(ME, AGAIN, MCMON_NONE, MCMON_NONE, MCMON_NONE, true, nullptr), "r=0");
    // The saved actor ghost acts, although me gave the command. ghost has no location, so no
    // placehook is noted, and the turn end runs as for any finished command.
    EXPECT_EQ(log(), "actorhook(take,nil,nil,nil) action(ghost) daemon(1) fuse(1) ");
}

// Forms are found by their preposition, the first match winning; what is no
// template, or lies beyond the value, matches nothing.
TEST_F(cmdtest, TemplateLookup)
{
    struct tcase {
        const char *name;
        mcmon verb;
        mcmon key;
        bool found;
        // Left empty in the rows that expect no match, where the result is compared with its own
        // earlier content instead.
        tplent want;
    } cases[] = {
        {"the form without a preposition", FORMS, MCMON_NONE, true, one},
        {"the first of two forms for in", FORMS, IN, true, two},
        {"the last form", FORMS, ON, true, tplent{ON, 82, 83, 81, 84}},
        {"no form for the preposition", FORMS, LAMP, false, {}},
        {"a verb without a template", TAKE, MCMON_NONE, false, {}},
        {"a value of another type is no template", NUMFORMS, MCMON_NONE, false, {}},
        {"the entry the value holds", SHORTFORMS, ON, true, tplent{47, 1, 2, 3, 4}},
        {"an entry cut off by the value's end", SHORTFORMS, 24, false, {}},
    };
    for (const tcase &c : cases) {
        SCOPED_TRACE(c.name);
        // tplfind takes the offset of the value inside the verb object. take has no verbforms of
        // its own, so its row tests the lookup with the offset of an absent property, which is 0.
        uint16_t off = objownprop(m.c.get(), c.verb, PRP_VERBFORMS);
        // Filled with ones, a value no row expects, so that a lookup that fails but still writes
        // to its result is noticed.
        tplent got{1, 1, 1, 1, 1};
        tplent before = got;
        EXPECT_EQ(tplfind(&m.voc, c.verb, c.key, off, &got), c.found);
        // On a match all five fields must come from the chosen form. For IN that is the first form
        // with verDo2, not the later one with 91 to 93.
        const tplent &w = c.found ? c.want : before;
        EXPECT_EQ(got.tplprep, w.tplprep);
        EXPECT_EQ(got.tplchkio, w.tplchkio);
        EXPECT_EQ(got.tplactio, w.tplactio);
        EXPECT_EQ(got.tplchkdo, w.tplchkdo);
        EXPECT_EQ(got.tplactdo, w.tplactdo);
    }
}

// Stored and decoded forms agree, little-endian word by word.
TEST(tplent, StoredForm)
{
    // Five words of two bytes each, low byte first: 0x34, 0x12 reads as 0x1234, and the last pair
    // 4, 1 as 0x104. Unequal bytes within a word would expose a swapped order.
    const uint8_t b[TPL_SIZE] = {0xff, 0xff, 0x34, 0x12, 2, 0, 3, 0, 4, 1};
    tplent t = tplget(b);
    EXPECT_EQ(t.tplprep, MCMON_NONE);
    EXPECT_EQ(t.tplchkio, 0x1234);
    EXPECT_EQ(t.tplactdo, 0x104);
    uint8_t back[TPL_SIZE];
    // Encoding the decoded template must give back all ten bytes, which also covers the two fields
    // not checked one by one above.
    tplput(back, t);
    EXPECT_EQ(0, std::memcmp(b, back, TPL_SIZE));
}

// cmdnohow on its own: an absent indirect object is not named.
TEST_F(cmdtest, NoHowWithoutObjects)
{
    cmdnohow(&m.voc, TAKE, MCMON_NONE, MCMON_NONE, MCMON_NONE);
    // With no direct object the wording for an indirect one is chosen. "to" fills in for the
    // missing preposition under its own number 113, and nothing stands between <114> and <115>
    // where the object's name would be.
    EXPECT_EQ(m.printed(), "<110>I don't know how to take<112> anything <113>to<114> <115>.");
}

} // namespace
