// Objects and properties: own and inherited lookup, setting, deleting,
// growing, resetting and re-marking object records in cache blocks.
#include "object/obj.h"

#include <cstring>

#include "format/le.h"
#include "object/dat.h"
#include "object/undo.h"


// Offset of the record after the one at off.
static uint16_t objpnext(const uint8_t *obj, uint16_t off)
{
    return static_cast<uint16_t>(off + OBJP_VAL + objpsize(obj, off));
}

uint64_t objgentab = 1;
uint64_t objgenval = 1;

void objinitrec(uint8_t *obj, uint16_t nsc, const mcmon *sc)
{
    objtablebump();
    uint16_t first = static_cast<uint16_t>(OBJ_OFFSC + 2 * nsc);
    std::memset(obj, 0, OBJ_OFFSC);
    lewr16(obj + OBJ_OFFNSC, nsc);
    lewr16(obj + OBJ_OFFFREE, first);
    lewr16(obj + OBJ_OFFLFREE, first);
    for (uint16_t i = 0; i < nsc; ++i)
        lewr16(obj + OBJ_OFFSC + 2 * i, sc[i]);
}

uint16_t objownp(const uint8_t *obj, propid prop)
{
    uint16_t off = objfirst(obj), n = objnprop(obj), superseded = 0;
    for (uint16_t i = 0; i < n; ++i, off = objpnext(obj, off)) {
        if (objpprop(obj, off) != prop)
            continue;
        if (!(objpflags(obj, off) & OBJPF_SUPERSEDED))
            return off;
        superseded = off;
    }
    return superseded;
}

uint16_t objownlive(const uint8_t *obj, propid prop)
{
    uint16_t off = objfirst(obj), n = objnprop(obj);
    for (uint16_t i = 0; i < n; ++i, off = objpnext(obj, off)) {
        if (objpprop(obj, off) == prop && !(objpflags(obj, off) & OBJPF_SUPERSEDED))
            return off;
    }
    return 0;
}

uint16_t objownprop(mcmcx *cx, mcmon obj, propid prop, uint8_t *type)
{
    mcmlockg g(cx, obj);
    uint16_t off = objownp(g.ptr(), prop);
    if (off && type)
        *type = objptype(g.ptr(), off);
    return off;
}

// State of one inherited lookup or descent test: the work done so far, which
// bounds what a cyclic or absurd hierarchy from a game file can cost.
struct objwalk {
    mcmcx *cx;
    errcx *ec;
    int visits;
};

static void objvisit(objwalk *w, int depth)
{
    if (depth > OBJ_MAXDEPTH || ++w->visits > OBJ_MAXVISITS)
        errsig(w->ec, ERR_REDIR);
}

static bool objdesc1(objwalk *w, const uint8_t *obj, mcmon ancestor, int depth);

static bool objdescn(objwalk *w, mcmon obj, mcmon ancestor, int depth)
{
    objvisit(w, depth);
    mcmlockg g(w->cx, obj);
    return objdesc1(w, g.ptr(), ancestor, depth);
}

static bool objdesc1(objwalk *w, const uint8_t *obj, mcmon ancestor, int depth)
{
    uint16_t n = objnsc(obj);
    for (uint16_t i = 0; i < n; ++i) {
        mcmon sc = objsc(obj, i);
        if (sc == ancestor || objdescn(w, sc, ancestor, depth + 1))
            return true;
    }
    return false;
}

bool objdescends(mcmcx *cx, errcx *ec, const uint8_t *obj, mcmon ancestor)
{
    objwalk w{cx, ec, 0};
    return objdesc1(&w, obj, ancestor, 0);
}

bool objdescendsn(mcmcx *cx, errcx *ec, mcmon obj, mcmon ancestor)
{
    objwalk w{cx, ec, 0};
    return objdescn(&w, obj, ancestor, 0);
}

static uint16_t objlook1(objwalk *w, mcmon obj, propid prop, mcmon *definer, bool superonly,
                         int depth)
{
    objvisit(w, depth);
    // The lock is held across the superclass walk; the guard releases it on
    // every path, a raise included. Locked data does not move, so the pointer
    // stays good while other objects are loaded.
    mcmlockg g(w->cx, obj);
    const uint8_t *p = g.ptr();
    if (!superonly) {
        for (;;) {
            uint16_t off = objownlive(p, prop);
            if (off == 0)
                break;
            if (objptype(p, off) != DT_REDIRECT) {
                *definer = obj;
                return off;
            }
            propid to = lerd16(objpval(p, off));
            if (to == prop)
                errsig(w->ec, ERR_REDIR);
            prop = to;
            objvisit(w, depth);
        }
    }
    uint16_t best = 0;
    mcmon bestdef = MCMON_NONE;
    uint16_t n = objnsc(p);
    for (uint16_t i = 0; i < n; ++i) {
        mcmon d = MCMON_NONE;
        uint16_t off = objlook1(w, objsc(p, i), prop, &d, false, depth + 1);
        if (off == 0)
            continue;
        // A later path's definer wins only when it is more specific.
        if (best == 0 || (d != bestdef && objdescn(w, d, bestdef, depth + 1))) {
            best = off;
            bestdef = d;
        }
    }
    *definer = bestdef;
    return best;
}

