// Inside command execution: calls into game code, the property tests, and
// the state of one command that dispatch, the default objects and the
// questions for missing objects share.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>

#include "exec/cmd.h"
#include "format/dt.h"
#include "interp/run.h"
#include "object/obj.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"

// A top-level call of obj.prop: the stack and the heap are emptied first,
// then the objects are pushed last first (MCMON_NONE arrives as nil). The
// result, if any, stays on the stack until the next reset.
inline void cmdcall(voccx *ctx, mcmon obj, propid prop, std::initializer_list<mcmon> args)
{
    runcx *rc = ctx->voccxvm;
    runreset(rc);
    for (auto it = args.end(); it != args.begin();)
        runstkpushobj(rc, *--it);
    runppr(rc, obj, prop, static_cast<int>(args.size()));
}

// Does the object define the property itself (superclasses not asked)?
inline bool cmdown(voccx *ctx, mcmon obj, propid prop)
{
    return objownprop(ctx->voccxcache, obj, prop) != 0;
}

// Does the object define or inherit the property?
inline bool cmdhas(voccx *ctx, mcmon obj, propid prop)
{
    return objlookup(ctx->voccxcache, ctx->voccxerr, obj, prop, nullptr, false) != 0;
}

// Hides output while a candidate is checked and shows it again however the
// check ends.
struct cmdhide {
    fmtcx *f;
    bool on = true;
    explicit cmdhide(fmtcx *fx) : f(fx) { fmthide(f); }
    // True when the check printed something.
    bool end()
    {
        on = false;
        return fmtunhide(f) != 0;
    }
    ~cmdhide()
    {
        if (on)
            fmtunhide(f);
    }
    cmdhide(const cmdhide &) = delete;
    cmdhide &operator=(const cmdhide &) = delete;
};

// The buffers of one answer to a question for a missing object. The entries
// the phrase reader writes into the parser's list point into them, so they
// live as long as the command.
struct cmdans {
    char line[VOC_CMDSIZE] = {};
    char buf[VOC_TOKBUFSIZE] = {};
    char *toks[VOC_MAXTOKS] = {};
    uint16_t types[VOC_MAXTOKS] = {}; // a word per token: the typer writes one for each
};

// How one attempt at a command ended.
enum class cmdout {
    done,  // ran (or was abandoned): the parser goes on with the line
    drop,  // the parser drops the rest of the line
    retry, // an object was supplied: attempt the command again
    ask,   // an object is missing: cmdrsask is the kind
};

// One command while cmdrun runs it.
struct cmdrs {
    voccx *ctx = nullptr;
    mcmon actor = MCMON_NONE;  // never MCMON_NONE once dispatch has begun
    mcmon verb = MCMON_NONE;
    mcmon prep = MCMON_NONE;   // the preposition variable: defaults and 1016 change it
    uint16_t tploff = 0;       // offset of the verb's own template property, or 0
    bool hasaction = false;    // the verb defines action itself
    bool all = false;          // a direct object was named with the word for all
    npent *dobjs = nullptr;    // the parser's lists (VOC_NPLISTSIZE entries each)
    npent *iobjs = nullptr;
    std::span<char> cmd;
    int ask = 0;               // 0, ERR_ASKDO or ERR_ASKIO
    // A question's candidate walk has adopted an object of this kind (0
    // direct, 1 indirect): the next time the player is asked, so that a
    // command whose methods keep asking for the object they were given
    // cannot go round without reading a line.
    bool walked[2] = {};
    cmdans ans[2];             // 0 direct, 1 indirect
};

// The default objects (cmddef.cpp). cmddefdo: a command without objects
// whose verb has no action; retry when one was adopted, else ask (1015).
cmdout cmddefdo(cmdrs *R);
// A command with direct objects whose verb has no form without a
// preposition: retry, ask (1016) or drop.
cmdout cmddefio(cmdrs *R);
// Asks the player for the missing object (R->ask): retry or drop.
cmdout cmdask(cmdrs *R);
