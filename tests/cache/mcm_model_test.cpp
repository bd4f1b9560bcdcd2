// Randomized model test: long runs of random cache operations on a cache at
// the smallest budget, checked after every step against a plain map of what
// every object must contain, against the order in which objects were last
// unlocked (the LRU list), and against the heap walk's invariants.
//
// Each run is reproducible from its seed; a failure names the seed, the step
// and the operation. To replay one run alone:
//   test_cache --gtest_filter='*mcmmodel*' with VQ_MODEL_SEED=<seed>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "cachetest.h"

namespace
{

// Empty ranges may come with null pointers, which memcmp and memcpy refuse.
bool bytesdiffer(const uint8_t *a, const uint8_t *b, size_t n)
{
    return n != 0 && std::memcmp(a, b, n) != 0;
}

void copybytes(uint8_t *dst, const uint8_t *src, size_t n)
{
    if (n)
        std::memcpy(dst, src, n);
}

struct modelcfg {
    uint64_t seed;
    bool swap;
    uint32_t swaplimit;
    uint32_t ops;
    uint32_t maxreg;      // registered objects (from the game array)
    uint32_t maxnew;      // objects made with mcmnew
    uint16_t maxsize;     // largest usual object
    uint32_t readonlypct; // registered objects the run never changes
    uint32_t bufsize = MCS_BUFSIZE; // the swap file's buffer blocks (0: none)
    uint32_t bufblocks = MCS_BUFBLOCKS;
};

std::ostream &operator<<(std::ostream &os, const modelcfg &c)
{
    return os << "seed " << c.seed << (c.swap ? " swap " : " noswap ") << c.swaplimit << " buffer " << c.bufblocks << "x" << c.bufsize;
}

struct modelobj {
    mcmon n = MCMON_NONE;
    std::vector<uint8_t> data; // what the block must hold, as long as the block
    bool registered = false;
    uint32_t pos = 0;
    uint16_t reglen = 0;
    int held = 0;           // locks the test holds
    bool readonly = false;  // never changed by the run (so always reloadable)
    bool revertdue = false; // reverted while absent: the cache reverts it on load
};

class modelrun
{
public:
    explicit modelrun(const modelcfg &c) : cfg(c), f(32768, c.swap, c.swaplimit), rng(c.seed)
    {
        mcmsetrevert(f.cx.get(), revert, this);
        mcssetbuf(&f.gl()->mcmgcxswap, c.swap ? c.bufsize : 0, c.bufblocks);
        for (auto &b : f.game.bytes)
            b = static_cast<uint8_t>(rng.next());
    }

    // Runs the configured number of steps; returns the first failure or "".
    std::string run()
    {
        for (step = 0; step < cfg.ops && failure.empty(); ++step) {
            op = "";
            onestep();
            if (failure.empty())
                check(step % 16 == 0);
        }
        while (failure.empty() && held > 0)
            unlockone();
        if (failure.empty())
            check(true);
        return failure;
    }

    // Outcome counters, to show the run exercised what it should.
    uint32_t locks = 0, writes = 0, resizes = 0, errors[17] = {}, othererr = 0;

    mcmstats stats() const { return f.stat(); }

private:
    modelcfg cfg;
    cachefix f;
    cacherng rng;
    std::vector<modelobj> objs;
    std::vector<uint32_t> byn = std::vector<uint32_t>(32768, UINT32_MAX);
    int held = 0;
    // Client numbers of the objects on the LRU list, oldest first: an object
    // joins the newest end whenever its last lock goes, and leaves when it is
    // discarded.
    std::vector<mcmon> lru;
    uint32_t nreg = 0, nnew = 0;
    uint32_t step = 0;
    const char *op = "";
    std::string failure;

    void fail(const std::string &what)
    {
        if (!failure.empty())
            return;
        std::ostringstream s;
        s << cfg << ", step " << step << " (" << op << "): " << what;
        failure = s.str();
    }

    // Errors an operation may end with: anything else is a failure.
    bool allowed(int code, bool resize)
    {
        if (code == 6 || code == 11 || (resize && code == 5)) {
            ++errors[code];
            return true;
        }
        ++othererr;
        fail("unexpected error " + std::to_string(code));
        return false;
    }