uint16_t objlookup(mcmcx *cx, errcx *ec, mcmon obj, propid prop, mcmon *definer, bool superonly)
{
    objwalk w{cx, ec, 0};
    mcmon d = MCMON_NONE;
    uint16_t off = objlook1(&w, obj, prop, &d, superonly, 0);
    if (definer)
        *definer = off ? d : MCMON_NONE;
    return off;
}

// Delete the record at off of locked data: a loaded record is marked, an
// appended one taken out of the table.
static void objremp(uint8_t *p, uint16_t off)
{
    objtablebump();
    if (off < objlfree(p)) {
        p[off + OBJP_FLAGS] |= OBJPF_SUPERSEDED;
        return;
    }
    uint16_t siz = static_cast<uint16_t>(OBJP_VAL + objpsize(p, off));
    uint16_t free = objfree(p);
    std::memmove(p + off, p + off + siz, free - off - siz);
    lewr16(p + OBJ_OFFNPROP, static_cast<uint16_t>(objnprop(p) - 1));
    lewr16(p + OBJ_OFFFREE, static_cast<uint16_t>(free - siz));
}

// Record the change about to be made to a property in the undo log.
static void objlog(objucx *undo, mcmon obj, propid prop, const uint8_t *p, uint16_t live)
{
    uint8_t kind;
    uint16_t recsiz = 0;
    if (live == 0) {
        kind = UNDO_NEWPROP;
    } else if (live < objlfree(p)) {
        kind = UNDO_LOADPROP;
    } else {
        kind = UNDO_OLDPROP;
        recsiz = static_cast<uint16_t>(OBJP_VAL + objpsize(p, live));
    }
    uint8_t *u = undorecord(undo, kind, static_cast<uint16_t>(4 + recsiz));
    lewr16(u, obj);
    lewr16(u + 2, prop);
    if (recsiz)
        std::memcpy(u + 4, p + live, recsiz);
}

bool objlogin(objucx *undo, mcmon obj, propid prop, const uint8_t *p, uint16_t live)
{
    if (!undohassave(undo))
        return true;
    // The log's one refusal (a record larger than the whole log) is left to
    // objstore, which raises it before changing anything.
    if (!undofits(undo, 4u + OBJP_VAL + objpsize(p, live)))
        return false;
    objlog(undo, obj, prop, p, live);
    return true;
}

// objstore with the value's size given.
static uint16_t objstore1(mcmcx *cx, mcmon obj, propid prop, uint8_t type, const uint8_t *val,
                          uint16_t vsiz, objucx *undo)
{
    mcmlockg g(cx, obj);
    uint8_t *p = g.ptr();
    uint16_t off = objownp(p, prop);
    // The record in force, if any: a superseded one (a deleted loaded
    // property) counts as none, so that undo leaves it deleted.
    uint16_t live = (off && !(objpflags(p, off) & OBJPF_SUPERSEDED)) ? off : 0;
    if (undo && undohassave(undo))
        objlog(undo, obj, prop, p, live);

    bool appended = live != 0 && live >= objlfree(p);
    if (appended && objpsize(p, live) >= vsiz) {
        // Overwrite in place; the size field keeps its old value.
        ++objgenval;
        p[live + OBJP_TYPE] = type;
        std::memmove(p + live + OBJP_VAL, val, vsiz);
        g.touch();
        return live;
    }

    // Grow first, so that a failure leaves the object as it was. The room
    // needed is counted after the old record has gone.
    uint32_t freeafter = objfree(p) - (appended ? OBJP_VAL + objpsize(p, live) : 0u);
    uint32_t blk = mcmsize(cx, obj);
    if (blk - freeafter < uint32_t(vsiz) + OBJP_VAL) {
        uint32_t want = freeafter + vsiz + OBJP_VAL + OBJ_SLACK - blk;
        uint16_t count = want > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(want);
        p = objextend(cx, obj, &count);
        g.refresh(p);
    }
    if (off)
        objremp(p, off);
    objtablebump();
    uint16_t at = objfree(p);
    lewr16(p + at + OBJP_PROP, prop);
    p[at + OBJP_TYPE] = type;
    lewr16(p + at + OBJP_SIZE, vsiz);
    p[at + OBJP_FLAGS] = 0;
    std::memmove(p + at + OBJP_VAL, val, vsiz);
    lewr16(p + OBJ_OFFNPROP, static_cast<uint16_t>(objnprop(p) + 1));
    lewr16(p + OBJ_OFFFREE, static_cast<uint16_t>(at + OBJP_VAL + vsiz));
    g.touch();
    return at;
}

