// The parser context and the vocabulary store: the word dictionary, the
// inheritance record of every object, the special and compound words, the
// required objects named by the game file, the pronouns and the saved
// command of the repeat verb.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "format/dt.h"
#include "format/gam.h"
#include "format/prp.h"

struct errcx;
struct mcmcx;
struct runcx;
struct objucx;
struct tmrtab;
struct npent;
struct voccx;

// Reads one line for the parser: shows the prompt (when not empty), then puts
// the line into buf (at most size - 1 characters and a terminator, no line
// end). 0 when a line was read; otherwise buf holds an empty line. The command
// reader installs itself here with its own context.
using vocreadfn = int (*)(void *ctx, const char *prompt, char *buf, size_t size);
// Asks the player for a file name another way than on the line (the
// console's file selector): one of the console's CON_ASK results, the name
// in buf with CON_ASKOK; CON_ASKLINE when the question is to be asked on the
// line after all (no selector, or a command script gives the answers).
using vocaskfn = int (*)(void *ctx, const char *prompt, char *buf, size_t size);

// What the sentence reader hands each parsed command to: cmdrun's own
// signature (actor, preposition, the verb's two words, the two unresolved
// lists, the sentence's tokens, the command buffer); nonzero drops the rest
// of the line.
using voccmdfn = int (*)(voccx *ctx, mcmon actor, mcmon prep, const char *verb1, const char *verb2, npent *dobjs,
                         npent *iobjs, char **toks, std::span<char> cmd);

// Inheritance record flags beside the file's (IRF_CLASS, format/gam.h).
enum : uint8_t {
    IRF_FILEFMT = 0x04, // input only: the superclass array is in the file's layout
};

// One dictionary entry: a word (or word pair), its class and its object.
// The text of both words, lower case and unterminated, follows the record.
// The record is packed so that the text follows its last field; records are
// carved at multiples of eight bytes, so the links stay aligned.
struct [[gnu::packed]] vocwrec {
    vocwrec *wrnext;  // next of the hash chain
    vocwrec *wrgnext; // next of the chain's records with the same word key
    uint16_t wrlen1;
    uint16_t wrlen2;
    uint16_t wrclass;
    mcmon wrobj;
    uint16_t wrflags;

    const uint8_t *wrtext() const { return reinterpret_cast<const uint8_t *>(this + 1); }
    uint8_t *wrtext() { return reinterpret_cast<uint8_t *>(this + 1); }
};

// One object's inheritance record; irnsc superclass numbers follow it.
struct vocirec {
    uint8_t irnsc;
    uint8_t irflags;
    mcmon irloc;  // location, or MCMON_NONE
    mcmon iriloc; // location inherited from a superclass
    const mcmon *irsc() const { return reinterpret_cast<const mcmon *>(this + 1); }
    mcmon *irsc() { return reinterpret_cast<mcmon *>(this + 1); }
};

inline constexpr size_t VOC_POOLSIZE = 8192;
inline constexpr int VOC_INHPAGES = 256; // every object number
inline constexpr int VOC_MAXTHEM = 100;

struct voccx {
    errcx *voccxerr = nullptr;
    runcx *voccxvm = nullptr;
    mcmcx *voccxcache = nullptr;
    objucx *voccxulog = nullptr;

    // Word pools: records are carved from the current pool; pools are never freed.
    std::vector<std::unique_ptr<uint8_t[]>> voccxwpools;
    uint8_t *voccxwpool = nullptr;
    size_t voccxwleft = 0;
    vocwrec *voccxhash[256] = {};
    // The same records by word key (vocwkey), each key's in chain order:
    // an open-addressed table, a power of two in size and at most three
    // quarters full.
    struct vocwgrp {
        uint64_t key;
        vocwrec *head; // null: a free slot
    };
    std::vector<vocwgrp> voccxwgrp;
    size_t voccxwgrpn = 0; // keys in use

    // Images of the CMPD and SPECWORD sections (empty: none).
    std::vector<uint8_t> voccxcmpd;
    std::vector<uint8_t> voccxspec;
    bool voccxhasspec = false;

    // Inheritance: page p holds the records of objects p*256 .. p*256+255.
    std::unique_ptr<vocirec *[]> voccxinh[VOC_INHPAGES];
    std::vector<std::unique_ptr<uint8_t[]>> voccxipools;
    size_t voccxiused = VOC_POOLSIZE; // full, so that the first record opens a pool
    size_t voccxicount = 0;           // records added so far
    // The objects the game file delivers as functions (records of type 1),
    // by number: what a function reference from outside (a saved game) must
    // name. Set by the loader.
    std::vector<bool> voccxfuncs;

