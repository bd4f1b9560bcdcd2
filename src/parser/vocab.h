// The parser's work on one command: splitting a line into tokens and typing
// them against the dictionary, reading the player's lines, reading noun
// phrases, and resolving them to objects with the game's help, asking the
// player which object is meant when a phrase fits several. The sentence
// reader and command execution call these; the messages are in vocmsg.h.
//
// Tokens of a line lie one after another in a token buffer, each ended by a
// zero byte; the token array points at each and ends with a null pointer.
// Words are lower case; special words are one upper-case character (below);
// "," and "." are the separators; a number is its digits; a quoted string is
// a '"', a little-endian length word that counts its own two bytes, the
// characters, and the terminator (the length word may hold a zero byte, so a
// string token is never measured with strlen).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/dt.h"
#include "parser/vocmsg.h"

struct voccx;

// Sizes of the buffers of one line or one answer.
inline constexpr size_t VOC_CMDSIZE = 128;    // a command line or an answer, terminator included
inline constexpr size_t VOC_TOKBUFSIZE = 256; // token buffer
inline constexpr size_t VOC_MAXTOKS = 128;    // token pointers, the null end included
inline constexpr size_t VOC_OOPSSIZE = 200;   // a command rebuilt after "oops"
inline constexpr size_t VOC_PHRASESIZE = 128; // the text of a phrase in messages
inline constexpr int VOC_MAXNP = 100;         // entries of a list, the end entry not counted
inline constexpr size_t VOC_NPLISTSIZE = VOC_MAXNP + 1;
inline constexpr int VOC_MAXWOBJS = 100;      // a word's object list, its -1 end included
inline constexpr size_t VOC_PRONMAX = 39;     // a pronoun's text in message 13

// Word-type bits of a token.
enum : uint16_t {
    VOCB_ARTICLE = 0x0001,
    VOCB_ADJ = 0x0002,
    VOCB_NOUN = 0x0004,
    VOCB_PREP = 0x0008,
    VOCB_VERB = 0x0010,
    VOCB_SPECIAL = 0x0020, // codes, separators, numbers, strings
    VOCB_PLURAL = 0x0040,
};

// Special-word codes (the separators "," and "." stand for "and" and "then").
enum : char {
    VOCS_OF = 'O',
    VOCS_AND = ',',
    VOCS_THEN = '.',
    VOCS_ALL = 'A',
    VOCS_BOTH = 'B',
    VOCS_EXCEPT = 'X',
    VOCS_ONE = 'N',
    VOCS_ONES = 'P',
    VOCS_IT = 'I',
    VOCS_THEM = 'T',
    VOCS_HIM = 'M',
    VOCS_HER = 'R',
};

// Prompt kinds of vocreadcmd, passed to the game's prompt function.
enum : int {
    VOCP_CMD = 0,     // a command
    VOCP_OOPS = 1,    // the line after an unknown word
    VOCP_WHICH = 2,   // the answer to "Which ... do you mean"
    VOCP_DOBJ = 3,    // the answer to a question for a direct object
    VOCP_IOBJ = 4,    // the answer to a question for an indirect object
};

// A noun-phrase entry. An ordinary phrase gives one entry per object its
// words name, all with the same npfirst and nplast; the special forms give
// one entry with npobj MCMON_NONE. A list ends with {MCMON_NONE, -, -, 0}.
struct npent {
    mcmon npobj = MCMON_NONE;
    const char *npfirst = nullptr; // the phrase's first word in the token buffer
    const char *nplast = nullptr;  // its last word
    uint16_t npflags = 0;
};

enum : uint16_t {
    NPF_ALL = 0x0001,
    NPF_EXCEPT = 0x0002, // named after "all ... but"; follows the NPF_ALL entry
    NPF_IT = 0x0004,
    NPF_THEM = 0x0008,
    NPF_NUM = 0x0010,    // npfirst and nplast point at the digits
    NPF_STR = 0x0020,    // npfirst and nplast point at the string token
    NPF_PLURAL = 0x0040, // an ordinary phrase with a plural in it
    NPF_HIM = 0x0080,
    NPF_HER = 0x0100,
};

inline bool npisend(const npent &e)
{
    return e.npobj == MCMON_NONE && e.npflags == 0;
}
inline void npsetend(npent *e)
{
    *e = npent{};
}

// ---- Tokens, word types, lines ----

// Splits src into tokens (lower-casing letters when lower is set); returns the
// number of tokens n, with toks[n] pointing at an empty token (the caller
// nulls it), or -1 after message 1. A token that would not fit the buffer or
// the array ends the line there; a quoted string is cut to the room left.
int voclex(voccx *ctx, const char *src, std::span<char> buf, std::span<char *> toks, bool lower);

