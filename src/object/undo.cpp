// The undo log: reserving records in the ring, dropping the oldest, and
// reversing records back to a savepoint.
#include "object/undo.h"

#include <new>

#include "format/le.h"
#include "object/obj.h"

// Keeps changes reversible in a fixed ring of bytes. undorecord reserves space at the head,
// dropping the oldest records from the tail when room is short, and its caller fills in the
// payload. Links lead from newer to older records, so undotosave can find the latest savepoint and
// let undostep reverse records newest first. Dropping walks the other way, from the tail upwards,
// and needs the record lengths that undorecsize works out from the kind.
objucxptr objuini(mcmcx *cx, errcx *ec, uint16_t size, objuapplyfn apply, objusizefn sizefn,
                  void *cbcx)
{
    objucxptr u;
    try {
        u = std::make_unique<objucx>();
        u->objucxbuf = std::make_unique<uint8_t[]>(size ? size : 1);
    } catch (const std::bad_alloc &) {
        // The lines below rely on errsig not returning: after a failed allocation u may still be
        // null.
        errsig(ec, ERR_NOMEM);
    }
    u->objucxmcx = cx;
    u->objucxerr = ec;
    u->objucxsize = size;
    u->objucxapply = apply;
    u->objucxsizefn = sizefn;
    u->objucxcbcx = cbcx;
    return u;
}

objucxptr undocreate(mcmcx *cx, errcx *ec, uint16_t size)
{
    if (size == 0)
        return nullptr;
    return objuini(cx, ec, size, nullptr, nullptr, nullptr);
}

void objusetclient(objucx *u, objuapplyfn apply, objusizefn sizefn, void *cbcx)
{
    u->objucxapply = apply;
    u->objucxsizefn = sizefn;
    u->objucxcbcx = cbcx;
}

static uint16_t undolink(const objucx *u, uint16_t off)
{
    return lerd16(u->objucxbuf.get() + off + 1);
}

uint16_t undorecsize(const objucx *u, uint16_t off)
{
    const uint8_t *r = u->objucxbuf.get() + off;
    switch (r[0]) {
    case UNDO_NEWPROP:
    case UNDO_LOADPROP:
        return 7;
    case UNDO_OLDPROP:
        // kind, link, object, property, then the saved record's header: its
        // size word lies 3 bytes into the record.
        return static_cast<uint16_t>(13 + lerd16(r + 7 + 3));
    case UNDO_CLIENT:
        return static_cast<uint16_t>(3 + u->objucxsizefn(u->objucxcbcx, r + 3));
    default:
        return 3;
    }
}

static void undoreset(objucx *u)
{
    u->objucxhead = u->objucxtail = u->objucxlast = u->objucxhigh = 0;
    u->objucxsaves = 0;
}

// Drop the oldest record.
static void undodrop(objucx *u)
{
    // The last record held has no successor to move the tail to. The reset also clears the
    // savepoint count.
    if (u->objucxtail == u->objucxlast) {
        undoreset(u);
        return;
    }
    if (u->objucxbuf[u->objucxtail] == UNDO_SAVEPT)
        --u->objucxsaves;
    if (u->objucxtail == u->objucxhigh)
        u->objucxtail = 0;
    else
        u->objucxtail = static_cast<uint16_t>(u->objucxtail + undorecsize(u, u->objucxtail));
}

uint8_t *undorecord(objucx *u, uint8_t kind, uint16_t payload)
{
    uint32_t n = uint32_t(payload) + 3;
    if (!undofits(u, payload))
        errsig(u->objucxerr, ERR_UNDOBIG);
    // A client record does not store its length, so dropping it later depends on the size
    // callback.
    ERR_ASSERT(kind != UNDO_CLIENT || u->objucxsizefn != nullptr, "undo");
    uint32_t size = u->objucxsize;

    if (undoempty(u)) {
        undoreset(u);
    } else {
        // In a log that is not empty, tail equal to head means a completely full ring, so it
        // counts as wrapped.
        bool wrapped = !(u->objucxtail < u->objucxhead);
        // With size 100, tail 0 and head 95, a savepoint (3 bytes) still fits, but a 7-byte record
        // goes to 0 and the records there are dropped until the tail is at 7 or beyond.
        if (!wrapped && size - u->objucxhead < n) {
            u->objucxhigh = u->objucxlast;
            u->objucxhead = 0;
            wrapped = true;
        }
        // Wrapped: the free room lies between head and tail. Drop the oldest
        // records until it is large enough, or until the tail has wrapped
        // past the head too.
        while (wrapped && uint32_t(u->objucxtail - u->objucxhead) < n) {
            undodrop(u);
            if (undoempty(u))
                break;
            // The tail has gone back to 0, so the free room now runs from the head to the buffer's
            // end. If that is too short, the head wraps as well and dropping goes on.
            if (u->objucxtail <= u->objucxhead) {
                if (size - u->objucxhead >= n)
                    break;
                u->objucxhigh = u->objucxlast;
                u->objucxhead = 0;
            }
        }
    }

    uint8_t *b = u->objucxbuf.get();
    uint16_t at = u->objucxhead;
    b[at] = kind;
    if (kind == UNDO_SAVEPT)
        ++u->objucxsaves;
    lewr16(b + at + 1, u->objucxlast);
    u->objucxlast = at;
    if (at > u->objucxhigh)
        u->objucxhigh = at;
    u->objucxhead = static_cast<uint16_t>(at + n);
    return b + at + 3;
}

