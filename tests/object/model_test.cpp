// Objects with undo against a reference model: random sets and deletes of
// random-typed values on loaded and created objects across random
// savepoints, undo back through every savepoint, and reset, comparing every
// own and inherited lookup with the model after each step.
//
// Each seed is reproducible; a failure names its seed and step. Set
// VQ_OBJMODEL_SEED to run one seed alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "testobj.h"

namespace {

constexpr propid NPROPS = 6;      // properties 1..6
constexpr mcmon NLOADED = 7;      // objects 1..7 come from the image
constexpr mcmon NOBJS = 10;       // objects 8..10 are created at run time

bytes randval(std::mt19937 &rng, int depth = 0)
{
    switch (rng() % 10) {
    case 0:
    case 1:
        return tvnum(static_cast<int32_t>(rng()));
    case 2:
        return tvword(DT_OBJECT, static_cast<uint16_t>(rng() % 20));
    case 3:
    case 4: {
        std::string s(rng() % 14, 'a');
        for (char &c : s)
            c = static_cast<char>('a' + rng() % 26);
        return tvstr(s.c_str(), rng() % 4 == 0 ? DT_DSTRING : DT_SSTRING);
    }
    case 5: {
        std::vector<bytes> el;
        if (depth < 2) {
            for (unsigned i = rng() % 5; i > 0; --i)
                el.push_back(randval(rng, depth + 1));
        }
        return tvlist(el);
    }
    case 6:
        return bytes{DT_NIL};
    case 7:
        return bytes{DT_TRUE};
    case 8:
        return tvword(DT_FUNCPTR, static_cast<uint16_t>(rng()));
    default:
        return tvword(DT_PROPNUM, static_cast<uint16_t>(rng() % 300));
    }
}

// The model of one property of one object: which record is in force.
struct mprop {
    enum { NONE, LOADED, APPENDED } st = NONE;
    bytes v;          // the appended value
    uint16_t rs = 0;  // the appended record's size field
};

struct mobj {
    std::vector<mcmon> sc;
    std::map<propid, bytes> loaded;
    std::map<propid, mprop> props;
};

// An undo entry as the model sees it (kind 3: savepoint).
struct mundo {
    uint8_t kind;
    mcmon obj;
    propid prop;
    bytes oldv;
    uint16_t oldrs;
    uint32_t size;  // bytes of the real record
    uint64_t at;    // bytes logged before it, undone records included
};

struct model {
    std::map<mcmon, mobj> objs;
    std::vector<mundo> log;
    uint32_t maxrec = 3;
    uint64_t written = 0;  // every byte ever logged

