// Helpers for the value and object tests: byte strings, a run-time heap with
// optional relocation, and catching raised error codes.
#pragma once
#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

#include "err/err.h"
#include "format/le.h"
#include "object/dat.h"

using bytes = std::vector<uint8_t>;

// The code raised by f, or 0 when it returns.
inline int tvcode(const std::function<void()> &f)
{
    try {
        f();
    } catch (errframe &fr) {
        return fr.errfcode;
    }
    return 0;
}

// Stored encodings.
inline bytes tvstr(const char *text, uint8_t type = DT_SSTRING)
{
    bytes b{type, 0, 0};
    for (const char *p = text; *p; ++p)
        b.push_back(static_cast<uint8_t>(*p));
    lewr16(b.data() + 1, static_cast<uint16_t>(b.size() - 1));
    return b;
}

inline bytes tvnum(int32_t n)
{
    bytes b{DT_NUMBER, 0, 0, 0, 0};
    lewr32(b.data() + 1, static_cast<uint32_t>(n));
    return b;
}

inline bytes tvword(uint8_t type, uint16_t w)
{
    return bytes{type, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
}

// A stored list element of type DT_LIST holding the given elements.
inline bytes tvlist(const std::vector<bytes> &elems)
{
    bytes b{DT_LIST, 0, 0};
    for (const bytes &e : elems)
        b.insert(b.end(), e.begin(), e.end());
    lewr16(b.data() + 1, static_cast<uint16_t>(b.size() - 1));
    return b;
}

// The payload (length word first) of a stored string or list element.
inline bytes tvpay(const bytes &elem)
{
    return bytes(elem.begin() + 1, elem.end());
}

// A run-time heap for the value operations. With tvmoving set, every
// reservation first moves each registered string or list slot's bytes to the
// top and overwrites the old place, as a compaction that relocates may do.
struct tvheap {
    std::vector<uint8_t> mem;
    uint32_t top = 0;
    bool tvmoving = false;
    std::vector<valslot *> roots;
    valheap hp{};
    errcx *ec = nullptr;

    explicit tvheap(errcx *e, uint32_t size = 4096) : mem(size), ec(e)
    {
        hp.valheapbase = mem.data();
        hp.valheapalloc = &tvheap::alloc;
        hp.valheapcx = this;
    }

    static uint32_t alloc(void *cx, uint16_t n)
    {
        auto *h = static_cast<tvheap *>(cx);
        if (h->tvmoving) {
            for (valslot *s : h->roots) {
                if (s->valslottype != DT_SSTRING && s->valslottype != DT_LIST)
                    continue;
                uint32_t old = valslotgetref(s);
                uint16_t len = lerd16(h->mem.data() + old);
                if (h->top + len > h->mem.size())
                    errsig(h->ec, ERR_HEAPOVF);
                std::copy(h->mem.begin() + old, h->mem.begin() + old + len, h->mem.begin() + h->top);
                std::fill(h->mem.begin() + old, h->mem.begin() + old + len, 0xEE);
                *s = valslotref(s->valslottype, h->top);
                h->top += len;
            }
        }
        if (h->top + n > h->mem.size())
            errsig(h->ec, ERR_HEAPOVF);
        uint32_t off = h->top;
        h->top += n;
        return off;
    }

    // Put a stored element into the heap and make its stack slot.
    valslot push(const bytes &elem)
    {
        uint8_t t = elem[0];
        if (t == DT_SSTRING || t == DT_LIST) {
            if (top + elem.size() - 1 > mem.size())
                errsig(ec, ERR_HEAPOVF);
            uint32_t off = top;
            std::copy(elem.begin() + 1, elem.end(), mem.begin() + top);
            top += static_cast<uint32_t>(elem.size() - 1);
            return valslotref(t, off);
        }
        if (t == DT_NUMBER)
            return valslotnum(lerd32s(elem.data() + 1));
        if (t == DT_OBJECT || t == DT_FUNCPTR || t == DT_PROPNUM)
            return valslotword(t, lerd16(elem.data() + 1));
        return valslotbare(t);
    }

    // The stored element form of a slot.
    bytes stored(const valslot &s)
    {
        bytes b(1 + valstksize(&s, mem.data()));
        valstore(b.data(), &s, mem.data());
        return b;
    }
};
