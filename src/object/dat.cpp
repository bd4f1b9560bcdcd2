// Typed values and lists: sizes, list walking, equality, ordering, addition
// and subtraction over the stored encoding and the stack slot.
#include "object/dat.h"

#include <cstring>
#include <vector>

#include "format/le.h"

// The number goes in as four little-endian bytes through an unsigned cast, so the bit pattern is
// kept: -1 is stored as FF FF FF FF. The empty braces zero the payload first, so bytes the value
// does not use are zero.
valslot valslotnum(int32_t n)
{
    valslot s{DT_NUMBER, {}};
    lewr32(s.valslotpay, static_cast<uint32_t>(n));
    return s;
}

valslot valslotword(uint8_t type, uint16_t w)
{
    valslot s{type, {}};
    lewr16(s.valslotpay, w);
    return s;
}

// The slot keeps an offset from the heap base, not a pointer, so every reader has to add the
// current base (see valref). For strings and lists the offset leads to the length word.
valslot valslotref(uint8_t type, uint32_t off)
{
    valslot s{type, {}};
    lewr32(s.valslotpay, off);
    return s;
}

valslot valslotbare(uint8_t type)
{
    return valslot{type, {}};
}

int32_t valslotgetnum(const valslot *s)
{
    return lerd32s(s->valslotpay);
}

uint16_t valslotgetword(const valslot *s)
{
    return lerd16(s->valslotpay);
}

uint32_t valslotgetref(const valslot *s)
{
    return lerd32(s->valslotpay);
}

// The size leaves out the type byte, which callers add themselves. A string's or list's length
// word counts its own two bytes, so two characters give 4. It reads the payload unchecked;
// valsizechk tests the bounds first where the data has not been checked.
uint16_t valsize(uint8_t type, const uint8_t *payload)
{
    switch (type) {
    case DT_NUMBER:
        return 4;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
    case DT_REDIRECT:
        return 2;
    case DT_SSTRING:
    case DT_LIST:
    case DT_DSTRING:
        return lerd16(payload);
    case DT_TPL:
        // One count byte, then ten bytes per entry: a count of 3 gives 31. The largest count, 255,
        // gives 2551 and still fits the result.
        return static_cast<uint16_t>(payload[0] * 10 + 1);
    default:
        return 0;
    }
}

// The heap bytes (length word first) of a string or list slot.
static const uint8_t *valref(const valslot *s, const uint8_t *heap)
{
    return heap + valslotgetref(s);
}

// Same measure as valsize, but for a slot, whose string or list bytes lie in the heap rather than
// inline. Types that carry no payload give 0.
uint16_t valstksize(const valslot *slot, const uint8_t *heap)
{
    switch (slot->valslottype) {
    case DT_NUMBER:
        return 4;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        return 2;
    case DT_SSTRING:
    case DT_LIST:
        return lerd16(valref(slot, heap));
    default:
        return 0;
    }
}

// Steps over one stored element and takes its bytes off *sizp, which must hold what is left of the
// list from p on. With 12 bytes left, a number (type byte and four) leaves 7.
const uint8_t *valnext(const uint8_t *p, uint16_t *sizp)
{
    uint16_t siz = static_cast<uint16_t>(valsize(p[0], p + 1) + 1);
    // An element longer than the rest would wrap the unsigned remainder, and callers that loop
    // until it reaches zero would run past the list.
    ERR_ASSERT(siz <= *sizp, "dat");
    *sizp = static_cast<uint16_t>(*sizp - siz);
    return p + siz;
}

uint8_t *valnext(uint8_t *p, uint16_t *sizp)
{
    return const_cast<uint8_t *>(valnext(static_cast<const uint8_t *>(p), sizp));
}

