// Objects and properties: the object record kept in a cache block, property
// lookup with inheritance, setting and deleting properties without touching
// what the game file delivered, growing a record and resetting it to its
// loaded state.
//
// Object record (words little-endian, offsets in bytes):
//    0  two reserved words from the game file
//    4  superclass count
//    6  property count (records now in the table)
//    8  free offset: first byte after the last record
//   10  loaded property count
//   12  loaded free offset: the end of the loaded area
//   14  superclass list (count x mcmon), then the packed property records
// Property record: propid (2), type (1), value size (2), flags (1), value.
//
// Records before the loaded free offset came from the game file: they are
// never moved, removed or overwritten; a change appends a newer record and
// marks the loaded one superseded. Records after it were appended at run time
// and may be overwritten in place or removed. Whether a record is loaded is
// decided by its position, which agrees with its OBJPF_LOADED flag.
//
// Every operation locks the object it reads or changes for its own duration
// (through mcmlockg) and marks a changed object with mcmtouch before
// unlocking. Value pointers handed in must not point into the object itself:
// growing or removing a record moves its bytes.
#pragma once
#include <cstdint>
#include <cstring>

#include "cache/mcm.h"
#include "err/err.h"
#include "format/dt.h"
#include "format/le.h"
#include "object/undo.h"

struct objucx;

// Object record header offsets.
enum : uint16_t {
    OBJ_OFFNSC = 4,     // superclass count
    OBJ_OFFNPROP = 6,   // property count
    OBJ_OFFFREE = 8,    // free offset
    OBJ_OFFLNPROP = 10, // loaded property count
    OBJ_OFFLFREE = 12,  // loaded free offset
    OBJ_OFFSC = 14,     // superclass list
};

// Property record offsets.
enum : uint16_t {
    OBJP_PROP = 0,
    OBJP_TYPE = 2,
    OBJP_SIZE = 3,
    OBJP_FLAGS = 5,
    OBJP_VAL = 6,       // also the size of the record header
};

// Property record flags.
enum : uint8_t {
    OBJPF_LOADED = 0x01,     // delivered by the game file
    OBJPF_SUPERSEDED = 0x02, // a newer record follows, or the property was deleted
};

// Bounds of a lookup: superclass nesting and the number of objects and
// redirects visited. A game whose hierarchy exceeds them (a cycle among its
// superclasses or redirects, or an absurd depth) gets error 1043.
inline constexpr int OBJ_MAXDEPTH = 64;
inline constexpr int OBJ_MAXVISITS = 8192;

// A count of the changes made to the property tables of any object: a new
// record, a record removed, superseded or brought back, a record table laid
// out or reset, a revert asked of the cache (mcmreverts). Overwriting an
// appended record in place (type and value) is not counted. So while the
// count stays the same, a lookup gives the same record of the same definer.
// It only ever grows and is shared by all objects of the process.
// objvaluegen is the same count with every value stored counted as well:
// while it stays the same, every property of every object has the value it
// had.
extern uint64_t objgentab;
extern uint64_t objgenval;
inline uint64_t objtablegen() noexcept
{
    return objgentab + mcmreverts;
}
inline uint64_t objvaluegen() noexcept
{
    return objgenval + mcmreverts;
}
// Counts a change that code outside these functions made to a record table.
inline void objtablebump() noexcept
{
    ++objgentab;
    ++objgenval;
}

// Spare room left after a record appended to a grown object.
inline constexpr uint16_t OBJ_SLACK = 64;

// Header and record accessors over locked object data.
inline uint16_t objnsc(const uint8_t *obj) { return lerd16(obj + OBJ_OFFNSC); }
inline mcmon objsc(const uint8_t *obj, uint16_t i) { return lerd16(obj + OBJ_OFFSC + 2 * i); }
inline uint16_t objnprop(const uint8_t *obj) { return lerd16(obj + OBJ_OFFNPROP); }
inline uint16_t objfree(const uint8_t *obj) { return lerd16(obj + OBJ_OFFFREE); }
inline uint16_t objlnprop(const uint8_t *obj) { return lerd16(obj + OBJ_OFFLNPROP); }
inline uint16_t objlfree(const uint8_t *obj) { return lerd16(obj + OBJ_OFFLFREE); }
// Offset of the first property record.
inline uint16_t objfirst(const uint8_t *obj) { return static_cast<uint16_t>(OBJ_OFFSC + 2 * objnsc(obj)); }
inline propid objpprop(const uint8_t *obj, uint16_t off) { return lerd16(obj + off + OBJP_PROP); }
inline uint8_t objptype(const uint8_t *obj, uint16_t off) { return obj[off + OBJP_TYPE]; }
inline uint16_t objpsize(const uint8_t *obj, uint16_t off) { return lerd16(obj + off + OBJP_SIZE); }
inline uint8_t objpflags(const uint8_t *obj, uint16_t off) { return obj[off + OBJP_FLAGS]; }
inline const uint8_t *objpval(const uint8_t *obj, uint16_t off) { return obj + off + OBJP_VAL; }

// Write the header of an empty object record with the given superclasses
// (reserved words 0, nothing loaded). The block needs 14 + 2 x nsc bytes.
void objinitrec(uint8_t *obj, uint16_t nsc, const mcmon *sc);

