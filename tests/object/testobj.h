// Helpers for the object and undo tests: object records built from property
// lists, a cache with a game-file image behind its load callback, and reading
// properties back.
#pragma once
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cache/mcm.h"
#include "object/obj.h"
#include "object/undo.h"
#include "testval.h"

// A property as the tests write it: number and stored element (type byte,
// then the value bytes; the record's size is the element's size - 1).
struct toprop {
    propid prop;
    bytes elem;
};

// An object record as the game file delivers it: every record loaded.
inline bytes tobjrec(const std::vector<mcmon> &sc, const std::vector<toprop> &props)
{
    bytes r(OBJ_OFFSC + 2 * sc.size());
    r[0] = 0x11;  // reserved words: carried, never read
    r[3] = 0x22;
    for (size_t i = 0; i < sc.size(); ++i)
        lewr16(r.data() + OBJ_OFFSC + 2 * i, sc[i]);
    for (const toprop &p : props) {
        size_t at = r.size();
        r.resize(at + OBJP_VAL + p.elem.size() - 1);
        lewr16(r.data() + at + OBJP_PROP, p.prop);
        r[at + OBJP_TYPE] = p.elem[0];
        lewr16(r.data() + at + OBJP_SIZE, static_cast<uint16_t>(p.elem.size() - 1));
        r[at + OBJP_FLAGS] = OBJPF_LOADED;
        std::copy(p.elem.begin() + 1, p.elem.end(), r.begin() + at + OBJP_VAL);
    }
    lewr16(r.data() + OBJ_OFFNSC, static_cast<uint16_t>(sc.size()));
    lewr16(r.data() + OBJ_OFFNPROP, static_cast<uint16_t>(props.size()));
    lewr16(r.data() + OBJ_OFFFREE, static_cast<uint16_t>(r.size()));
    lewr16(r.data() + OBJ_OFFLNPROP, static_cast<uint16_t>(props.size()));
    lewr16(r.data() + OBJ_OFFLFREE, static_cast<uint16_t>(r.size()));
    return r;
}

// A cache whose load callback reads object records from an in-memory game
// image, checking each as the loader does (error 612 when malformed).
struct tocache {
    errcx ec;
    std::FILE *swap = nullptr;
    mcmgcxptr g;
    mcmcxptr c;
    std::vector<bytes> image;  // load position i: image[i]

    explicit tocache(uint32_t maxbytes = 4u << 20, bool withswap = false)
    {
        if (withswap)
            swap = std::tmpfile();
        g = mcmini(maxbytes, 128, 1u << 24, swap, &ec);
        c = mcmclient(g.get(), 128, &tocache::load, this, &objrevert, nullptr);
        mcmsetrevert(c.get(), &objrevert, c.get());
    }
    ~tocache()
    {
        c.reset();
        g.reset();
        if (swap)
            std::fclose(swap);
    }
    tocache(const tocache &) = delete;
    tocache &operator=(const tocache &) = delete;

    mcmcx *cx() { return c.get(); }

    static void load(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
    {
        auto *t = static_cast<tocache *>(ctx);
        const bytes &r = t->image.at(pos);
        if (r.size() > size || !objcheck(r.data(), static_cast<uint32_t>(r.size())))
            errsig(&t->ec, ERR_GAMLOAD);
        std::copy(r.begin(), r.end(), dst);
        std::fill(dst + r.size(), dst + size, 0);
    }

    // Register a loaded object with room bytes to spare in its block.
    void reg(mcmon n, const bytes &rec, uint16_t room = 0)
    {
        image.push_back(rec);
        mcmreg(cx(), static_cast<uint16_t>(rec.size() + room), n,
               static_cast<uint32_t>(image.size() - 1));
    }

    // Create an object at run time with the given superclasses.
    void make(mcmon n, const std::vector<mcmon> &sc)
    {
        mcmon got = MCMON_NONE;
        uint8_t *p = mcmnew(cx(), static_cast<uint16_t>(OBJ_OFFSC + 2 * sc.size()), &got, n);
        mcmlockg g1 = mcmlockg::adopt(cx(), got, p);
        objinitrec(p, static_cast<uint16_t>(sc.size()), sc.data());
        g1.touch();
    }

    // The whole record (header to free offset).
    bytes rec(mcmon n)
    {
        mcmlockg g1(cx(), n);
        return bytes(g1.ptr(), g1.ptr() + objfree(g1.ptr()));
    }

    // What an inherited lookup finds: definer and stored element, or nothing.
    struct found {
        mcmon definer;
        bytes elem;
        bool operator==(const found &) const = default;
    };
    std::optional<found> look(mcmon n, propid prop, bool superonly = false)
    {
        mcmon d = MCMON_NONE;
        uint16_t off = objlookup(cx(), &ec, n, prop, &d, superonly);
        if (off == 0)
            return std::nullopt;
        return found{d, elemat(d, off)};
    }
    // The stored element of the record at off in object n.
    bytes elemat(mcmon n, uint16_t off)
    {
        mcmlockg g1(cx(), n);
        const uint8_t *p = g1.ptr();
        uint8_t t = objptype(p, off);
        uint16_t siz = t == DT_CODE ? objpsize(p, off) : valsize(t, objpval(p, off));
        // Sized once: inserting the value after a one-byte vector makes the
        // optimiser warn about a copy past the first element.
        bytes e(1 + size_t{siz});
        e[0] = t;
        std::copy(objpval(p, off), objpval(p, off) + siz, e.begin() + 1);
        return e;
    }
    // The element in force in the object's own table, or empty.
    bytes own(mcmon n, propid prop)
    {
        uint16_t off;
        {
            mcmlockg g1(cx(), n);
            off = objownlive(g1.ptr(), prop);
        }
        return off ? elemat(n, off) : bytes{};
    }
    void store(mcmon n, propid prop, const bytes &elem, objucx *u = nullptr)
    {
        objstore(cx(), n, prop, elem[0], elem.data() + 1, u);
    }
    std::string verify() { return mcmverify(g.get()); }
};
