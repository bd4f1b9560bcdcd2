// The sentence reader and command entry: a command line is rewritten by the
// game's preparse function, split into sentences (at periods and "then") and
// each sentence into commands (at commas); every command may name an actor
// first ("bob, go north") and then has a verb of one or two words and up to
// two noun-phrase lists in one of a few fixed forms:
//
//   V                 V P  (P a particle of V)
//   V D               V P D            V D P  (P a particle of V)
//   V D P I           V D P I P2  (P2 a particle of V)
//   V I D             V I D P2    (the preposition "to" is understood)
//
// Each command goes to command execution (cmdrun) with its actor, verb words,
// preposition and the two unresolved lists.
#pragma once
#include <cstddef>
#include <span>

#include "format/dt.h"
#include "parser/vocab.h"

struct voccx;

// The state of one sentence while its commands are read. The actor named in
// one command stays for the commands after it; the preposition does not.
struct vocsent {
    voccx *ctx = nullptr;
    std::span<char *> toks;    // null-ended
    std::span<uint16_t> types; // one per token
    std::span<char> cmd;       // the command buffer
    npent dobj[VOC_NPLISTSIZE];
    npent iobj[VOC_NPLISTSIZE];
    mcmon actor = MCMON_NONE;
    mcmon prep = MCMON_NONE;
    const char *verb = nullptr;     // the verb's first word
    const char *particle = nullptr; // its second word, or null
    int result = 0;                 // cmdrun's result for the last command
};

// Parses and runs one command line (cmd: the 128-byte buffer, which the
// preparse function may rewrite and a question may fill with a new command).
// 1 when the rest of the line was dropped after a sentence that could not be
// read or a command that asked for it; 0 otherwise.
int voccommand(voccx *ctx, std::span<char> cmd);

// Reads and runs the commands of one sentence (toks: its tokens, null-ended).
// 0 when the sentence was processed; 1 after a parser message, when the line
// is to be dropped; otherwise cmdrun's nonzero result.
int vocsentence(voccx *ctx, std::span<char *> toks, std::span<char> cmd);

// When the token at i ends the command (none, "," or "."), hands the command
// to cmdrun with the direct and indirect lists given (the sentence's own
// ones, or the two swapped), keeps its result in s->result and returns true.
bool vocexecif(vocsent *s, int i, npent *dobj, npent *iobj);
inline bool vocexecif(vocsent *s, int i)
{
    return vocexecif(s, i, s->dobj, s->iobj);
}

// The actor named at the start of a command (a phrase of one object that is
// followed by a comma), or MCMON_NONE. *next receives the index after the
// actor's comma; when there is no actor, start, or an index past it when the
// phrase was read and refused with a message (the command is then dropped).
mcmon vocactor(vocsent *s, int start, int *next);