    // The objects by location, made from the inheritance records when first
    // asked for and made again after a record was added: voccxlochead[l] is
    // the lowest non-class object placed in l, voccxlocnext[o] the next
    // higher one placed where o is. Only locations below the records' range
    // (voccxlochead.size()) are covered.
    std::vector<mcmon> voccxlochead;
    std::unique_ptr<mcmon[]> voccxlocnext;
    size_t voccxlocof = SIZE_MAX; // voccxicount when the index was made

    // Set when the command buffer holds a new command typed in place of an answer.
    int voccxpending = 0;

    // Where the parser reads the player's lines (none: every line is empty).
    vocreadfn voccxread = nullptr;
    void *voccxreadcx = nullptr;
    // Where askfile asks first (none: on the line); its context is voccxreadcx.
    vocaskfn voccxask = nullptr;

    // Where the sentence reader sends each command; none: cmdrun. Only a
    // test puts something else here, to see what the reader parsed.
    voccmdfn voccxcmdrun = nullptr;

    // Timer tables: daemons, fuses and notifiers.
    tmrtab *voccxdtab = nullptr;
    uint16_t voccxdcnt = 0;
    tmrtab *voccxftab = nullptr;
    uint16_t voccxfcnt = 0;
    tmrtab *voccxntab = nullptr;
    uint16_t voccxncnt = 0;

    char voccxstamp[26] = {};

    // Required objects and functions (the game file's REQ section).
    mcmon voccxactorverb = MCMON_NONE;
    mcmon voccxplayer = MCMON_NONE;
    mcmon voccxstrobj = MCMON_NONE;
    mcmon voccxnumobj = MCMON_NONE;
    mcmon voccxemptyfn = MCMON_NONE;
    mcmon voccxpreparsefn = MCMON_NONE;
    mcmon voccxagainverb = 0;
    mcmon voccxinitfn = 0;
    mcmon voccxperrfn = 0;
    mcmon voccxpromptfn = 0;

    // Pronouns.
    mcmon voccxpit = MCMON_NONE;
    mcmon voccxphim = MCMON_NONE;
    mcmon voccxpher = MCMON_NONE;
    uint16_t voccxpthcnt = 0;
    mcmon voccxpthem[VOC_MAXTHEM] = {};

    // The saved command of the repeat verb.
    mcmon voccxagact = 0;
    mcmon voccxagverb = MCMON_NONE;
    mcmon voccxagdobj = 0;
    mcmon voccxagiobj = 0;
    mcmon voccxagprep = 0;
    uint8_t voccxagtpl[10] = {};
};

// Fills a fresh context with the contexts it works with. The timer tables
// are made by the timer module.
void vocsetup(voccx *ctx, errcx *ec, mcmcx *cache, runcx *vm, objucx *undo);

// Adds one word record (both words are stored lower case).
void vocadd2(voccx *ctx, uint16_t wclass, mcmon obj, uint16_t flags, const uint8_t *w1, uint16_t l1,
             const uint8_t *w2, uint16_t l2);
// Adds an object's inheritance record; error 450 when it has one already.
// With IRF_FILEFMT in flags, sc points at n little-endian 16-bit words.
vocirec *vociadd(voccx *ctx, mcmon obj, mcmon loc, uint8_t n, const void *sc, uint8_t flags);
// The object's inheritance record, or null.
vocirec *vocinh(const voccx *ctx, mcmon obj);
// The objects that are no class and whose record places them in loc (their
// location, or the inherited one when they have none), in ascending order:
// the first after MCMON_NONE, the next after each one given, MCMON_NONE at
// the end. A step costs little, except that the first after records were
// added walks them all.
mcmon vocnextin(voccx *ctx, mcmon loc, mcmon after);

uint8_t vocwhash(const uint8_t *w, size_t len);
// A word's key: its first six bytes, or all of them and its length when it
// is shorter. Every dictionary word that a typed word matches (vocwmatch)
// has the typed word's key, and lies in its hash chain; the records of one
// key are linked by wrgnext in the order of the chain, so a lookup walks
// those alone and meets the same records in the same order.
uint64_t vocwkey(const uint8_t *w, size_t len);
// The first record of the hash chain whose first word has the key of t
// (the only records t can match), or null; the others follow by wrgnext.
vocwrec *vocwfirst(const voccx *ctx, const uint8_t *t, size_t len);
// Typed word t against dictionary word d: equal, or t of six or more
// letters being the start of d.
bool vocwmatch(const uint8_t *t, size_t lt, const uint8_t *d, size_t ld);
// The best record for the words in the class (the shortest first word).
vocwrec *vocfindw(voccx *ctx, const uint8_t *t1, size_t l1, const uint8_t *t2, size_t l2, uint16_t wclass);
// The next record with the same words and class as r.
vocwrec *vocnextw(voccx *ctx, const vocwrec *r);

// Reverts every object that has an inheritance record (restart, restore).
void vocreset(voccx *ctx);

// The special-word code of a token ('A' for "all" and so on), or 0.
char vocspecial(const voccx *ctx, const uint8_t *t, size_t len);
