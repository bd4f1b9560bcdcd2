// Helpers for the cache tests: a cache with a byte array as its "game file",
// a temporary swap file, and catching error codes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/mcm.h"
#include "cache/mcmpriv.h"
#include "cache/mcs.h"
#include "err/err.h"

// The code raised by f, or 0 when it returns.
template <class F> int cacheerr(F &&f)
{
    try {
        f();
    } catch (errframe &fr) {
        return fr.errfcode;
    }
    return 0;
}

// A small deterministic generator, the same on every platform.
struct cacherng {
    uint64_t s;
    explicit cacherng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint32_t in(uint32_t lo, uint32_t hi)
    {
        return lo + static_cast<uint32_t>(next() % (hi - lo + 1));
    }
    bool chance(uint32_t percent) { return in(1, 100) <= percent; }
};

// The byte array the load callback reads from, with the registered length of
// the record at each position (as the game-file reader knows its records).
struct cachegame {
    std::vector<uint8_t> bytes;
    std::map<uint32_t, uint16_t> reclen;
    uint32_t calls = 0;
    uint32_t lastpos = 0;
    uint16_t lastsize = 0;
    errcode failcode{}; // raise this from the next load when not 0
    errcx *ec = nullptr;

    static void load(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size)
    {
        auto *gm = static_cast<cachegame *>(ctx);
        ++gm->calls;
        gm->lastpos = pos;
        gm->lastsize = size;
        if (gm->failcode) {
            errcode c = gm->failcode;
            gm->failcode = {};
            errsig(gm->ec, c);
        }
        uint16_t len = size;
        auto it = gm->reclen.find(pos);
        if (it != gm->reclen.end() && it->second < len)
            len = it->second;
        for (uint16_t i = 0; i < size; ++i)
            dst[i] = i < len && pos + i < gm->bytes.size() ? gm->bytes[pos + i] : 0;
    }
};

// One cache with one client, a game array and (optionally) a swap file.
struct cachefix {
    errcx ec;
    cachegame game;
    std::FILE *swap = nullptr;
    mcmgcxptr g;
    mcmcxptr cx;

    explicit cachefix(uint32_t maxbytes = 32768, bool withswap = true,
                      uint32_t swaplimit = 0xFFFFFFFFu, uint16_t pageslots = 128,
                      uint16_t mapslots = 128)
    {
        game.ec = &ec;
        game.bytes.resize(1 << 16);
        for (size_t i = 0; i < game.bytes.size(); ++i)
            game.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + 1);
        if (withswap)
            swap = std::tmpfile();
        g = mcmini(maxbytes, pageslots, swaplimit, swap, &ec);
        cx = mcmclient(g.get(), mapslots, cachegame::load, &game, nullptr, nullptr);
    }
    ~cachefix()
    {
        cx.reset();
        g.reset();
        if (swap)
            std::fclose(swap);
    }
    cachefix(const cachefix &) = delete;
    cachefix &operator=(const cachefix &) = delete;

    mcmgcx *gl() const { return g.get(); }
    mcmgn ent(mcmon n) const { return mcmcxent(cx.get(), n); }
    // Heap walk and mapping check together.
    std::string verify() const
    {
        std::string s = mcmverify(g.get());
        if (s.empty())
            s = mcmverifycx(cx.get());
        return s;
    }
    // Register a record of len bytes at pos.
    void reg(mcmon n, uint16_t len, uint32_t pos)
    {
        game.reclen[pos] = len;
        mcmreg(cx.get(), len, n, pos);
    }
    // A new object filled with a byte pattern, unlocked.
    mcmon make(uint16_t size, uint8_t fill)
    {
        mcmon n;
        uint8_t *p = mcmnew(cx.get(), size, &n, MCMON_NONE);
        uint16_t len = mcmsize(cx.get(), n);
        for (uint16_t i = 0; i < len; ++i)
            p[i] = static_cast<uint8_t>(fill + i);
        mcmtouch(cx.get(), n);
        mcmunlock(cx.get(), n);
        made[n] = len;
        return n;
    }
    // True when the object's data is the pattern make() wrote.
    bool holds(mcmon n, uint8_t fill)
    {
        mcmlockg lk(cx.get(), n);
        uint16_t len = made.at(n);
        if (mcmsize(cx.get(), n) < len)
            return false;
        for (uint16_t i = 0; i < len; ++i)
            if (lk.ptr()[i] != static_cast<uint8_t>(fill + i))
                return false;
        return true;
    }
    std::map<mcmon, uint16_t> made; // block size of each object make() made
    // Discard everything that can be discarded.
    void flush()
    {
        while (mcmfreeup(g.get(), MCM_MAXBLOCK)) {
        }
    }
    mcmstats stat() const { return mcmstat(g.get()); }
};