// Compares a value in stored form, with its payload right after the type byte, to a slot. anybare
// decides the answer for two values of the same type when that type has no case here.
bool valeqelem(const uint8_t *e, const valslot *v, const uint8_t *heap, bool anybare)
{
    if (e[0] != v->valslottype)
        return false;
    switch (e[0]) {
    case DT_NUMBER:
        return lerd32(e + 1) == lerd32(v->valslotpay);
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        return lerd16(e + 1) == lerd16(v->valslotpay);
    case DT_SSTRING:
    case DT_LIST: {
        const uint8_t *h = valref(v, heap);
        uint16_t len = lerd16(h);
        // The lengths are compared first, so memcmp does not read beyond the shorter of two
        // unequal values.
        return lerd16(e + 1) == len && std::memcmp(e + 1, h, len) == 0;
    }
    case DT_NIL:
    case DT_TRUE:
        return true;
    default:
        return anybare;
    }
}

// Returns the type byte of the first match, so of duplicates the earliest is found. An empty list
// has length 2, which leaves nothing to walk and gives null.
const uint8_t *valfind(const uint8_t *list, const valslot *v, const uint8_t *heap)
{
    uint16_t rem = static_cast<uint16_t>(lerd16(list) - 2);
    const uint8_t *p = list + 2;
    while (rem != 0) {
        if (valeqelem(p, v, heap, false))
            return p;
        p = valnext(p, &rem);
    }
    return nullptr;
}

// Counts from 1 and returns an offset from the list's length word, which stays meaningful if the
// heap moves. In a list of two numbers, element 1 is at 2 and element 2 at 7.
uint16_t valelem(errcx *ec, const uint8_t *list, uint16_t n)
{
    if (n == 0)
        errsig(ec, ERR_IDXZERO);
    uint16_t rem = static_cast<uint16_t>(lerd16(list) - 2);
    const uint8_t *p = list + 2;
    for (uint16_t i = 1; i < n; ++i) {
        if (rem == 0)
            errsig(ec, ERR_IDXEND);
        p = valnext(p, &rem);
    }
    // The loop tests only before it steps, so an index one past the last element is caught here:
    // with two elements, 3 fails here and 4 inside the loop.
    if (rem == 0)
        errsig(ec, ERR_IDXEND);
    return static_cast<uint16_t>(p - list);
}

// Writes the type byte and payload and returns the byte after them. The destination needs
// valstksize plus one bytes.
uint8_t *valstore(uint8_t *dst, const valslot *slot, const uint8_t *heap)
{
    *dst++ = slot->valslottype;
    switch (slot->valslottype) {
    case DT_NUMBER:
        std::memcpy(dst, slot->valslotpay, 4);
        return dst + 4;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        std::memcpy(dst, slot->valslotpay, 2);
        return dst + 2;
    case DT_SSTRING:
    case DT_LIST: {
        const uint8_t *h = valref(slot, heap);
        uint16_t len = lerd16(h);
        std::memmove(dst, h, len);
        return dst + len;
    }
    default:
        return dst;
    }
}

// Strings and lists are equal by content, even at different heap offsets. Types without a case are
// equal as soon as the types match.
bool valeq(const valslot *a, const valslot *b, const uint8_t *heap)
{
    if (a->valslottype != b->valslottype)
        return false;
    switch (a->valslottype) {
    case DT_NUMBER:
        return lerd32(a->valslotpay) == lerd32(b->valslotpay);
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        return lerd16(a->valslotpay) == lerd16(b->valslotpay);
    case DT_SSTRING:
    case DT_LIST: {
        const uint8_t *ha = valref(a, heap);
        const uint8_t *hb = valref(b, heap);
        uint16_t len = lerd16(ha);
        return lerd16(hb) == len && std::memcmp(ha, hb, len) == 0;
    }
    default:
        return true;
    }
}

