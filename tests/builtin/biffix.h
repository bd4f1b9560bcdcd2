// The built-in tests' fixture: a cache with objects made in memory, a
// run-time context, a parser context for inheritance records, a formatter
// writing into a string, and the built-in table wired as the run-time does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "console/con.h"
#include "support/fakecon.h"
#include "err/err.h"
#include "format/le.h"
#include "interp/run.h"
#include "object/obj.h"
#include "output/fmt.h"
#include "parser/voc.h"

using bytes = std::vector<uint8_t>;

// Stored elements and lists, as the tests write them.
inline bytes enum_(int32_t n)
{
    bytes b{DT_NUMBER, 0, 0, 0, 0};
    lewr32(b.data() + 1, static_cast<uint32_t>(n));
    return b;
}
inline bytes eword(uint8_t type, uint16_t w)
{
    bytes b{type, 0, 0};
    lewr16(b.data() + 1, w);
    return b;
}
inline bytes eobj(mcmon o) { return eword(DT_OBJECT, o); }
inline bytes estr(const std::string &s)
{
    bytes b(3 + s.size());
    b[0] = DT_SSTRING;
    lewr16(b.data() + 1, static_cast<uint16_t>(s.size() + 2));
    if (!s.empty())
        std::memcpy(b.data() + 3, s.data(), s.size());
    return b;
}
inline bytes ebare(uint8_t type) { return bytes{type}; }
// A list value (length word first) of the elements.
inline bytes lst(std::initializer_list<bytes> elems)
{
    bytes b{0, 0};
    for (const bytes &e : elems)
        b.insert(b.end(), e.begin(), e.end());
    lewr16(b.data(), static_cast<uint16_t>(b.size()));
    return b;
}
// A list as a list element.
inline bytes elst(std::initializer_list<bytes> elems)
{
    bytes b{DT_LIST};
    bytes l = lst(elems);
    b.insert(b.end(), l.begin(), l.end());
    return b;
}

// What an error carried: code and, when it had one, its text argument.
struct bifraise {
    int code = 0;
    std::string arg;
    int argc = 0;
};
inline bifraise bifraised(const std::function<void()> &f)
{
    bifraise r;
    try {
        f();
    } catch (const errframe &fr) {
        r.code = fr.errfcode;
        r.argc = fr.errfargc;
        if (fr.errfargc > 0 && fr.errfargv[0].errargstr)
            r.arg = fr.errfargv[0].errargstr;
    }
    return r;
}

using bifcapture = fakeback;

struct biffix {
    errcx ec;
    mcmgcxptr g;
    mcmcxptr c;
    runcx rc;
    voccx voc;
    concx con;
    bifcapture *cap = nullptr;
    fmtcx out;
    biftable tab;
    bifcx bcx;
    supcontcx sup;
    uint32_t clock = 0;

    explicit biffix(uint16_t heap = 2048, uint16_t stack = 200)
    {
        g = mcmini(4u << 20, 128, 0, nullptr, &ec);
        c = mcmclient(g.get(), 128, nullptr, nullptr, &objrevert, nullptr);
        mcmsetrevert(c.get(), &objrevert, c.get());
        runinit(&rc, &ec, c.get(), stack, heap);
        vocsetup(&voc, &ec, c.get(), &rc, nullptr);
        rc.runcxvoc = &voc;
        auto b = std::make_unique<bifcapture>();
        cap = b.get();
        con.conback_ = std::move(b);
        fmtinit(&out, &con);
        rc.runcxout = &out;
        bifinit(&tab, &ec);
        bifsetup(&bcx, &ec, &rc, &tab, nullptr);
        bcx.bifcxclockcx = this;
        bcx.bifcxclock = [](void *self) { return static_cast<biffix *>(self)->clock; };
        supsetup(&sup, &ec, c.get(), &voc, &rc);
    }
    biffix(const biffix &) = delete;
    biffix &operator=(const biffix &) = delete;

    mcmcx *cx() { return c.get(); }
    int depth() const { return static_cast<int>(rc.runcxsp - rc.runcxstk); }

    // Pushing arguments (the caller pushes the last first).
    void num(int32_t n) { runstkpushnum(&rc, n); }
    void str(const std::string &s) { runstkpushtext(&rc, s.data(), static_cast<uint16_t>(s.size())); }
    void list(const bytes &l) { runstkpushstored(&rc, DT_LIST, l.data()); }
    void obj(mcmon o) { runstkpushword(&rc, DT_OBJECT, o); }
    void prop(propid p) { runstkpushword(&rc, DT_PROPNUM, p); }
    void bare(uint8_t t) { runstkpushbare(&rc, t); }
    // Any stored element.
    void elem(const bytes &e) { runstkpushstored(&rc, e[0], e.data() + 1); }

    void call(uint16_t idx, int argc) { rc.runcxbif[idx].biffunc(&bcx, argc); }

    // Reading the top value.
    uint8_t toptype() { return rc.runcxsp[-1].valslottype; }
    int32_t popnum() { return runstkpopnum(&rc); }
    std::string popstr()
    {
        const uint8_t *p = runstkpopstr(&rc);
        return std::string(reinterpret_cast<const char *>(p + 2), lerd16(p) - 2u);
    }
    bytes poplist()
    {
        const uint8_t *p = runstkpoplist(&rc);
        return bytes(p, p + lerd16(p));
    }
    // The top value as a stored element, popped.
    bytes popelem()
    {
        valslot s = runstkpop(&rc);
        bytes b(1 + valstksize(&s, rc.runcxheap));
        valstore(b.data(), &s, rc.runcxheap);
        return b;
    }

    // Objects in the cache: an empty record with the superclasses, then
    // properties set at run time.
    void make(mcmon n, std::initializer_list<mcmon> sc)
    {
        std::vector<mcmon> v(sc);
        mcmon got = MCMON_NONE;
        uint8_t *p = mcmnew(cx(), static_cast<uint16_t>(OBJ_OFFSC + 2 * v.size()), &got, n);
        mcmlockg l = mcmlockg::adopt(cx(), got, p);
        objinitrec(p, static_cast<uint16_t>(v.size()), v.data());
        l.touch();
    }
    void set(mcmon n, propid p, const bytes &e) { objstore(cx(), n, p, e[0], e.data() + 1, nullptr); }
    // The element in force in the object's own table, or empty.
    bytes own(mcmon n, propid p)
    {
        mcmlockg l(cx(), n);
        uint16_t off = objownlive(l.ptr(), p);
        if (!off)
            return {};
        uint8_t t = objptype(l.ptr(), off);
        const uint8_t *v = objpval(l.ptr(), off);
        bytes e{t};
        e.insert(e.end(), v, v + valsize(t, v));
        return e;
    }
    // An inheritance record.
    vocirec *inh(mcmon o, mcmon loc, std::initializer_list<mcmon> sc, uint8_t flags = 0)
    {
        std::vector<mcmon> v(sc);
        return vociadd(&voc, o, loc, static_cast<uint8_t>(v.size()), v.data(), flags);
    }
};