uint16_t objstore(mcmcx *cx, mcmon obj, propid prop, uint8_t type, const uint8_t *val, objucx *undo)
{
    uint16_t vsiz = valsize(type, val);
    if (uint16_t off = objstorein(cx, obj, prop, type, val, vsiz, undo, 0))
        return off;
    return objstore1(cx, obj, prop, type, val, vsiz, undo);
}

// Undo of kind 2: put the saved record back. Method code has no size of its
// own in the value, so its record's size is used.
void objrestorerec(mcmcx *cx, mcmon obj, const uint8_t *rec)
{
    uint8_t type = rec[OBJP_TYPE];
    const uint8_t *val = rec + OBJP_VAL;
    uint16_t vsiz = type == DT_CODE ? lerd16(rec + OBJP_SIZE) : valsize(type, val);
    objstore1(cx, obj, lerd16(rec + OBJP_PROP), type, val, vsiz, nullptr);
}

void objremove(mcmcx *cx, mcmon obj, propid prop)
{
    mcmlockg g(cx, obj);
    uint16_t off = objownp(g.ptr(), prop);
    if (off == 0)
        return;
    objremp(g.ptr(), off);
    g.touch();
}

uint8_t *objextend(mcmcx *cx, mcmon obj, uint16_t *count)
{
    uint16_t cur = mcmsize(cx, obj);
    // Sizes beyond a 16-bit block are refused by the cache (error 11).
    uint32_t want = uint32_t(cur) + *count;
    uint8_t *p = mcmresize(cx, obj, want > 0xFFFE ? 0xFFFE : static_cast<uint16_t>(want));
    *count = static_cast<uint16_t>(mcmsize(cx, obj) - cur);
    return p;
}

static void objresetp(uint8_t *p)
{
    objtablebump();
    uint16_t n = objlnprop(p);
    lewr16(p + OBJ_OFFNPROP, n);
    lewr16(p + OBJ_OFFFREE, objlfree(p));
    uint16_t off = objfirst(p);
    for (uint16_t i = 0; i < n; ++i, off = objpnext(p, off))
        p[off + OBJP_FLAGS] &= static_cast<uint8_t>(~OBJPF_SUPERSEDED);
}

void objreset(mcmcx *cx, mcmon obj)
{
    mcmlockg g(cx, obj);
    // A block that is no sound object record (a function that the game
    // file gave an inheritance record, so that restart and restore revert
    // it) is left alone: nothing changed it, and walking it as records
    // would write anywhere.
    if (!objcheck(g.ptr(), mcmsize(cx, obj)))
        return;
    objresetp(g.ptr());
    g.touch();
}

void objrevert(void *cx, mcmon obj)
{
    objreset(static_cast<mcmcx *>(cx), obj);
}

bool objfixmarks(mcmcx *cx, mcmon obj)
{
    mcmlockg g(cx, obj);
    uint8_t *p = g.ptr();
    if (!objcheck(p, mcmsize(cx, obj))) {
        // The loaded area was checked when the object entered the cache and
        // has not changed since the reset before the write-back; only the
        // appended part can be at fault.
        objresetp(p);
        g.touch();
        return false;
    }
    objtablebump();
    uint16_t ln = objlnprop(p), n = objnprop(p);
    uint16_t off = objfirst(p);
    for (uint16_t i = 0; i < n; ++i, off = objpnext(p, off)) {
        if (i < ln)
            continue;
        propid prop = objpprop(p, off);
        uint16_t lo = objfirst(p);
        for (uint16_t j = 0; j < ln; ++j, lo = objpnext(p, lo)) {
            if (objpprop(p, lo) == prop) {
                p[lo + OBJP_FLAGS] |= OBJPF_SUPERSEDED;
                break;
            }
        }
    }
    g.touch();
    return true;
}

bool objcheck(const uint8_t *obj, uint32_t avail)
{
    if (avail < OBJ_OFFSC)
        return false;
    uint32_t first = OBJ_OFFSC + 2u * objnsc(obj);
    uint32_t n = objnprop(obj), free = objfree(obj);
    uint32_t ln = objlnprop(obj), lfree = objlfree(obj);
    if (first > lfree || lfree > free || free > avail || ln > n)
        return false;
    uint32_t off = first;
    if (ln == 0 && off != lfree)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t end = i < ln ? lfree : free;
        if (off + OBJP_VAL > end)
            return false;
        uint32_t siz = lerd16(obj + off + OBJP_SIZE);
        if (off + OBJP_VAL + siz > end)
            return false;
        if (!valcheck(obj[off + OBJP_TYPE], obj + off + OBJP_VAL, siz))
            return false;
        off += OBJP_VAL + siz;
        if (i + 1 == ln && off != lfree)
            return false;
    }
    return off == free;
}
