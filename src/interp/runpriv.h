// Inside the interpreter: the lock on a running body's code object, and the
// entry points the calls and the interpreter loop share.
#pragma once
#include <cstdint>

#include "cache/mcm.h"
#include "err/err.h"
#include "interp/run.h"

// Error codes of the interpreter that the value and object layers do not name.
enum : int {
    RUN_ERRSTKFULL = 1001,
    RUN_ERRNUM = 1003,
    RUN_ERRSTKEMPTY = 1004,
    RUN_ERRLOG = 1005,
    RUN_ERRSTR = 1007,
    RUN_ERROBJ = 1010,
    RUN_ERRFN = 1011,
    RUN_ERRPROP = 1012,
    RUN_ERREXIT = 1013,
    RUN_ERRABORT = 1014,
    RUN_ERRASKDO = 1015,
    RUN_ERRASKIO = 1016,
    RUN_ERRLIST = 1020,
    RUN_ERRARGC = 1026,
    RUN_ERRDEFER = 1036,
    // Malformed byte code: an invalid opcode, an instruction or operand past
    // the end of its code, a jump outside it, a local or argument outside the
    // frame, a frame entered twice or left without being entered, a built-in
    // or external-function number beyond its table, an inherited call from a
    // plain function.
    RUN_ERRCODE = 1039,
    RUN_ERRNOOBJ = 1040,
    RUN_ERRXFN = 1041,
    RUN_ERRDIV0 = 1044,
    RUN_ERRNODBG = 2013,
};

// The code of one running body and the lock on the object that holds it:
// [base + off, base + off + len) is the code while the object is locked.
// The lock is dropped while the body calls out (save) and taken again after
// (restore); the destructor releases it only while it is held, so an error
// raised during a call-out never unlocks the object twice.
struct runcode {
    mcmcx *mem;
    errcx *ec;
    mcmon obj;
    const uint8_t *base = nullptr;
    uint16_t off = 0;
    uint16_t len = 0;
    bool locked = false;
    bool func = false;     // a function object, not a method of an object
    bool borrowed = false; // the lock belongs to someone else: never released here

    runcode(mcmcx *m, errcx *e, mcmon o) : mem(m), ec(e), obj(o)
    {
        base = mcmlock(m, o);
        locked = true;
    }
    // A view of a code object that an outside caller holds locked.
    struct borrow {};
    runcode(mcmcx *m, errcx *e, mcmon o, borrow) : mem(m), ec(e), obj(o), borrowed(true)
    {
        base = mcmlock(m, o);
        mcmunlock(m, o);
        locked = true;
    }
    ~runcode()
    {
        if (locked && !borrowed)
            mcmunlock(mem, obj);
    }
    runcode(const runcode &) = delete;
    runcode &operator=(const runcode &) = delete;

    // The code position as an offset; the object is unlocked.
    uint16_t save(const uint8_t *pc)
    {
        uint16_t o = static_cast<uint16_t>(pc - base);
        locked = false;
        mcmunlock(mem, obj);
        return o;
    }
    // Locks the object again (it may have moved or been reloaded) and
    // rebuilds the position. Code that no longer fits the object's block
    // (it came back smaller while the body was calling out) is refused.
    const uint8_t *restore(uint16_t o)
    {
        const uint8_t *was = base;
        base = mcmlock(mem, obj);
        locked = true;
        // Blocks only grow in place; one that moved may have been resized.
        if (base != was && static_cast<uint32_t>(off) + len > mcmsize(mem, obj))
            errsig(ec, RUN_ERRCODE);
        return base + o;
    }
    // Unlocks for good (the body has finished with its code).
    void release()
    {
        if (locked) {
            locked = false;
            if (!borrowed)
                mcmunlock(mem, obj);
        }
    }
};

// Most bodies of game code running one inside the other. Each nesting
// costs the interpreter's own stack, and a body may call without building a
// frame, so the value stack alone does not bound it; deeper nesting is a
// stack overflow (1001).
inline constexpr int RUN_MAXDEPTH = 1000;

// Runs the body until it returns. code is locked on entry and on a normal
// return; self is MCMON_NONE for a plain function; prop is 0 for a function.
void runinterp(runcx *ctx, runcode *code, mcmon self, propid prop, int argc);

// runcallprop with the caller's code given as its lock (or null): the
// caller's code object is unlocked while a method runs, and *pc rebuilt.
void runcallprop1(runcx *ctx, runcode *caller, const uint8_t **pc, mcmon target, propid prop,
                  bool superonly, int argc, mcmon self);
