// Command execution for one object: the fixed protocol of the game's methods
// that one resolved command runs for one direct object (the actor's and the
// location's hooks, the fallback handlers, the template's check and action
// methods), the repeat verb with its saved command, and the verb templates
// that choose those methods.
#pragma once
#include <cstdint>
#include <span>

#include "err/errcode.h"
#include "format/dt.h"

struct voccx;
struct npent;

// One form of a verb, decoded from its stored 10 bytes (five little-endian
// words in the order of the fields). The property numbers name the methods
// called on the objects; 0 names nothing a game defines.
struct tplent {
    mcmon tplprep = MCMON_NONE; // the form's preposition; MCMON_NONE: a direct object, no preposition
    propid tplchkio = 0;        // indirect object's check method
    propid tplactio = 0;        // indirect object's action method
    propid tplchkdo = 0;        // direct object's check method
    propid tplactdo = 0;        // direct object's action method
};
inline constexpr uint16_t TPL_SIZE = 10;
tplent tplget(const uint8_t *src);
void tplput(uint8_t *dst, const tplent &t);

// Finds the verb's form for the preposition key (MCMON_NONE: the form
// without one) in the template whose property record starts at off within
// the verb object (the verb's own PRP_VERBFORMS as objownprop gives it; 0:
// the verb has none). The first matching form is copied to *out: true. A
// record that is no template, or entries that its size does not hold, match
// nothing.
bool tplfind(voccx *ctx, mcmon verb, mcmon prep, uint16_t off, tplent *out);

// Runs the command for one direct object (MCMON_NONE: none) and returns 0
// when the caller is to go on with the next direct object, or the code
// (ERR_ABORT, ERR_ASKDO, ERR_ASKIO) that stopped the command; after
// ERR_ASKIO the preposition it carries is in *prep, which is written at no
// other time. An actor of MCMON_NONE is the player's. tpl is the verb's
// form for the command, or null for a command without objects. When last is
// set and the command was not stopped, the turn end follows.
//
// Given the game's repeat verb, it runs the saved command instead (when
// there is one whose objects the verb may still use; otherwise it says so
// and returns 0). Any other verb becomes the saved command first.
//
// Errors other than the control codes pass to the caller, as do all errors
// of the repeat verb's checks and of the turn end.
int cmdobj(voccx *ctx, mcmon actor, mcmon verb, mcmon dobj, mcmon *prep, mcmon iobj, bool last,
           const tplent *tpl);

// Tells the player that the verb does not apply: "I don't know how to", the
// verb's name, then the direct object's definite name, or, without one,
// "anything", the preposition's name ("to" without one) and the indirect
// object's definite name; then a full stop. Absent objects are not named.
void cmdnohow(voccx *ctx, mcmon verb, mcmon dobj, mcmon prep, mcmon iobj);

// Runs one parsed command: the actor (MCMON_NONE: the player's), the
// preposition (MCMON_NONE: none), the verb's words (the second may be null),
// the unresolved direct- and indirect-object lists (each with room for
// VOC_NPLISTSIZE entries, ended by the end entry; the defaults and answers
// of the questions for missing objects are written into them), the
// command's token array and the 128-byte command buffer. 1 when the parser
// is to drop the rest of the line (after a message, or when the answer to a
// question is the next command: it is then in cmd with voccxpending set);
// 0 when it goes on with the next command.
int cmdrun(voccx *ctx, mcmon actor, mcmon prep, const char *verb1, const char *verb2, npent *dobjs, npent *iobjs,
           char **toks, std::span<char> cmd);

// Runs the command once for each object of the resolved direct-object list
// (null: once, with no direct object; an empty list: the same), the last of
// them marked as last so that the turn end follows it. With the all flag,
// or several objects, each object's name and ": " come before its results.
// 0, or the first nonzero result of cmdobj (the rest are not run).
int cmdloop(voccx *ctx, mcmon actor, mcmon verb, const npent *dobjs, mcmon *prep, mcmon iobj, bool all,
            const tplent *tpl);

// Sets the pronouns from the resolved direct objects: one object becomes
// "it" (and "him" or "her" when its properties say so), several become
// "them" and "it" stands for nothing; none changes nothing.
void cmdpronouns(voccx *ctx, const npent *dobjs);