// The right operand's type picks the comparison, and the left must match it; other types raise an
// error. When one string is a prefix of the other the shorter is less, so "ab" comes before "abc".
int valcmp(errcx *ec, const valslot *l, const valslot *r, const uint8_t *heap)
{
    if (r->valslottype == DT_NUMBER) {
        if (l->valslottype != DT_NUMBER)
            errsig(ec, ERR_REQNUM);
        int32_t a = valslotgetnum(l), b = valslotgetnum(r);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (r->valslottype == DT_SSTRING) {
        if (l->valslottype != DT_SSTRING)
            errsig(ec, ERR_REQSTR);
        const uint8_t *a = valref(l, heap);
        const uint8_t *b = valref(r, heap);
        uint16_t la = static_cast<uint16_t>(lerd16(a) - 2);
        uint16_t lb = static_cast<uint16_t>(lerd16(b) - 2);
        uint16_t n = la < lb ? la : lb;
        for (uint16_t i = 0; i < n; ++i) {
            // Characters compare as signed bytes.
            int ca = static_cast<int8_t>(a[2 + i]), cb = static_cast<int8_t>(b[2 + i]);
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        return la < lb ? -1 : la > lb ? 1 : 0;
    }
    errsig(ec, ERR_INVCMP);
}

// Length of a new heap value, checked against the 16-bit length word.
static uint16_t vallen(errcx *ec, uint32_t len)
{
    // The sum arrives in 32 bits so that a length above 65535 is seen here instead of being cut to
    // a small one.
    if (len > 0xFFFF)
        errsig(ec, ERR_HEAPOVF);
    return static_cast<uint16_t>(len);
}

// A list on the left takes in the elements of a right-hand list, or any other value as one new
// element. The result slot is written last, after both operands have been read, so it may be one
// of them.
void valadd(errcx *ec, valheap *hp, valslot *res, const valslot *l, const valslot *r)
{
    uint8_t lt = l->valslottype, rt = r->valslottype;
    if (lt == DT_NUMBER && rt == DT_NUMBER) {
        // Unsigned arithmetic makes overflow wrap: 2147483647 plus 1 gives -2147483648.
        uint32_t sum = lerd32(l->valslotpay) + lerd32(r->valslotpay);
        *res = valslotnum(static_cast<int32_t>(sum));
        return;
    }
    if (lt == DT_LIST || (lt == DT_SSTRING && rt == DT_SSTRING)) {
        const uint8_t *heap = hp->valheapbase;
        uint32_t l1 = lerd16(valref(l, heap));
        bool join = rt == lt;  // list + list or string + string
        // Joining drops the second length word: strings of lengths 4 and 3 give 5. Appending adds
        // a type byte: a list of length 7 and a number give 12.
        uint32_t len = join ? l1 + lerd16(valref(r, heap)) - 2 : l1 + valstksize(r, heap) + 1;
        uint16_t n = vallen(ec, len);
        uint32_t off = hp->valheapalloc(hp->valheapcx, n);
        // The reservation may have compacted the heap: read the operands again.
        uint8_t *base = hp->valheapbase;
        uint8_t *dst = base + off;
        const uint8_t *lb = valref(l, base);
        uint16_t ll = lerd16(lb);
        std::memmove(dst, lb, ll);
        if (join) {
            const uint8_t *rb = valref(r, base);
            std::memmove(dst + ll, rb + 2, lerd16(rb) - 2u);
        } else {
            valstore(dst + ll, r, base);
        }
        // The bytes copied from the left operand brought its old length along, so the new one must
        // be written after the copy.
        lewr16(dst, n);
        *res = valslotref(lt, off);
        return;
    }
    errsig(ec, ERR_INVADD);
}

// Takes out only the first equal element. Unlike in valadd, a list on the right is looked for as a
// single element, not taken apart.
void valsub(errcx *ec, valheap *hp, valslot *res, const valslot *l, const valslot *r,
            bool *removed)
{
    uint8_t lt = l->valslottype, rt = r->valslottype;
    if (removed)
        *removed = false;
    if (lt == DT_NUMBER && rt == DT_NUMBER) {
        uint32_t diff = lerd32(l->valslotpay) - lerd32(r->valslotpay);
        *res = valslotnum(static_cast<int32_t>(diff));
        return;
    }
    if (lt != DT_LIST)
        errsig(ec, ERR_INVSUB);
    const uint8_t *lb = valref(l, hp->valheapbase);
    const uint8_t *e = valfind(lb, r, hp->valheapbase);
    // With no match the result shares the left operand's heap value and nothing is allocated.
    if (e == nullptr) {
        *res = *l;
        return;
    }
    // Offsets within the list survive a compaction; pointers do not.
    uint16_t eoff = static_cast<uint16_t>(e - lb);
    uint16_t esiz = static_cast<uint16_t>(valsize(e[0], e + 1) + 1);
    uint16_t n = static_cast<uint16_t>(lerd16(lb) - esiz);
    uint32_t off = hp->valheapalloc(hp->valheapcx, n);
    uint8_t *base = hp->valheapbase;
    uint8_t *dst = base + off;
    lb = valref(l, base);
    uint16_t ll = lerd16(lb);
    std::memmove(dst, lb, eoff);
    // Closes the gap. Removing the second of two numbers from a 12-byte list copies 7 bytes before
    // it and none after, and the new length is 7.
    std::memmove(dst + eoff, lb + eoff + esiz, ll - eoff - esiz);
    lewr16(dst, n);
    *res = valslotref(DT_LIST, off);
    if (removed)
        *removed = true;
}

// Payload size of a stored value, checked against the bytes available.
static bool valsizechk(uint8_t type, const uint8_t *p, uint32_t avail, uint16_t *siz)
{
    uint32_t s;
    switch (type) {
    case DT_SSTRING:
    case DT_LIST:
    case DT_DSTRING:
        if (avail < 2)
            return false;
        s = lerd16(p);
        // The length word counts itself, so anything below 2 is malformed and would put the end of
        // a list before its first element.
        if (s < 2)
            return false;
        break;
    case DT_TPL:
        if (avail < 1)
            return false;
        s = p[0] * 10u + 1;
        break;
    default:
        // The types left for this case have sizes that do not depend on the payload, so valsize
        // reads none of it before the check against avail.
        s = valsize(type, p);
        break;
    }
    if (s > avail)
        return false;
    *siz = static_cast<uint16_t>(s);
    return true;
}

bool valcheck(uint8_t type, const uint8_t *payload, uint32_t avail, uint16_t *siz)
{
    return valcheck(type, payload, avail, siz, nullptr, nullptr);
}

// The callback sees each value only after its size has been found to fit, an outer list before its
// elements. *siz is set before the elements are walked, so it may be written even when the result
// is false.
bool valcheck(uint8_t type, const uint8_t *payload, uint32_t avail, uint16_t *siz, valokfn ok, void *okcx)
{
    uint16_t s;
    if (!valsizechk(type, payload, avail, &s) || (ok && !ok(okcx, type, payload)))
        return false;
    if (siz)
        *siz = s;
    if (type != DT_LIST)
        return true;
    // Walk the elements of the list and of every list nested in it without
    // recursion: ends holds the ends of the enclosing lists.
    std::vector<const uint8_t *> ends;
    const uint8_t *cur = payload + 2;
    const uint8_t *end = payload + s;
    for (;;) {
        // A loop, because several nested lists can end at the same byte.
        while (cur == end) {
            if (ends.empty())
                return true;
            end = ends.back();
            ends.pop_back();
        }
        uint8_t t = cur[0];
        // Room is measured to the end of the innermost open list, so an element cannot spill into
        // the list around it.
        uint32_t room = static_cast<uint32_t>(end - cur - 1);
        uint16_t es;
        if (!valsizechk(t, cur + 1, room, &es) || (ok && !ok(okcx, t, cur + 1)))
            return false;
        if (t == DT_LIST) {
            ends.push_back(end);
            end = cur + 1 + es;
            // Steps over the type byte and length word to the first nested element. An empty
            // nested list puts cur at its end at once, and the loop above returns to the enclosing
            // list.
            cur += 3;
        } else {
            cur += 1 + es;
        }
    }
}
