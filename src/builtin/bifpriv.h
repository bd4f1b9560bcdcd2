// Shared steps of the built-ins: the argument-count check and pushing a copy
// of a value that lies inside a popped heap value.
#pragma once
#include <cstdint>

#include "builtin/bif.h"
#include "err/err.h"
#include "interp/run.h"

inline void bifargc(bifcx *ctx, int argc, int want)
{
    if (argc != want)
        errsig(ctx->bifcxerr, ERR_BIFARGC);
}

// A value popped k pops ago (0: the last one popped) still sits just above
// the stack top until something is pushed.
inline valslot *bifpopped(runcx *rc, int k)
{
    return rc->runcxsp + k;
}

// Pushes a string or list that was just built at heap offset off.
inline void bifpushref(runcx *rc, uint8_t type, uint32_t off)
{
    valslot s = valslotref(type, off);
    runstkpushraw(rc, &s);
}

// Pushes a copy of the stored value (type byte first) found off bytes into
// the heap value of the popped slot k. k + 1 popped slots are protected while
// room for a string or list is made, and the element is found again through
// its relocated slot.
void bifpushelemat(runcx *rc, int k, uint32_t off);