// Offset of the object's own record of the property, or 0. The first record
// of the property that is not superseded wins; when only superseded ones
// exist, the last of them is the answer (undo finds a loaded record it must
// restore this way). *type receives the record's type when asked for.
uint16_t objownprop(mcmcx *cx, mcmon obj, propid prop, uint8_t *type = nullptr);
// The same over locked data.
uint16_t objownp(const uint8_t *obj, propid prop);
// Offset of the object's own record that is in force (not superseded), or 0.
uint16_t objownlive(const uint8_t *obj, propid prop);

// Inherited lookup: offset of the record within the defining object (stored
// in *definer when given), or 0 when nothing in the hierarchy defines the
// property. Superseded records do not define anything. Redirects are followed,
// starting again with the object's own table. Among several inheritance paths
// the most specific definer wins, between unrelated ones the earliest
// superclass. With superonly the object's own table is skipped. ec receives
// error 1043.
uint16_t objlookup(mcmcx *cx, errcx *ec, mcmon obj, propid prop, mcmon *definer, bool superonly);

// True when ancestor appears anywhere in the superclass graph of the object
// whose locked record is given (objdescendsn: of object obj).
bool objdescends(mcmcx *cx, errcx *ec, const uint8_t *obj, mcmon ancestor);
bool objdescendsn(mcmcx *cx, errcx *ec, mcmon obj, mcmon ancestor);

// Set a property to a stored value (valsize(type, val) bytes at val). With an
// undo log that holds a savepoint, the change is recorded first. Returns the
// offset of the record that now holds the value: the object's record of the
// property in force.
uint16_t objstore(mcmcx *cx, mcmon obj, propid prop, uint8_t type, const uint8_t *val, objucx *undo);

// objstore's common case, with the value's size (vsiz) given: the object is
// in memory and its appended record of the property in force has room for
// the value, which overwrites it in place. hint is where that record is
// thought to lie (0 for no guess; a guess that names no record of the
// property is not taken). Returns the record's offset, or 0, having done
// nothing, when the case does not apply (objstore then makes the change);
// the undo record and the cache's marks are those objstore makes.
inline uint16_t objstorein(mcmcx *cx, mcmon obj, propid prop, uint8_t type, const uint8_t *val,
                           uint16_t vsiz, objucx *undo, uint16_t hint);

// objstorein's undo record of the appended record at live of locked data,
// made when the log holds a savepoint. False, having recorded nothing, when
// the log would refuse the record.
bool objlogin(objucx *undo, mcmon obj, propid prop, const uint8_t *p, uint16_t live);

// Put back a property record (header and value, as the undo log saved it) as
// the object's record of its property, without logging.
void objrestorerec(mcmcx *cx, mcmon obj, const uint8_t *rec);

// Delete the object's own record of a property: a loaded one is marked
// superseded, an appended one removed. Nothing happens when there is none.
void objremove(mcmcx *cx, mcmon obj, propid prop);

// Grow a locked object's block by at least *count bytes; *count becomes the
// bytes actually added. Returns the new data pointer.
uint8_t *objextend(mcmcx *cx, mcmon obj, uint16_t *count);

// Bring the object back to its loaded state. A block that is no sound object
// record (objcheck) is left as it is.
void objreset(mcmcx *cx, mcmon obj);
// The cache's revert callback; its context is the client context.
void objrevert(void *cx, mcmon obj);

// After an appended area was written back (a restored game): mark every
// loaded record that an appended record replaces. Returns false, with the
// object reset to its loaded state, when the header or the appended records
// are malformed (they come from a file).
bool objfixmarks(mcmcx *cx, mcmon obj);

// Check an object record that comes from outside: the header fits the avail
// bytes and agrees with itself, the loaded and the appended records fill
// their areas exactly, and every value fits its record (valcheck). A record
// that passed can be used without further checks.
bool objcheck(const uint8_t *obj, uint32_t avail);

inline uint16_t objstorein(mcmcx *cx, mcmon obj, propid prop, uint8_t type, const uint8_t *val,
                           uint16_t vsiz, objucx *undo, uint16_t hint)
{
    uint8_t *p = mcmpresent(cx, obj);
    if (!p)
        return 0;
    uint16_t lfree = objlfree(p);
    uint16_t live = hint;
    if (live < lfree || live >= objfree(p) || objpprop(p, live) != prop ||
        (objpflags(p, live) & OBJPF_SUPERSEDED))
        live = objownlive(p, prop);
    // Only an appended record with room for the value is overwritten in
    // place; a loaded record, a missing one or one too small takes objstore.
    if (live < lfree || objpsize(p, live) < vsiz)
        return 0;
    if (undo && !undoempty(undo) && !objlogin(undo, obj, prop, p, live))
        return 0;
    // The size field keeps its old value.
    ++objgenval;
    p[live + OBJP_TYPE] = type;
    uint8_t *to = p + live + OBJP_VAL;
    if (vsiz == 4)
        std::memcpy(to, val, 4);
    else if (vsiz == 2)
        std::memcpy(to, val, 2);
    else
        std::memmove(to, val, vsiz);
    mcmwrote(cx, obj);
    return live;
}