    modelobj *pick()
    {
        if (objs.empty())
            return nullptr;
        return &objs[rng.in(0, static_cast<uint32_t>(objs.size() - 1))];
    }

    uint16_t randsize()
    {
        if (rng.chance(3))
            return static_cast<uint16_t>(rng.in(2000, 9000));
        return static_cast<uint16_t>(rng.in(0, cfg.maxsize));
    }

    mcmcx *cx() { return f.cx.get(); }

    void fill(uint8_t *p, modelobj &o, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            p[i] = o.data[i] = static_cast<uint8_t>(rng.next());
    }

    // The revert callback: put back the bytes the game array delivers.
    static void revert(void *ctx, mcmon n)
    {
        auto *m = static_cast<modelrun *>(ctx);
        modelobj &o = m->objs[m->byn[n]];
        mcmlockg lk(m->cx(), n);
        // As long as the object was when the revert was asked for: a block
        // loaded since may be larger, and its tail stays clear.
        size_t len = std::min<size_t>(o.reglen, o.data.size());
        copybytes(lk.ptr(), &m->f.game.bytes[o.pos], len);
        lk.touch();
    }

    // Lock through the cache; a revert left for the load has now run.
    int lockobj(modelobj &o, uint8_t **pp)
    {
        int code = cacheerr([&] { *pp = mcmlock(cx(), o.n); });
        if (code == 0)
            applyrevert(o);
        return code;
    }

    void applyrevert(modelobj &o)
    {
        if (!o.revertdue)
            return;
        size_t len = std::min<size_t>(o.reglen, o.data.size());
        copybytes(o.data.data(), &f.game.bytes[o.pos], len);
        o.revertdue = false;
    }

    void lockcheck(modelobj &o, const uint8_t *p)
    {
        if (bytesdiffer(p, o.data.data(), o.data.size()))
            fail("object " + std::to_string(o.n) + " holds other bytes after lock");
    }

    void unlockone()
    {
        for (auto &o : objs)
            if (o.held > 0) {
                mcmunlock(cx(), o.n);
                --o.held;
                --held;
                unlocked(o);
                return;
            }
    }

    // A lock of o has just been released: the newest on the LRU list when it
    // was the last.
    void unlocked(const modelobj &o)
    {
        if (o.held != 0)
            return;
        lru.erase(std::remove(lru.begin(), lru.end(), o.n), lru.end());
        lru.push_back(o.n);
    }

    // Tells the model of the release of a lock taken after it, on leaving
    // the scope (declare it before the lock guard).
    struct onunlock {
        modelrun *m;
        const modelobj &o;
        ~onunlock() { m->unlocked(o); }
    };