// Types every token of the null-ended array. An unknown word shows message 2
// and reads the player's next line: "oops WORD" rebuilds the command with the
// correction (into buf and toks again) and types it afresh; anything else is
// a new command, copied into cmd with voccxpending set. 0 when every token
// has types; 1 when the command is abandoned. types holds a word per token.
int vocwtype(voccx *ctx, std::span<char> buf, std::span<char *> toks, std::span<uint16_t> types,
             std::span<char> cmd);

// Reads one line from the player into buf, after the game's prompt function
// (called with the prompt kind) or a blank line and ">". 0 when a line was
// read; 1 at the end of the input (buf then holds an empty line).
int vocreadcmd(voccx *ctx, char *buf, size_t size, int kind);

// Copies a text into a buffer, cut to fit and terminated.
void voccopy(std::span<char> dst, const char *src);

// The length word of a string token (its characters follow it).
uint16_t vocstrlen(const char *tok);

// ---- Noun phrases ----

// Fills list (room for VOC_MAXWOBJS) with the objects of the word's records in
// the class, ended by MCMON_NONE; the count, or 0 with the list empty after
// message 3 (more than 99 objects).
int vocwobjs(voccx *ctx, std::span<mcmon> list, const char *word, uint16_t wclass);
// Removes from a (ended by MCMON_NONE) every object not in b; the new count.
int vocintersect(std::span<mcmon> a, std::span<const mcmon> b);
// The class to look a phrase's word up under: VOCC_PLURAL, VOCC_NOUN or VOCC_ADJ.
// ofpos is the index of the phrase's "of", or -1.
uint16_t vocnounadj(uint16_t types, int i, int end, int ofpos);

// The text of a phrase in messages, cut to VOC_PHRASESIZE - 1 characters.
struct vocphrase {
    char text[VOC_PHRASESIZE] = {};
    size_t len = 0;
    void add(const char *s, size_t n);
    void add(const char *s);
};
// Appends the word printed for "of".
void vocofword(voccx *ctx, vocphrase *p);

// Reads one noun phrase at start into out (room for VOC_NPLISTSIZE); *next
// receives the index after it. The number of entries; 0 when no phrase starts
// here (or, silent, none matches); -1 after a message; -2 after message 10.
int vocnp1(voccx *ctx, std::span<char *const> toks, std::span<const uint16_t> types, int start, int *next,
           std::span<npent> out, bool silent);
// Reads a phrase, or with list set a comma-separated list of phrases, into
// out (room for VOC_NPLISTSIZE), ended by the end entry. The number of
// entries, 0 when there is no phrase, negative after a message.
int vocnplist(voccx *ctx, std::span<char *const> toks, std::span<const uint16_t> types, int start, int *next,
              std::span<npent> out, bool list, bool silent);
// Entries before the end entry.
int voccount(std::span<const npent> list);

// ---- Resolution ----

// Resolves in to objects in out (room for VOC_NPLISTSIZE): each output entry
// holds one object. choices is PRP_DOBJCHOICES or PRP_IOBJCHOICES, usable
// PRP_DOBJUSABLE or PRP_IOBJUSABLE, check the property of the silent check.
// 0 when out is complete; 1 when the command is to be dropped (a message was
// shown, or the answer to a question is the next command: it is then in cmd
// with voccxpending set). Errors raised by game code pass to the caller with
// out empty.
int vocresolve(voccx *ctx, std::span<npent> out, std::span<const npent> in, propid choices, propid usable,
               propid check, mcmon other, mcmon actor, mcmon verb, mcmon prep, std::span<char> cmd);
// May the verb use the object (the usable property, at 0-based position pos)?
int vocchkobj(voccx *ctx, mcmon obj, propid usable, int pos, mcmon actor, mcmon verb);
// Can the actor see the object?
int vocvisible(voccx *ctx, mcmon obj, mcmon actor);
// Puts the pronoun's object x into *out and returns 0 when the verb can use
// it; otherwise shows message 13 naming the pronoun and returns 1.
int vocpronoun(voccx *ctx, mcmon x, propid usable, mcmon actor, mcmon verb, npent *out, const char *defword,
               char code);
// Makes *out the entry of obj and sets its PRP_OBJVALUE to the value
// (stored form of the type: 4 bytes of a number, a string's length word).
void vocsetval(voccx *ctx, mcmon obj, uint8_t type, const uint8_t *val, npent *out);
