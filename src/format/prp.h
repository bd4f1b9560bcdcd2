// The property numbers that the run-time itself calls or reads. A compiled game
// gives these properties these numbers; nothing maps them at run time. The
// word classes of the vocabulary (2 to 7) are property numbers too (VOCC_
// below): the game file's vocabulary records and the objects' word lists
// name a word's class by them.
#pragma once
#include <cstdint>

#include "format/dt.h"

// X(name, number, called on: arguments -> result)
#define PRP_TABLE(X) \
    X(PRP_SHOWNAME,     8,  "verb, preposition or object: prints its short name") \
    X(PRP_SHOWDEFNAME,  9,  "object: prints its name with the definite article") \
    X(PRP_DOBJCHOICES,  10, "verb (actor, prep, other): list of what \"all\" stands for as direct object") \
    X(PRP_IOBJCHOICES,  11, "verb (actor, prep, other): list of candidate indirect objects") \
    X(PRP_PLACE,        13, "actor: its location, if an object") \
    X(PRP_OBJVALUE,     14, "number or string object: the number or string of the command") \
    X(PRP_PLACEHOOK,    15, "actor's location (actor, verb, dobj, prep, iobj): before the command") \
    X(PRP_ACTORHOOK,    16, "actor (verb, dobj, prep, iobj): before the command") \
    X(PRP_CONTENTS,     17, "object: list of the objects located in it (deferred in the file)") \
    X(PRP_VERBFORMS,    18, "verb: the verb templates, a DT_TPL value read as data") \
    X(PRP_PREPCHOICE,   19, "verb: default preposition, if an object") \
    X(PRP_ACTORCHECK,   20, "actor (actor): silent check while resolving an actor phrase") \
    X(PRP_DOBJUSABLE,   21, "verb (actor, object, sequence): true if usable as direct object") \
    X(PRP_IOBJUSABLE,   22, "verb (actor, object, sequence): true if usable as indirect object") \
    X(PRP_VERBALLOWED,  24, "player's actor (verb): true if the verb is allowed") \
    X(PRP_SHOWSTATUS,   25, "location: prints the status line") \
    X(PRP_SEENBY,       27, "object (actor): true if the actor can see it") \
    X(PRP_UNREACHABLE,  28, "object (actor): prints why it cannot be used") \
    X(PRP_MASCULINE,    29, "object: true if \"him\" may stand for it") \
    X(PRP_FEMININE,     30, "object: true if \"her\" may stand for it") \
    X(PRP_ACTION,       31, "verb (actor): the action of a command without objects") \
    X(PRP_DOBJVALIDS,   32, "verb (actor, prep, other): list narrowing the direct-object candidates") \
    X(PRP_IOBJVALIDS,   33, "verb (actor, prep, other): list narrowing the indirect-object candidates") \
    X(PRP_IOBJFALLBACK, 34, "indirect object (actor, verb, dobj, prep): when it lacks the action") \
    X(PRP_DOBJFALLBACK, 35, "direct object (actor, verb, iobj, prep): when it lacks the method")

// Word classes: the vocabulary's property numbers.
enum : uint16_t {
    VOCC_VERB = 2,
    VOCC_NOUN = 3,
    VOCC_ADJ = 4,
    VOCC_PREP = 5,
    VOCC_ARTICLE = 6,
    VOCC_PLURAL = 7,
};

enum : propid {
#define PRP_ENUM(name, num, doc) name = num,
    PRP_TABLE(PRP_ENUM)
#undef PRP_ENUM
};

// The highest fixed property number; games number their own properties above it.
inline constexpr propid PRP_LASTFIXED = PRP_DOBJFALLBACK;

// A verb template entry (the DT_TPL value of PRP_VERBFORMS is a count byte and
// then this many entries): five words.
inline constexpr int TPL_ENTRYSIZE = 10;
inline constexpr int TPL_PREP = 0;    // preposition object, 0xFFFF: the form without one
inline constexpr int TPL_CHKIO = 2;   // indirect object's check method
inline constexpr int TPL_ACTIO = 4;   // indirect object's action method
inline constexpr int TPL_CHKDO = 6;   // direct object's check method
inline constexpr int TPL_ACTDO = 8;   // direct object's action method