    void onestep()
    {
        uint32_t r = rng.in(1, 100);
        modelobj *o = pick();
        if (r <= 8 || !o) {
            if (nreg < cfg.maxreg && (nnew >= cfg.maxnew || rng.chance(70)))
                addreg();
            else if (nnew < cfg.maxnew)
                addnew();
            return;
        }
        if (r <= 40) {
            op = "lock";
            uint8_t *p = nullptr;
            int code = lockobj(*o, &p);
            if (code) {
                allowed(code, false);
                return;
            }
            ++locks;
            lockcheck(*o, p);
            if (held < 4 && rng.chance(20)) {
                ++o->held;
                ++held;
            } else {
                mcmunlock(cx(), o->n);
                unlocked(*o);
            }
        } else if (r <= 62) {
            op = "write";
            if (o->readonly)
                return;
            uint8_t *p = nullptr;
            int code = lockobj(*o, &p);
            if (code) {
                allowed(code, false);
                return;
            }
            lockcheck(*o, p);
            if (!o->data.empty()) {
                size_t a = rng.in(0, static_cast<uint32_t>(o->data.size() - 1));
                size_t b = rng.in(static_cast<uint32_t>(a), static_cast<uint32_t>(o->data.size()));
                fill(p, *o, a, b);
            }
            mcmtouch(cx(), o->n);
            mcmunlock(cx(), o->n);
            unlocked(*o);
            ++writes;
        } else if (r <= 72) {
            op = "unlock";
            if (held)
                unlockone();
            else
                mcmunlock(cx(), o->n); // not locked: nothing happens
        } else if (r <= 80) {
            op = "resize";
            if (!o->readonly)
                resize(*o);
        } else if (r <= 84) {
            op = "touch";
            if (o->readonly)
                return;
            uint8_t *p = nullptr;
            int code = lockobj(*o, &p);
            if (code) {
                allowed(code, false);
                return;
            }
            mcmtouch(cx(), o->n);
            mcmunlock(cx(), o->n);
            unlocked(*o);
        } else if (r <= 91) {
            op = "pressure";
            int code =
                cacheerr([&] { mcmfreeup(f.gl(), static_cast<uint16_t>(rng.in(2, 12000))); });
            if (code)
                allowed(code, false);
        } else if (r <= 95) {
            op = "compact";
            mcmcompact(f.gl());
        } else {
            op = "revert";
            if (!o->registered || o->readonly)
                return;
            bool present = mcmflags(cx(), o->n) & MCF_PRESENT;
            int code = cacheerr([&] { mcmrevert(cx(), o->n); });
            if (code) {
                allowed(code, false);
                return;
            }
            o->revertdue = true;
            if (present) {
                applyrevert(*o);
                unlocked(*o); // the revert callback locked it
            }
        }
    }

    void addreg()
    {
        op = "register";
        modelobj o;
        o.registered = true;
        o.readonly = rng.chance(cfg.readonlypct);
        o.reglen = static_cast<uint16_t>(rng.in(1, cfg.maxsize));
        do
            o.pos = rng.in(0, static_cast<uint32_t>(f.game.bytes.size() - o.reglen));
        while (f.game.reclen.count(o.pos));
        o.n = static_cast<mcmon>(rng.in(0, 4000));
        while (byn[o.n] != UINT32_MAX)
            o.n = static_cast<mcmon>((o.n + 1) % 4000);
        int code = cacheerr([&] { f.reg(o.n, o.reglen, o.pos); });
        if (code) {
            fail("register raised " + std::to_string(code));
            return;
        }
        o.data.assign(&f.game.bytes[o.pos], &f.game.bytes[o.pos] + o.reglen);
        byn[o.n] = static_cast<uint32_t>(objs.size());
        objs.push_back(std::move(o));
        ++nreg;
    }

    void addnew()
    {
        op = "new";
        modelobj o;
        uint8_t *p = nullptr;
        uint16_t size = randsize();
        int code = cacheerr([&] { p = mcmnew(cx(), size, &o.n, MCMON_NONE); });
        if (code) {
            allowed(code, false);
            return;
        }
        o.data.resize(mcmsize(cx(), o.n));
        fill(p, o, 0, o.data.size());
        mcmtouch(cx(), o.n);
        mcmunlock(cx(), o.n);
        unlocked(o);
        if (o.n >= byn.size() || byn[o.n] != UINT32_MAX) {
            fail("mcmnew gave number " + std::to_string(o.n) + " that is in use");
            return;
        }
        byn[o.n] = static_cast<uint32_t>(objs.size());
        objs.push_back(std::move(o));
        ++nnew;
    }

    void resize(modelobj &o)
    {
        uint16_t size = randsize();
        uint8_t *p = nullptr;
        int code = lockobj(o, &p);
        if (code) {
            allowed(code, false);
            return;
        }
        onunlock tell{this, o};
        mcmlockg lk = mcmlockg::adopt(cx(), o.n, p);
        lockcheck(o, lk.ptr());
        code = cacheerr([&] { lk.resize(size); });
        if (code) {
            allowed(code, true);
            if (code == 5 && o.held == 0)
                fail("error 5 with a single lock");
            return;
        }
        ++resizes;
        uint16_t got = mcmsize(cx(), o.n);
        if (got < size || got > size + 63)
            fail("resize to " + std::to_string(size) + " gave " + std::to_string(got));
        size_t keep = std::min<size_t>(o.data.size(), got);
        if (bytesdiffer(lk.ptr(), o.data.data(), keep))
            fail("resize lost data");
        o.data.resize(got);
        fill(lk.ptr(), o, keep, got);
        lk.touch();
    }