void undosavept(objucx *u)
{
    // A savepoint with no record after it closes a step that changed
    // nothing (a command that looked, or one the game refused): it serves
    // as the new step's savepoint instead of a second one behind it, so
    // that undoing never takes back an empty step and reports it done.
    if (!undoempty(u) && u->objucxbuf[u->objucxlast] == UNDO_SAVEPT)
        return;
    undorecord(u, UNDO_SAVEPT, 0);
}

// Offset of the most recent savepoint, or -1 when the oldest record is
// reached without one.
static int32_t undofindsave(const objucx *u)
{
    if (undoempty(u))
        return -1;
    uint16_t p = u->objucxlast;
    // Every record takes at least 3 bytes: the walk cannot be longer.
    for (uint32_t i = 0; i <= u->objucxsize / 3u; ++i) {
        if (u->objucxbuf[p] == UNDO_SAVEPT)
            return p;
        if (p == u->objucxtail)
            return -1;
        p = undolink(u, p);
    }
    ERR_ASSERT(!"undo chain does not reach the tail", "undo");
    return -1;
}

void undostep(objucx *u)
{
    if (undoempty(u))
        errsig(u->objucxerr, ERR_UNDONONE);
    uint16_t at = u->objucxlast;
    u->objucxhead = at;
    // The oldest record's link may name a dropped record, so it is not followed; last = head then
    // marks the log empty.
    u->objucxlast = at == u->objucxtail ? at : undolink(u, at);
    const uint8_t *r = u->objucxbuf.get() + at;
    const uint8_t *pay = r + 3;
    switch (r[0]) {
    case UNDO_SAVEPT:
        --u->objucxsaves;
        break;
    case UNDO_CLIENT:
        if (u->objucxapply)
            u->objucxapply(u->objucxcbcx, pay);
        break;
    case UNDO_NEWPROP:
        objremove(u->objucxmcx, lerd16(pay), lerd16(pay + 2));
        break;
    case UNDO_OLDPROP:
        objrestorerec(u->objucxmcx, lerd16(pay), pay + 4);
        break;
    case UNDO_LOADPROP: {
        mcmcx *cx = u->objucxmcx;
        mcmon obj = lerd16(pay);
        propid prop = lerd16(pay + 2);
        // Once the newer record is gone, objownp finds only superseded ones and returns the last
        // of them, the loaded record to bring back.
        objremove(cx, obj, prop);
        mcmlockg g(cx, obj);
        uint16_t off = objownp(g.ptr(), prop);
        if (off) {
            g.ptr()[off + OBJP_FLAGS] &= static_cast<uint8_t>(~OBJPF_SUPERSEDED);
            objtablebump();
            g.touch();
        }
        break;
    }
    default:
        ERR_ASSERT(!"undo record of unknown kind", "undo");
    }
}

void undotosave(objucx *u)
{
    if (undoempty(u))
        errsig(u->objucxerr, ERR_UNDONONE);
    // Looked up before anything is reversed, so a missing savepoint leaves objects and log
    // unchanged.
    int32_t sp = undofindsave(u);
    if (sp < 0)
        errsig(u->objucxerr, ERR_UNDONOSAVE);
    // The test comes after the step because in a full ring the head may already equal sp. Each
    // step sets the head to the record just reversed, so the loop ends with the savepoint itself
    // removed.
    do
        undostep(u);
    while (u->objucxhead != sp);
}

// Forgets the records without reversing them; the changes they describe stay in force.
void undoclear(objucx *u)
{
    undoreset(u);
}
