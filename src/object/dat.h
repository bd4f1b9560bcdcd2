// Typed values: the stored encoding shared by property records, list elements
// and saved games, the 5-byte stack slot, and the value operations shared by
// the interpreter and the built-ins (sizes, list walking, equality, ordering,
// addition and subtraction).
//
// Stored encoding: a type byte, then the payload. Numbers are 4 bytes signed;
// object, function and property numbers 2 bytes; strings and lists a length
// word that counts its own two bytes, then the text or the packed elements.
// All multi-byte integers are little-endian.
#pragma once
#include <cstdint>

#include "err/err.h"
#include "format/dt.h"

// Error codes raised by the value operations.
// A value on the run-time stack: a type byte and a 4-byte little-endian
// payload. Numbers fill all four bytes; object, function and property numbers
// the first two. Strings and lists hold the 32-bit offset, from the heap base,
// of their bytes (length word first): every string or list on the stack lives
// in the run-time heap. Other types carry no payload.
struct valslot {
    uint8_t valslottype;
    uint8_t valslotpay[4];
};
static_assert(sizeof(valslot) == 5);

valslot valslotnum(int32_t n);
valslot valslotword(uint8_t type, uint16_t w);   // object, function, property
valslot valslotref(uint8_t type, uint32_t off);  // string or list in the heap
valslot valslotbare(uint8_t type);               // nil, true and other bare types
int32_t valslotgetnum(const valslot *s);
uint16_t valslotgetword(const valslot *s);
uint32_t valslotgetref(const valslot *s);

// The run-time heap as the value operations see it. valheapalloc reserves n
// bytes at the heap top and returns their offset from valheapbase; it may
// compact the heap first, so the operand slots handed to valadd and valsub
// must be slots the compaction keeps and relocates (on the stack or among its
// protected slots). The operations read their operands again after reserving.
// valheapalloc raises its own error when no room is left.
struct valheap {
    uint8_t *valheapbase;
    uint32_t (*valheapalloc)(void *cx, uint16_t n);
    void *valheapcx;
};

// Payload size of a stored value of the given type. For strings and lists it
// is the length word at the payload.
uint16_t valsize(uint8_t type, const uint8_t *payload);

// Whether a stack slot carries the whole value of this type, with nothing of
// it in the heap or in an object (numbers, objects, function and property
// pointers, nil and true).
inline bool valslotwhole(uint8_t type)
{
    switch (type) {
    case DT_NUMBER:
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
    case DT_NIL:
    case DT_TRUE:
        return true;
    default:
        return false;
    }
}

// Payload size of a stack value once stored (valstore writes that many bytes
// after the type byte).
uint16_t valstksize(const valslot *slot, const uint8_t *heap);

// Step over one list element: *sizp holds the bytes left in the list and drops
// by the element's size; the result points at the next element. An element
// running past the list is corrupt run-time data and stops the program.
const uint8_t *valnext(const uint8_t *p, uint16_t *sizp);
uint8_t *valnext(uint8_t *p, uint16_t *sizp);

// First element of the list (pointer to its length word) equal to the stack
// value, or nullptr. Types without a payload other than nil and true never match.
const uint8_t *valfind(const uint8_t *list, const valslot *v, const uint8_t *heap);

// Equality of a stored element (type byte at e) and a stack value: same type
// and, for the types with a payload, the same payload. Bare types other than
// nil and true match by their type when anybare is set, never otherwise (the
// rule of valfind).
bool valeqelem(const uint8_t *e, const valslot *v, const uint8_t *heap, bool anybare);

// Offset from the list's start of element n, counting from 1.
uint16_t valelem(errcx *ec, const uint8_t *list, uint16_t n);

// Write the stack value as a stored element (type byte and payload) at dst;
// returns the first byte after it.
uint8_t *valstore(uint8_t *dst, const valslot *slot, const uint8_t *heap);

// Equality of two stack values.
bool valeq(const valslot *a, const valslot *b, const uint8_t *heap);

// Ordering of two stack values, left against right: -1, 0 or 1.
int valcmp(errcx *ec, const valslot *l, const valslot *r, const uint8_t *heap);

// l + r and l - r into *res (which may be l or r). New strings and lists are
// built in the heap. valsub sets *removed (when given) to whether an element
// was taken out of a list; when none was, *res is the left list itself.
void valadd(errcx *ec, valheap *hp, valslot *res, const valslot *l, const valslot *r);
void valsub(errcx *ec, valheap *hp, valslot *res, const valslot *l, const valslot *r,
            bool *removed = nullptr);

// Validation of stored values that come from outside (game file, saved game):
// true when a value of the type fits in the avail bytes at payload, strings and
// lists have a length of at least 2, and the elements of every list, nested
// ones included, fill it exactly. *siz (when given) receives the payload size.
// Values that passed may then be walked without further checks.
bool valcheck(uint8_t type, const uint8_t *payload, uint32_t avail, uint16_t *siz = nullptr);
// The same, asking ok besides about the value and about every element of a
// list, those of nested lists and the nested lists themselves included
// (each by its type and payload, once its size is known to fit): false as
// soon as ok refuses one.
using valokfn = bool (*)(void *cx, uint8_t type, const uint8_t *payload);
bool valcheck(uint8_t type, const uint8_t *payload, uint32_t avail, uint16_t *siz, valokfn ok, void *okcx);