    // The cache's LRU list holds the model's objects in the model's order.
    void checklru()
    {
        mcmgcx *g = f.gl();
        lru.erase(std::remove_if(lru.begin(), lru.end(),
                                 [&](mcmon n) { return !(mcmflags(cx(), n) & MCF_PRESENT); }),
                  lru.end());
        std::vector<mcmon> byent(static_cast<size_t>(g->mcmgcxpages) << 8, MCMON_NONE);
        for (const auto &o : objs)
            byent[f.ent(o.n)] = o.n;
        std::vector<mcmon> got;
        for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE && got.size() <= lru.size();
             e = lerd32(mcmgobje(g, e) + MCMO_NEXT))
            got.push_back(byent[e]);
        if (got != lru) {
            std::ostringstream s;
            s << "LRU list differs from the unlocking order:";
            for (size_t i = 0; i < std::max(got.size(), lru.size()); ++i)
                if (i >= got.size() || i >= lru.size() || got[i] != lru[i]) {
                    s << " first at position " << i;
                    break;
                }
            fail(s.str());
        }
    }

    // The swap manager's choice of a free segment is the one a scan of the
    // descriptors in order makes: the first of exactly the size, else the
    // smallest larger one, the first met among equals. Asked for every size a
    // free segment has, one byte above and below it, and a few more.
    void checkbestfit()
    {
        const mcscx *sx = &f.gl()->mcmgcxswap;
        auto scan = [&](uint16_t size) {
            uint32_t best = MCMON_NONE;
            uint16_t bestalloc = 0;
            for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
                mcsdesc d = mcsgetdesc(sx, s);
                if ((d.mcsdflags & MCSSEG_INUSE) || d.mcsdalloc < size)
                    continue;
                if (d.mcsdalloc == size)
                    return static_cast<mcmon>(s);
                if (best == MCMON_NONE || d.mcsdalloc < bestalloc) {
                    best = s;
                    bestalloc = d.mcsdalloc;
                }
            }
            return static_cast<mcmon>(best);
        };
        // The run's own random sequence is left alone: the extra sizes come
        // from the step number.
        std::vector<uint16_t> sizes = {0, 1, static_cast<uint16_t>(step * 37u % (cfg.maxsize + 1u)),
                                       static_cast<uint16_t>(step * 101u % (cfg.maxsize + 1u))};
        for (uint32_t s = 0; s < sx->mcscxmsg; ++s) {
            mcsdesc d = mcsgetdesc(sx, s);
            if (d.mcsdflags & MCSSEG_INUSE)
                continue;
            sizes.push_back(d.mcsdalloc);
            sizes.push_back(static_cast<uint16_t>(d.mcsdalloc + 1));
            if (d.mcsdalloc)
                sizes.push_back(static_cast<uint16_t>(d.mcsdalloc - 1));
        }
        for (uint16_t size : sizes)
            if (mcsbestfit(sx, size) != scan(size)) {
                fail("best fit for " + std::to_string(size) + " bytes picks segment " +
                     std::to_string(mcsbestfit(sx, size)) + ", the scan " + std::to_string(scan(size)));
                return;
            }
    }

    // The first pass of discarding takes the entry a walk of the LRU list
    // from its oldest end takes: the first that may go and holds at least
    // the bytes asked for. Asked for every size on the list, one byte above
    // it, and a few more.
    void checkfreeupfirst()
    {
        mcmgcx *g = f.gl();
        uint16_t keep = MCF_LOCKED | MCF_NOSWAP | MCF_NODISCARD |
                        (g->mcmgcxswap.mcscxfp ? 0 : (MCF_DIRTY | MCF_CHANGED));
        auto walk = [&](uint16_t n) {
            for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = lerd32(mcmgobje(g, e) + MCMO_NEXT))
                if (!(mcmeflags(g, e) & keep) && mcmesize(g, e) >= n)
                    return e;
            return MCMGN_NONE;
        };
        std::vector<uint16_t> sizes = {1, static_cast<uint16_t>(step * 37u % (cfg.maxsize + 1u) + 1),
                                       static_cast<uint16_t>(step * 101u % (cfg.maxsize + 1u) + 1)};
        for (mcmgn e = g->mcmgcxlruh; e != MCMGN_NONE; e = lerd32(mcmgobje(g, e) + MCMO_NEXT)) {
            sizes.push_back(mcmesize(g, e));
            sizes.push_back(static_cast<uint16_t>(mcmesize(g, e) + 1));
        }
        for (uint16_t n : sizes) {
            if (n == 0)
                continue;
            mcmgn want = walk(n), got = mcmfreeupfirst(g, n);
            if (got != want) {
                fail("discarding " + std::to_string(n) + " bytes would first take entry " +
                     std::to_string(got) + ", the walk " + std::to_string(want));
                return;
            }
        }
    }

    // Compare every object with the model without disturbing the cache:
    // present blocks directly, absent ones in the swap file (when full is set)
    // or by their load position.
    void check(bool full)
    {
        std::string v = f.verify();
        if (!v.empty()) {
            fail("heap walk: " + v);
            return;
        }
        mcmgcx *g = f.gl();
        checklru();
        checkbestfit();
        if (failure.empty())
            checkfreeupfirst();
        if (!failure.empty())
            return;
        for (auto &o : objs) {
            mcmgn e = f.ent(o.n);
            if (e == MCMGN_NONE) {
                fail("object " + std::to_string(o.n) + " lost its number");
                return;
            }
            uint16_t fl = mcmeflags(g, e);
            uint16_t size = mcmedata(g, e);
            auto who = [&] { return "object " + std::to_string(o.n); };
            if (mcmelocks(g, e) != o.held) {
                fail(who() + " has " + std::to_string(mcmelocks(g, e)) + " locks, the test holds " +
                     std::to_string(o.held));
                return;
            }
            if (!o.registered && !(fl & MCF_CHANGED)) {
                fail(who() + " was made but is not marked changed");
                return;
            }
            if (((fl & MCF_REVERT) != 0) != o.revertdue) {
                fail(who() + (o.revertdue ? " lost its revert flag" : " has a revert flag"));
                return;
            }
            if (o.readonly && (fl & (MCF_CHANGED | MCF_DIRTY))) {
                fail(who() + " was never changed but is marked changed");
                return;
            }
            if (fl & MCF_PRESENT) {
                const uint8_t *p = mcmeptr(g, e);
                if (size < o.data.size()) {
                    fail(who() + " shrank");
                    return;
                }
                if (bytesdiffer(p, o.data.data(), o.data.size())) {
                    fail(who() + " holds other bytes");
                    return;
                }
                // A load keeps the object's size (an odd one made even);
                // what the block holds beyond it is the object's slack,
                // unless the slack would be larger than the flags can say.
                if (size > ((o.data.size() + 1) & ~size_t{1}) && mcmeslack(g, e) < MCM_SLACKMAX) {
                    fail(who() + " grew from " + std::to_string(o.data.size()) + " to " +
                         std::to_string(size) + " bytes");
                    return;
                }
                // The bytes past its data, the slack's among them, are cleared.
                for (size_t i = o.data.size(); i < mcmesize(g, e); ++i)
                    if (p[i] != 0) {
                        fail(who() + " has uncleared bytes past its data");
                        return;
                    }
                o.data.resize(size, 0);
                continue;
            }
            if (size != o.data.size()) {
                fail(who() + " changed size while absent");
                return;
            }
            if (fl & (MCF_DIRTY | MCF_CHANGED)) {
                if (!full)
                    continue;
                const mcscx *sx = &g->mcmgcxswap;
                uint32_t seg = mcmeloc(g, e) & 0xFFFF;
                if (seg >= sx->mcscxmsg) {
                    fail(who() + " is absent with no swap segment");
                    return;
                }
                mcsdesc d = mcsgetdesc(sx, seg);
                size_t n = std::min<size_t>(d.mcsdused, size);
                std::vector<uint8_t> buf(n);
                // As reading it back would see it: a segment stored lately
                // may be in the swap file's buffer only.
                if (!mcspeek(sx, seg, buf.data(), static_cast<uint16_t>(n))) {
                    fail(who() + ": its swap segment cannot be read");
                    return;
                }
                if (bytesdiffer(buf.data(), o.data.data(), n)) {
                    fail(who() + ": its swap segment holds other bytes");
                    return;
                }
                for (size_t i = n; i < o.data.size(); ++i)
                    if (o.data[i] != 0) {
                        fail(who() + ": its swap segment is short");
                        return;
                    }
            } else {
                // Never changed: it comes back from the game array.
                if (!o.registered || mcmeloc(g, e) != o.pos) {
                    fail(who() + " lost its load position");
                    return;
                }
                if (!full)
                    continue;
                size_t len = std::min<size_t>(o.reglen, o.data.size());
                bool same = !bytesdiffer(o.data.data(), &f.game.bytes[o.pos], len);
                for (size_t i = len; same && i < o.data.size(); ++i)
                    same = o.data[i] == 0;
                if (!same) {
                    fail(who() + " is unchanged but differs from the game array");
                    return;
                }
            }
        }
    }
};

