// The numbered messages of the parser and of command execution: their
// numbers and default texts, and vocmsg,
// which shows one after offering its number to the game's message hook.
//
// The texts are printf-style formats with at most three arguments; vocmsg
// expands only %s (a text), %d (a number), %c (a character) and %%, so that a
// format the game supplies can never read an argument that is not there.
#pragma once
#include <cstdint>

struct voccx;

// One message: its number (what the game's hook receives) and default text.
struct vocmdef {
    int num;
    const char *text;
};

// X(name, number, default text). Message 19 has a second text for one case.
#define VOCM_TABLE(X) \
    X(VOCM_PUNCT,      1,   "I don't understand the punctuation \"%c\".") \
    X(VOCM_UNKNOWN,    2,   "I don't know the word \"%s\".") \
    X(VOCM_WORDMANY,   3,   "The word \"%s\" refers to too many objects.") \
    X(VOCM_ALLOF,      4,   "I think you left something out after \"all of\".") \
    X(VOCM_BOTHOF,     5,   "There's something missing after \"both of\".") \
    X(VOCM_OFNOUN,     6,   "I expected a noun after \"of\".") \
    X(VOCM_ARTNOUN,    7,   "An article must be followed by a noun.") \
    X(VOCM_OFMANY,     8,   "You used \"of\" too many times.") \
    X(VOCM_NOSEE,      9,   "I don't see any %s here.") \
    X(VOCM_PHRMANY,    10,  "You're referring to too many objects with \"%s\".") \
    X(VOCM_TOOMANY,    11,  "You're referring to too many objects.") \
    X(VOCM_ONEACTOR,   12,  "You can only speak to one person at a time.") \
    X(VOCM_PRONWORD,   13,  "I don't know what you're referring to with '%s'.") \
    X(VOCM_PRONNONE,   14,  "I don't know what you're referring to.") \
    X(VOCM_ALLNONE,    15,  "I don't see what you're referring to.") \
    X(VOCM_NOTHERE,    16,  "I don't see that here.") \
    X(VOCM_NOVERB,     17,  "There's no verb in that sentence!") \
    X(VOCM_NOSENSE,    18,  "I don't understand that sentence.") \
    X(VOCM_EXTRA,      19,  "There are words after your command I couldn't use.") \
    X(VOCM_EXTRATHAT,  19,  "There are words after your command that I couldn't use.") \
    X(VOCM_WORDUSE,    20,  "I don't know how to use the word \"%s\" like that.") \
    X(VOCM_EXTRAAFTER, 21,  "There appear to be extra words after your command.") \
    X(VOCM_EXTRAIN,    22,  "There seem to be extra words in your command.") \
    X(VOCM_NOACTION,   23,  "internal error: verb has no action, doAction, or ioAction") \
    X(VOCM_NOFORM,     24,  "I don't recognize that sentence.") \
    X(VOCM_MANYIO,     25,  "You can't use multiple indirect objects.") \
    X(VOCM_NOREPEAT,   26,  "There's no command to repeat.") \
    X(VOCM_CANTAGAIN,  27,  "You can't repeat that command.") \
    X(VOCM_AGAIN,      100, "Let's try it again: ") \
    X(VOCM_WHICH,      101, "Which %s do you mean, ") \
    X(VOCM_COMMA,      102, ", ") \
    X(VOCM_OR,         103, "or ") \
    X(VOCM_QUESTION,   104, "?") \
    X(VOCM_NOHOW,      110, "I don't know how to ") \
    X(VOCM_NOHOWDO,    111, " ") \
    X(VOCM_NOHOWANY,   112, " anything ") \
    X(VOCM_NOHOWTO,    113, "to") \
    X(VOCM_NOHOWIO,    114, " ") \
    X(VOCM_NOHOWEND,   115, ".") \
    X(VOCM_OBJCOLON,   120, ": ") \
    X(VOCM_DEFOPEN,    130, "(") \
    X(VOCM_DEFCLOSE,   131, ")") \
    X(VOCM_DEFSPACE,   132, " ") \
    X(VOCM_WHAT,       140, "What do you want to ") \
    X(VOCM_WHATIT,     141, " it ") \
    X(VOCM_WHATTO,     142, "to") \
    X(VOCM_WHATEND,    143, "?") \
    X(VOCM_COLON,      200, ": ")

#define VOCM_DEF(name, num, text) inline constexpr vocmdef name{num, text};
VOCM_TABLE(VOCM_DEF)
#undef VOCM_DEF

// The message buffers: a format from the game is cut to VOC_MSGFMTMAX bytes,
// the expanded text to VOC_MSGSIZE - 1.
inline constexpr unsigned VOC_MSGFMTMAX = 127;
inline constexpr unsigned VOC_MSGSIZE = 256;

// One argument: a number (for %d and %c) or a text (for %s; none reads as empty).
struct vocmarg {
    int32_t num = 0;
    const char *str = nullptr;
    constexpr vocmarg() = default;
    constexpr vocmarg(int n) : num(n) {}
    constexpr vocmarg(const char *s) : str(s) {}
};

// Shows message num: the game's hook (voccxperrfn, when there is one) is
// called with the number and the default format and may return a string that
// replaces the format; hidden output is made visible; the expanded text goes
// to the formatter. What the hook raises passes to the caller.
void vocmsg(voccx *ctx, int num, const char *deffmt, vocmarg a0 = {}, vocmarg a1 = {}, vocmarg a2 = {});
inline void vocmsg(voccx *ctx, const vocmdef &m, vocmarg a0 = {}, vocmarg a1 = {}, vocmarg a2 = {})
{
    vocmsg(ctx, m.num, m.text, a0, a1, a2);
}

// Expands fmt with the arguments into out (size bytes, always terminated,
// cut when longer). A %c of '%' or '\' is written after a backslash, so that
// the formatter shows the character itself; a control character is written
// in caret notation (^A). Returns the length written.
unsigned vocmfmt(char *out, unsigned size, const char *fmt, const vocmarg *args, int argc);