    std::optional<bytes> own(mcmon o, propid p)
    {
        const mobj &m = objs.at(o);
        auto it = m.props.find(p);
        if (it == m.props.end() || it->second.st == mprop::NONE)
            return std::nullopt;
        if (it->second.st == mprop::LOADED)
            return m.loaded.at(p);
        return it->second.v;
    }
    bool desc(mcmon o, mcmon anc)
    {
        for (mcmon s : objs.at(o).sc)
            if (s == anc || desc(s, anc))
                return true;
        return false;
    }
    std::optional<tocache::found> look(mcmon o, propid p, bool superonly)
    {
        if (!superonly) {
            if (auto v = own(o, p))
                return tocache::found{o, *v};
        }
        std::optional<tocache::found> best;
        for (mcmon s : objs.at(o).sc) {
            auto r = look(s, p, false);
            if (r && (!best || (r->definer != best->definer && desc(r->definer, best->definer))))
                best = r;
        }
        return best;
    }
    // The record's state after an unlogged store of v.
    static void put(mprop &s, const bytes &v)
    {
        uint16_t vs = static_cast<uint16_t>(v.size() - 1);
        if (s.st == mprop::APPENDED && s.rs >= vs) {
            s.v = v;
        } else {
            s = {mprop::APPENDED, v, vs};
        }
    }
    void store(mcmon o, propid p, const bytes &v, bool logged)
    {
        mprop &s = objs.at(o).props[p];
        if (logged) {
            mundo e{UNDO_NEWPROP, o, p, {}, 0, 7, written};
            if (s.st == mprop::LOADED)
                e.kind = UNDO_LOADPROP;
            else if (s.st == mprop::APPENDED)
                e = {UNDO_OLDPROP, o, p, s.v, s.rs, 13u + s.rs, written};
            log.push_back(e);
            written += e.size;
            maxrec = std::max(maxrec, e.size);
        }
        put(s, v);
    }
    void remove(mcmon o, propid p) { objs.at(o).props[p].st = mprop::NONE; }
    // A savepoint right after a savepoint is the same step: the log keeps one.
    void savept()
    {
        if (!log.empty() && log.back().kind == UNDO_SAVEPT)
            return;
        log.push_back({UNDO_SAVEPT, 0, 0, {}, 0, 3, written});
        written += 3;
    }
    bool hassave() const
    {
        for (const mundo &e : log)
            if (e.kind == UNDO_SAVEPT)
                return true;
        return false;
    }
    // Bytes logged from the most recent savepoint on, counting records that
    // were written and undone since: the ring may have wrapped over them.
    uint64_t sincesave() const
    {
        for (size_t i = log.size(); i-- > 0;) {
            if (log[i].kind == UNDO_SAVEPT)
                return written - log[i].at;
        }
        return 0;
    }
    void undo()
    {
        for (;;) {
            mundo e = log.back();
            log.pop_back();
            if (e.kind == UNDO_SAVEPT)
                return;
            mprop &s = objs.at(e.obj).props[e.prop];
            if (e.kind == UNDO_NEWPROP) {
                s.st = mprop::NONE;
            } else if (e.kind == UNDO_OLDPROP) {
                put(s, e.oldv);
            } else {
                s.st = mprop::LOADED;
            }
        }
    }
};

std::string show(const std::optional<tocache::found> &f)
{
    if (!f)
        return "none";
    std::ostringstream o;
    o << "definer " << f->definer << " value " << testing::PrintToString(f->elem);
    return o.str();
}

// The first difference between the objects and the model, or "".
std::string compare(tocache &t, model &m)
{
    for (mcmon o = 1; o <= NOBJS; ++o) {
        for (propid p = 1; p <= NPROPS; ++p) {
            auto ownm = m.own(o, p);
            bytes ownr = t.own(o, p);
            if ((ownm ? *ownm : bytes{}) != ownr)
                return "own " + std::to_string(o) + "." + std::to_string(p) + ": have " +
                       testing::PrintToString(ownr) + ", model " +
                       (ownm ? testing::PrintToString(*ownm) : "none");
            for (bool superonly : {false, true}) {
                auto want = m.look(o, p, superonly);
                auto have = t.look(o, p, superonly);
                if (want != have)
                    return std::string(superonly ? "inherited " : "lookup ") + std::to_string(o) + "." +
                           std::to_string(p) + ": have " + show(have) + ", model " + show(want);
            }
        }
    }
    return "";
}

// What the seeds of one configuration went through, so that the test can
// insist that the interesting paths were taken.
struct tally {
    int undone = 0;      // successful undos to a savepoint
    int lost = 0;        // undos refused with 202
    int wraps = 0;       // records written at 0 after the end of the ring
    uint32_t discards = 0;
    uint32_t swapins = 0;
};

struct config {
    const char *name;
    uint32_t cache;     // cache bytes
    bool swap;          // with a swap file
    uint16_t room;      // spare bytes of each loaded object's block
    int steps;
};

void runseed(uint32_t seed, const config &cf, tally &ty)
{
    SCOPED_TRACE(std::string(cf.name) + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    tocache t(cf.cache, cf.swap);
    model m;
    std::map<mcmon, bytes> image;

    for (mcmon o = 1; o <= NOBJS; ++o) {
        mobj mo;
        mcmon pool = o <= NLOADED ? o - 1 : NLOADED;  // superclasses: earlier objects
        if (pool > 0) {
            for (unsigned k = rng() % 3; k > 0; --k) {
                mcmon s = static_cast<mcmon>(1 + rng() % pool);
                if (std::find(mo.sc.begin(), mo.sc.end(), s) == mo.sc.end())
                    mo.sc.push_back(s);
            }
        }
        if (o <= NLOADED) {
            std::vector<toprop> props;
            for (propid p = 1; p <= NPROPS; ++p) {
                if (rng() % 2) {
                    bytes v = randval(rng);
                    props.push_back({p, v});
                    mo.loaded[p] = v;
                    mo.props[p].st = mprop::LOADED;
                }
            }
            image[o] = tobjrec(mo.sc, props);
            t.reg(o, image[o], static_cast<uint16_t>(cf.room + rng() % 16));
        } else {
            t.make(o, mo.sc);
        }
        m.objs[o] = mo;
    }
    uint16_t logsize = rng() % 3 == 0 ? 16384 : static_cast<uint16_t>(120 + rng() % 400);
    objucxptr u = objuini(t.cx(), &t.ec, logsize, nullptr, nullptr, nullptr);
    ASSERT_EQ(compare(t, m), "");

    // Undo to the savepoint, checking the outcome against the model.
    auto undo = [&](int step) {
        std::string before = t.verify();
        ASSERT_EQ(before, "");
        std::map<mcmon, bytes> recs;
        for (mcmon o = 1; o <= NOBJS; ++o)
            recs[o] = t.rec(o);
        int code = tvcode([&] { undotosave(u.get()); });
        if (code == 202)
            ty.lost++;
        if (code == 0) {
            ty.undone++;
            ASSERT_TRUE(m.hassave()) << "step " << step << ": undo succeeded with no savepoint";
            m.undo();
        } else {
            ASSERT_TRUE(code == 201 || code == 202) << "step " << step << ": code " << code;
            // The log could have held the changes since the savepoint: it must not fail.
            ASSERT_FALSE(m.hassave() && m.sincesave() + 2 * m.maxrec <= logsize)
                << "step " << step << ": " << code << " with " << m.sincesave() << " bytes since the savepoint";
            for (mcmon o = 1; o <= NOBJS; ++o)
                ASSERT_EQ(t.rec(o), recs[o]) << "step " << step << ": a failed undo changed object " << o;
            m.log.clear();  // the savepoint and everything before it are gone
        }
    };

    for (int step = 0; step < cf.steps; ++step) {
        unsigned r = rng() % 20;
        mcmon o = static_cast<mcmon>(1 + rng() % NOBJS);
        propid p = static_cast<propid>(1 + rng() % NPROPS);
        if (r < 10) {
            bytes v = randval(rng);
            bool logged = undohassave(u.get());
            if (logged != m.hassave()) {
                // Only the ring dropping the savepoint may make them differ.
                ASSERT_TRUE(m.hassave() && !logged) << "step " << step;
                ASSERT_GT(m.sincesave() + 2 * m.maxrec, logsize) << "step " << step;
                m.log.clear();
            }
            uint16_t last = u->objucxlast;
            t.store(o, p, v, u.get());
            m.store(o, p, v, logged);
            if (logged && u->objucxlast == 0 && last != 0)
                ty.wraps++;
        } else if (r < 13) {
            objremove(t.cx(), o, p);
            m.remove(o, p);
        } else if (r < 17) {
            undosavept(u.get());
            m.savept();
        } else {
            undo(step);
            if (testing::Test::HasFatalFailure())
                return;
        }
        ASSERT_EQ(compare(t, m), "") << "step " << step;
        if (step % 16 == 0) {
            ASSERT_EQ(t.verify(), "") << "step " << step;
        }
    }

    // Back through every savepoint that is left.
    for (int k = 0; m.hassave(); ++k) {
        undo(cf.steps + k);
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_EQ(compare(t, m), "") << "final undo " << k;
    }

    // Reset: exactly the loaded records and the loaded view.
    for (mcmon o = 1; o <= NOBJS; ++o) {
        objreset(t.cx(), o);
        for (auto &[prop, s] : m.objs[o].props)
            s.st = m.objs[o].loaded.count(prop) ? mprop::LOADED : mprop::NONE;
    }
    for (mcmon o = 1; o <= NLOADED; ++o)
        ASSERT_EQ(t.rec(o), image[o]) << "reset of object " << o;
    ASSERT_EQ(compare(t, m), "") << "after reset";
    ASSERT_EQ(t.verify(), "");
    mcmstats st = mcmstat(t.g.get());
    ty.discards += st.mcmstdiscards;
    ty.swapins += st.mcmstswapins;
}

// Runs the seeds; returns false when VQ_OBJMODEL_SEED picked one alone.
bool runconfig(const config &cf, uint32_t first, uint32_t count, tally &ty)
{
    if (const char *one = std::getenv("VQ_OBJMODEL_SEED")) {
        runseed(static_cast<uint32_t>(std::strtoul(one, nullptr, 10)), cf, ty);
        return false;
    }
    for (uint32_t seed = first; seed < first + count; ++seed) {
        runseed(seed, cf, ty);
        if (testing::Test::HasFatalFailure())
            return false;
    }
    return true;
}

TEST(ObjModel, InMemory)
{
    tally ty;
    if (runconfig({"in memory", 4u << 20, false, 0, 250}, 1, 24, ty)) {
        EXPECT_GT(ty.undone, 100);
        EXPECT_GT(ty.lost, 5);
        EXPECT_GT(ty.wraps, 20);
    }
}

TEST(ObjModel, SmallCacheWithSwapping)
{
    // Nine blocks of about 4 KB in a 32 KB cache: objects are discarded,
    // swapped out when changed and read back while the test runs.
    tally ty;
    if (runconfig({"swapping", 32768, true, 4000, 150}, 1001, 6, ty)) {
        EXPECT_GT(ty.discards, 50u);
        EXPECT_GT(ty.swapins, 10u);
        EXPECT_GT(ty.undone, 10);
    }
}

}  // namespace