class mcmmodel : public ::testing::TestWithParam<modelcfg>
{
};

TEST_P(mcmmodel, RandomOperationsKeepEveryByte)
{
    modelcfg c = GetParam();
    if (const char *s = std::getenv("VQ_MODEL_SEED")) {
        if (std::strtoull(s, nullptr, 10) != c.seed)
            GTEST_SKIP() << "replaying another seed";
    }
    modelrun m(c);
    std::string fail = m.run();
    ASSERT_EQ(fail, "") << "replay with VQ_MODEL_SEED=" << c.seed;
    // The run must have exercised discarding and both ways back.
    mcmstats st = m.stats();
    std::printf("%s: %u locks, %u writes, %u resizes, %u discards, %u loads, %u swap reads, "
                "errors 5/6/11: %u/%u/%u\n",
                ::testing::PrintToString(c).c_str(), m.locks, m.writes, m.resizes, st.mcmstdiscards,
                st.mcmstloads, st.mcmstswapins, m.errors[5], m.errors[6], m.errors[11]);
    EXPECT_GT(m.locks, c.ops / 10);
    EXPECT_GT(m.resizes, c.ops / 100);
    EXPECT_GT(st.mcmstdiscards, c.ops / 20);
    EXPECT_GT(st.mcmstloads, c.ops / 200);
    if (c.swap) {
        EXPECT_GT(st.mcmstswapins, c.ops / 50);
    }
    EXPECT_EQ(m.othererr, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, mcmmodel,
    ::testing::Values(modelcfg{1, true, 80000, 20000, 70, 30, 1500, 35},
                      modelcfg{2, true, 80000, 20000, 70, 30, 1500, 35},
                      modelcfg{3, true, 80000, 20000, 70, 30, 1500, 35},
                      modelcfg{4, true, 20000, 20000, 60, 20, 1200, 35}, // a tight swap file
                      modelcfg{5, true, 0xFFFFFFFFu, 20000, 90, 40, 1500, 20},
                      modelcfg{6, false, 0, 20000, 60, 8, 900, 70}, // no swap file
                      // Swap buffer blocks smaller than most objects, so that
                      // segments straddle them and lie partly in the buffer;
                      // a buffer of one block; none at all.
                      modelcfg{7, true, 80000, 20000, 70, 30, 1500, 35, 256},
                      modelcfg{8, true, 20000, 20000, 60, 20, 1200, 35, 1024},
                      modelcfg{9, true, 80000, 20000, 70, 30, 1500, 35, 0},
                      modelcfg{10, true, 80000, 20000, 70, 30, 1500, 35, 512, 1}),
    [](const ::testing::TestParamInfo<modelcfg> &i) {
        return "seed" + std::to_string(i.param.seed);
    });

} // namespace
