// Inside the parser: character classes, calls into game code, and the guard
// that ends hidden output.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "format/cp437.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"

// Character classes of the tokenizer: the letters are the game character
// set's (the ASCII letters and the accented Latin ones, see cp437.h); every
// other byte above 127 is none of them.
inline bool voclower(int c) { return cp437lower(static_cast<uint8_t>(c)); }
inline bool vocupper(int c) { return cp437upper(static_cast<uint8_t>(c)); }
inline bool vocletter(int c) { return cp437letter(static_cast<uint8_t>(c)); }
inline bool vocdigit(int c) { return c >= '0' && c <= '9'; }
inline bool vocspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Letters, digits, apostrophes and hyphens: the characters of a word.
inline bool vocwordch(int c) { return vocletter(c) || vocdigit(c) || c == '\'' || c == '-'; }
inline char voctolower(char c) { return static_cast<char>(cp437tolower(static_cast<uint8_t>(c))); }

inline fmtcx *vocfmt(voccx *ctx)
{
    return ctx->voccxvm->runcxout;
}

// An argument of a call into game code: an object (nil for MCMON_NONE) or a number.
struct vocval {
    bool isnum = false;
    int32_t n = 0;
    static vocval obj(mcmon o) { return vocval{false, o}; }
    static vocval num(int32_t v) { return vocval{true, v}; }
};

// A top-level call of obj.prop: the stack and heap are emptied first, the
// arguments are pushed last first. The result, if any, is left on the stack.
inline void voccallp(voccx *ctx, mcmon obj, propid prop, std::initializer_list<vocval> args)
{
    runcx *rc = ctx->voccxvm;
    runreset(rc);
    for (auto it = args.end(); it != args.begin();) {
        --it;
        if (it->isnum)
            runstkpushnum(rc, it->n);
        else
            runstkpushobj(rc, static_cast<mcmon>(it->n));
    }
    runppr(rc, obj, prop, static_cast<int>(args.size()));
}

// The same for a function object with no arguments; nothing when fn is none.
inline void voccallf(voccx *ctx, mcmon fn)
{
    if (fn == MCMON_NONE)
        return;
    runcx *rc = ctx->voccxvm;
    runreset(rc);
    runcallfunc(rc, fn, 0);
}

// Hides output for a silent check and shows it again however the check ends.
struct vochide {
    fmtcx *f;
    bool on = true;
    explicit vochide(fmtcx *fx) : f(fx) { fmthide(f); }
    // 1 when something was printed while hidden.
    int end()
    {
        on = false;
        return fmtunhide(f);
    }
    ~vochide()
    {
        if (on)
            fmtunhide(f);
    }
    vochide(const vochide &) = delete;
    vochide &operator=(const vochide &) = delete;
};
