// The game-file loader: sections, flags, the start call-out, errors, and a
// corpus of damaged files that must all end in a loader error.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cache/mcm.h"
#include "err/err.h"
#include "err/errmsg.h"
#include "files/fio.h"
#include "format/gam.h"
#include "format/le.h"
#include "interp/run.h"
#include "parser/voc.h"
#include "support/run.h"

namespace {

using bytes = std::vector<uint8_t>;

void put16(bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(bytes &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

void putstr(bytes &b, const std::string &s)
{
    b.insert(b.end(), s.begin(), s.end());
}

// A game file laid out section by section, as raw as the tests need.
struct rawgame {
    uint16_t flags = 0;
    std::vector<std::pair<std::string, bytes>> secs;

    rawgame &sec(const std::string &name, bytes content)
    {
        secs.emplace_back(name, std::move(content));
        return *this;
    }
    bytes build() const
    {
        bytes b;
        for (char c : GAM_SIGNATURE)
            b.push_back(static_cast<uint8_t>(c));
        for (char c : GAM_VERSION)
            b.push_back(static_cast<uint8_t>(c));
        put16(b, flags);
        putstr(b, "Fri Dec 18 12:00:00 2026\n");
        b.push_back(0);
        for (auto &[name, content] : secs) {
            b.push_back(static_cast<uint8_t>(name.size()));
            putstr(b, name);
            put32(b, static_cast<uint32_t>(b.size() + 4 + content.size()));
            b.insert(b.end(), content.begin(), content.end());
        }
        b.push_back(4);
        putstr(b, "$EOF");
        put32(b, 0);
        return b;
    }
};

bytes objrec(uint8_t type, uint16_t obj, uint16_t blocksize, const bytes &data)
{
    bytes b{type};
    put16(b, obj);
    put16(b, blocksize);
    put16(b, static_cast<uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

bytes vocrec(const std::string &w1, const std::string &w2, uint16_t cls, uint16_t obj, uint16_t flags = 0)
{
    bytes b;
    put16(b, static_cast<uint16_t>(w1.size()));
    put16(b, static_cast<uint16_t>(w2.size()));
    put16(b, cls);
    put16(b, obj);
    put16(b, flags);
    putstr(b, w1);
    putstr(b, w2);
    return b;
}

// An object record with no superclasses and no properties.
bytes emptyobj()
{
    bytes b(4, 0);
    for (uint16_t w : {0, 0, 14, 0, 14})
        put16(b, w);
    return b;
}

bytes reqwords(int n)
{
    bytes b;
    for (int i = 0; i < n; ++i)
        put16(b, static_cast<uint16_t>(100 + i));
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes b;
    for (auto &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A small, complete game using every section the loader reads.
rawgame goodgame()
{
    rawgame g;
    bytes inh{0x01};
    put16(inh, 2);
    put16(inh, 0xFFFF);
    put16(inh, 9);
    put16(inh, 1);
    put16(inh, 1);
    bytes fmt;
    put16(fmt, 200);
    put16(fmt, 5);
    putstr(fmt, "you");
    bytes fmtsec;
    put16(fmtsec, static_cast<uint16_t>(fmt.size()));
    fmtsec.insert(fmtsec.end(), fmt.begin(), fmt.end());
    bytes specwords{'A', 3, 'a', 'l', 'l'};
    bytes specsec;
    put16(specsec, static_cast<uint16_t>(specwords.size()));
    specsec.insert(specsec.end(), specwords.begin(), specwords.end());
    bytes pre;
    put16(pre, 1);
    bytes ext;
    put16(ext, 2);
    bytes xname{GAMR_XFCN, 1, 0, 3, 'f', 'o', 'o'};
    g.sec("EXTCNT", ext)
        .sec("OBJ", cat({objrec(GAMR_FUNC, 1, 8, {0xAA, 0xBB}), objrec(GAMR_OBJ, 2, 40, emptyobj()),
                         bytes{GAMR_RES7, 5, 0}, xname}))
        .sec("INH", inh)
        .sec("FMTSTR", fmtsec)
        .sec("SPECWORD", specsec)
        .sec("PREINIT", pre)
        .sec("REQ", reqwords(10))
        .sec("VOC", cat({vocrec("lamp", "", VOCC_NOUN, 2), vocrec("pick", "up", VOCC_VERB, 3)}))
        .sec("SYMTAB", bytes{0})
        .sec("PRPCNT", bytes{7, 0});
    return g;
}

// Everything a load needs, built fresh for each load.
struct loadfix {
    errcx ec;
    mcmgcxptr cache;
    mcmcxptr mem;
    voccx voc;
    runcx run;
    fioldr ldr;
    fioresult res;
    scratchdir dir;
    std::function<void(mcmon)> onstart;

    loadfix()
    {
        cache = mcmini(0xFFFFFFFF, 128, 0, nullptr, &ec);
        mem = mcmclient(cache.get(), 128, fiogetobj, &ldr, nullptr, nullptr);
        vocsetup(&voc, &ec, mem.get(), &run, nullptr);
    }
    ~loadfix() { fioclose(&ldr); }
    // Loads the bytes; returns the error code raised, or 0.
    int load(const bytes &b, int options = FIOL_RUNSTART)
    {
        dir.write("g.gam", std::string(b.begin(), b.end()));
        fiohooks hooks;
        hooks.run = &run;
        hooks.runstartcx = this;
        hooks.runstart = [](void *c, mcmon fn) {
            auto *f = static_cast<loadfix *>(c);
            if (f->onstart)
                f->onstart(fn);
        };
        try {
            fiord(&ldr, &ec, mem.get(), &voc, dir.file("g.gam"), "", options, hooks, &res);
        } catch (const errframe &fr) {
            return fr.errfcode;
        }
        return 0;
    }
    bytes obj(mcmon n)
    {
        mcmlockg g(mem.get(), n);
        return bytes(g.ptr(), g.ptr() + mcmsize(mem.get(), n));
    }
};

const uint8_t *u(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

TEST(Loader, ReadsEverySection)
{
    loadfix f;
    ASSERT_EQ(f.load(goodgame().build()), 0);
    EXPECT_EQ(f.res.preinit, 1);
    EXPECT_EQ(f.res.prpcnt, 7);
    ASSERT_TRUE(f.res.hasfmtstr);
    EXPECT_EQ(f.res.fmtstr.size(), 7u);
    EXPECT_EQ(f.voc.voccxplayer, 100);
    EXPECT_EQ(f.voc.voccxinitfn, 106);
    EXPECT_EQ(f.voc.voccxpromptfn, 109);
    EXPECT_EQ(std::string(f.voc.voccxstamp, 24), "Fri Dec 18 12:00:00 2026");
    EXPECT_EQ(vocspecial(&f.voc, u("all"), 3), 'A');
    EXPECT_EQ(vocspecial(&f.voc, u("everything"), 10), 0);

    // Objects are read on first use: a function its block size, an object its
    // stored count.
    bytes fn = f.obj(1);
    EXPECT_EQ(fn[0], 0xAA);
    EXPECT_EQ(fn[1], 0xBB);
    EXPECT_EQ(fn.size(), 8u);
    bytes ob = f.obj(2);
    EXPECT_EQ(bytes(ob.begin(), ob.begin() + 14), emptyobj());
    EXPECT_GE(ob.size(), 40u);
    EXPECT_EQ(f.obj(5).size(), 256u);
    EXPECT_STREQ(f.run.runcxext[1].runxnam, "foo");

    vocirec *ir = vocinh(&f.voc, 2);
    ASSERT_TRUE(ir);
    EXPECT_EQ(ir->irloc, MCMON_NONE);
    EXPECT_EQ(ir->iriloc, 9);
    EXPECT_EQ(ir->irsc()[0], 1);
    EXPECT_EQ(ir->irflags, IRF_CLASS);

    ASSERT_TRUE(vocfindw(&f.voc, u("lamp"), 4, nullptr, 0, VOCC_NOUN));
    EXPECT_TRUE(vocfindw(&f.voc, u("pick"), 4, u("up"), 2, VOCC_VERB));
}

TEST(Loader, HeaderErrors)
{
    bytes good = goodgame().build();
    bytes badsig = good;
    badsig[3] = 'X';
    bytes badver = good;
    badver[13 + 3] = '1';
    struct { bytes b; int code; } cases[] = {{badsig, 608}, {badver, 611}, {bytes(good.begin(), good.begin() + 30), 607}};
    for (auto &c : cases) {
        loadfix f;
        EXPECT_EQ(f.load(c.b), c.code);
    }
    loadfix f;
    fiohooks hooks;
    try {
        fiord(&f.ldr, &f.ec, f.mem.get(), &f.voc, f.dir.file("absent.gam"), "", 0, hooks, &f.res);
        FAIL();
    } catch (const errframe &fr) {
        EXPECT_EQ(fr.errfcode, 606);
    }
}

TEST(Loader, RequiredObjectsOfNineOrTenWords)
{
    for (int words : {9, 10, 11}) {
        loadfix f;
        ASSERT_EQ(f.load(rawgame().sec("REQ", reqwords(words)).build()), 0);
        EXPECT_EQ(f.voc.voccxperrfn, 108);
        EXPECT_EQ(f.voc.voccxpromptfn, words >= 10 ? 109 : MCMON_NONE);
    }
    loadfix f;
    EXPECT_EQ(f.load(rawgame().sec("REQ", reqwords(8)).build()), 607);
}

TEST(Loader, IndexedAndScrambledObjects)
{
    bytes data = emptyobj();
    bytes scrambled = data;
    fioxor(scrambled.data(), scrambled.size());
    // The OBJ section comes first: its record lies at a known position.
    rawgame g;
    g.flags = GAMF_SCRAMBLED | GAMF_INDEXED;
    bytes obj = objrec(GAMR_OBJ, 3, 16, scrambled);
    uint32_t objpos = GAM_HEADERLEN + 1 + 3 + 4;
    bytes fst{GAMR_OBJ};
    put16(fst, 3);
    put16(fst, 16);
    put16(fst, 14);
    put32(fst, objpos);
    bytes voc = vocrec("lamp", "", VOCC_NOUN, 3);
    fioxor(voc.data() + 10, 4);
    g.sec("OBJ", obj).sec("FST", fst).sec("VOC", voc);
    {
        loadfix f;
        ASSERT_EQ(f.load(g.build()), 0);
        bytes o = f.obj(3);
        EXPECT_EQ(bytes(o.begin(), o.begin() + 14), data);
        EXPECT_TRUE(vocfindw(&f.voc, u("lamp"), 4, nullptr, 0, VOCC_NOUN));
    }
    // Without the index flag FST is skipped and OBJ walked; a broken index
    // then does not matter.
    g.flags = GAMF_SCRAMBLED;
    g.secs[1].second = bytes{99, 1, 2};
    {
        loadfix f;
        ASSERT_EQ(f.load(g.build()), 0);
        bytes o = f.obj(3);
        EXPECT_EQ(bytes(o.begin(), o.begin() + 14), data);
    }
    // With it, OBJ is skipped: a broken OBJ does not matter, a broken FST does.
    g.flags = GAMF_INDEXED;
    {
        loadfix f;
        EXPECT_EQ(f.load(g.build()), 610);
    }
}

// Sections of many records, each larger than the loader reads at once, so
// that records straddle the reads: objects through OBJ (some larger than a
// read) or FST, inheritance records and words (some long, some pairs), plain
// and scrambled; then a last record cut short at the section's end.
TEST(Loader, SectionsLargerThanOneRead)
{
    constexpr int n = 6000;
    auto data = [](int i) {
        bytes d(i % 50 == 0 ? 3000 : i % 13 + 1);
        for (size_t k = 0; k < d.size(); ++k)
            d[k] = static_cast<uint8_t>(i * 7 + k);
        return d;
    };
    auto word = [](int i) { return "w" + std::to_string(i) + std::string(i % 9 == 0 ? 40 : 0, 'x'); };
    for (uint16_t flags : {uint16_t(0), uint16_t(GAMF_SCRAMBLED | GAMF_INDEXED)}) {
        bool scr = flags & GAMF_SCRAMBLED;
        bytes obj, fst, inh, voc;
        uint32_t at = GAM_HEADERLEN + 1 + 3 + 4; // OBJ comes first
        for (int i = 1; i <= n; ++i) {
            bytes d = data(i);
            if (scr)
                fioxor(d.data(), d.size());
            bytes r = objrec(GAMR_FUNC, static_cast<uint16_t>(i), static_cast<uint16_t>(d.size()), d);
            fst.push_back(GAMR_FUNC);
            put16(fst, static_cast<uint16_t>(i));
            put16(fst, static_cast<uint16_t>(d.size()));
            put16(fst, static_cast<uint16_t>(d.size()));
            put32(fst, at);
            at += static_cast<uint32_t>(r.size());
            obj.insert(obj.end(), r.begin(), r.end());

            inh.push_back(0);
            put16(inh, static_cast<uint16_t>(i));
            put16(inh, static_cast<uint16_t>(i / 10));
            put16(inh, 0xFFFF);
            put16(inh, static_cast<uint16_t>(i % 4));
            for (int k = 0; k < i % 4; ++k)
                put16(inh, static_cast<uint16_t>(i + k));

            bytes v = vocrec(word(i), i % 5 == 0 ? "up" : "", VOCC_VERB, static_cast<uint16_t>(i));
            if (scr)
                fioxor(v.data() + 10, v.size() - 10);
            voc.insert(voc.end(), v.begin(), v.end());
        }
        ASSERT_GT(fst.size(), 65536u);
        ASSERT_GT(inh.size(), 65536u);
        ASSERT_GT(voc.size(), 65536u);
        rawgame g;
        g.flags = flags;
        g.sec("OBJ", obj).sec("FST", fst).sec("INH", inh).sec("VOC", voc);
        {
            loadfix f;
            ASSERT_EQ(f.load(g.build()), 0) << flags;
            for (int i = 1; i <= n; ++i) {
                bytes d = data(i), o = f.obj(static_cast<mcmon>(i));
                ASSERT_GE(o.size(), d.size()) << i;
                ASSERT_EQ(bytes(o.begin(), o.begin() + static_cast<long>(d.size())), d) << i;
                const vocirec *r = vocinh(&f.voc, static_cast<mcmon>(i));
                ASSERT_TRUE(r) << i;
                EXPECT_EQ(r->irloc, i / 10);
                ASSERT_EQ(r->irnsc, i % 4);
                for (int k = 0; k < i % 4; ++k)
                    EXPECT_EQ(r->irsc()[k], i + k);
                std::string w = word(i);
                const vocwrec *wr = vocfindw(&f.voc, u(w.c_str()), w.size(), i % 5 == 0 ? u("up") : nullptr,
                                             i % 5 == 0 ? 2 : 0, VOCC_VERB);
                ASSERT_TRUE(wr) << w;
                EXPECT_EQ(wr->wrobj, i);
            }
        }
        // A record cut short by the section's end, in each section read by
        // records.
        for (size_t s = 0; s < 4; ++s) {
            if (s == (scr ? 0u : 1u))
                continue; // the section this kind of game skips
            rawgame cut = g;
            cut.secs[s].second.resize(cut.secs[s].second.size() - 1);
            loadfix f;
            EXPECT_EQ(f.load(cut.build()), 607) << cut.secs[s].first << " " << flags;
        }
    }
}

TEST(Loader, StartFunctionRunsAtReqUnlessTheFlagsSayLater)
{
    struct { uint16_t flags; int options; bool runs; } cases[] = {
        {0, FIOL_RUNSTART, true},
        {GAMF_NOSTART10, FIOL_RUNSTART, false},
        {GAMF_NOSTART1, FIOL_RUNSTART, false},
        {0, 0, false},
    };
    for (auto &c : cases) {
        rawgame g = rawgame().sec("REQ", reqwords(10)).sec("VOC", vocrec("lamp", "", VOCC_NOUN, 2));
        g.flags = c.flags;
        loadfix f;
        int runs = 0;
        bool vocseen = true;
        f.onstart = [&](mcmon fn) {
            ++runs;
            EXPECT_EQ(fn, 106);
            vocseen = vocfindw(&f.voc, u("lamp"), 4, nullptr, 0, VOCC_NOUN) != nullptr;
        };
        ASSERT_EQ(f.load(g.build(), c.options), 0);
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_FALSE(vocseen); // the vocabulary after REQ is not loaded yet
        }
    }
}

// An inheritance record of n superclasses (each object 1).
bytes inhrec(uint16_t n)
{
    bytes b{0};
    put16(b, 4);
    put16(b, 0xFFFF);
    put16(b, 0xFFFF);
    put16(b, n);
    for (uint16_t i = 0; i < n; ++i)
        put16(b, 1);
    return b;
}

// A game with one external function "x" and the XFCN section given.
rawgame xfcngame(bytes xfcn)
{
    return rawgame().sec("EXTCNT", bytes{1, 0}).sec("OBJ", bytes{GAMR_XFCN, 0, 0, 1, 'x'}).sec("XFCN", std::move(xfcn));
}

TEST(Loader, SectionAndRecordErrors)
{
    bytes obj7 = objrec(GAMR_OBJ, 3, 16, {1});
    bytes badtype = obj7;
    badtype[0] = 4;
    bytes bignum = obj7;
    bignum[2] = 0x80; // object 32768 and above
    bytes toolong = objrec(GAMR_OBJ, 3, 16, {1, 2, 3});
    toolong[5] = 200; // stored count past the section
    bytes inh{0};
    put16(inh, 4);
    put16(inh, 0xFFFF);
    put16(inh, 0xFFFF);
    put16(inh, 0);
    struct { rawgame g; int code; } cases[] = {
        {rawgame().sec("BOGUS", {}), 609},
        {rawgame().sec("OBJ", bytes{GAMR_XFCN, 0, 0, 1, 'x'}), 614},
        {rawgame().sec("XFCN", bytes{1, 0, 1, 'x', 0}), 614},
        {rawgame().sec("OBJ", badtype), 610},
        {rawgame().sec("OBJ", bignum), 607},
        {rawgame().sec("OBJ", toolong), 607},
        {rawgame().sec("OBJ", cat({obj7, obj7})), 607}, // a number used twice
        {rawgame().sec("INH", cat({inh, inh})), 450},
        {rawgame().sec("VOC", bytes{50, 0, 0, 0, 3, 0, 1, 0, 0, 0, 'a'}), 607},
        {rawgame().sec("FMTSTR", bytes{100, 0, 1, 2}), 607},
        {rawgame().sec("EXTCNT", bytes{1, 0}).sec("OBJ", bytes{GAMR_XFCN, 5, 0, 1, 'x'}), 607},

        // Each edge exactly (the file loads) and one past it.
        {rawgame().sec("OBJ", objrec(GAMR_FUNC, 32767, 4, {1, 2, 3, 4})), 0},
        {rawgame().sec("OBJ", objrec(GAMR_FUNC, 32768, 4, {1, 2, 3, 4})), 607},
        {rawgame().sec("OBJ", objrec(GAMR_FUNC, 3, MCM_MAXBLOCK, {1})), 0},
        {rawgame().sec("OBJ", objrec(GAMR_FUNC, 3, MCM_MAXBLOCK + 1, {1})), 607},
        {rawgame().sec("INH", inhrec(255)), 0},
        {rawgame().sec("INH", inhrec(256)), 607},
        // An external function's name record of no name, and one a byte short.
        {rawgame().sec("EXTCNT", bytes{1, 0}).sec("OBJ", bytes{GAMR_XFCN, 0, 0, 0}), 0},
        {rawgame().sec("EXTCNT", bytes{1, 0}).sec("OBJ", bytes{GAMR_XFCN, 0, 0}), 607},
        // Its code: exactly to the section's end, a byte short, a name that
        // fills the section, a name of no function, no name at all.
        {xfcngame(bytes{2, 0, 1, 'x', 0xAA, 0xBB}), 0},
        {xfcngame(bytes{2, 0, 1, 'x', 0xAA}), 607},
        {xfcngame(bytes{0, 0, 1, 'x'}), 0},
        {xfcngame(bytes{0, 0, 2, 'x'}), 607},
        {xfcngame(bytes{2, 0, 1, 'y', 0xAA, 0xBB}), 0},
        {xfcngame(bytes{0, 0, 0}), 0},
        {xfcngame(bytes{0, 0}), 607},
        {rawgame().sec("SYMTAB", {}), 0},
        {rawgame().sec("SRC", bytes{0, 0, 0, 0, 0, 0}), 0},
        {rawgame().sec("SRC", bytes{0, 0, 0, 0, 0}), 607},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        loadfix f;
        EXPECT_EQ(f.load(cases[i].g.build()), cases[i].code) << "case " << i << ": " << cases[i].g.secs.back().first;
    }
}

// Source-line records: the names are kept by source reference for error
// positions, the line tables skipped; a record running past its section, or
// a table of blocks that is not there, is a damaged file.
TEST(Loader, SourceNamesAreKeptAndTheirTablesSkipped)
{
    auto srcrec = [](const std::string &name, uint32_t count, size_t blockbytes) {
        bytes b{0, static_cast<uint8_t>(name.size())};
        put32(b, count);
        putstr(b, name);
        b.resize(b.size() + blockbytes, 0);
        return b;
    };
    {
        loadfix f;
        ASSERT_EQ(f.load(rawgame().sec("SRC", cat({srcrec("main.vq", 0, 0), srcrec("lib/x.vq", 1025, 8192)}))
                             .sec("REQ", reqwords(10))
                             .build()),
                  0);
        EXPECT_EQ(f.run.runcxsrcnames, (std::vector<std::string>{"main.vq", "lib/x.vq"}));
    }
    struct { bytes sec; const char *what; } damaged[] = {
        {srcrec("main.vq", 1, 4095), "a block cut short"},
        {cat({srcrec("main.vq", 0, 0), bytes{0, 2, 0}}), "a record start cut short"},
        {bytes{0, 9, 0, 0, 0, 0, 'a'}, "a name cut short"},
        {srcrec("x", 0xFFFFFFFF, 0), "a count past any file"},
    };
    for (auto &c : damaged) {
        loadfix f;
        EXPECT_EQ(f.load(rawgame().sec("SRC", c.sec).build()), 607) << c.what;
    }
}

TEST(Loader, SectionChainMustMoveForward)
{
    bytes b = rawgame().sec("PRPCNT", bytes{1, 0}).build();
    size_t nextat = GAM_HEADERLEN + 1 + 6;
    for (uint32_t next : {0u, static_cast<uint32_t>(GAM_HEADERLEN), static_cast<uint32_t>(GAM_HEADERLEN + 3),
                          static_cast<uint32_t>(b.size() + 10)}) {
        bytes d = b;
        lewr32(d.data() + nextat, next);
        loadfix f;
        EXPECT_EQ(f.load(d), 607) << next;
    }
}

TEST(Loader, PreloadReadsEveryObjectAtStart)
{
    bytes fst{GAMR_OBJ};
    put16(fst, 3);
    put16(fst, 16);
    put16(fst, 4);
    put32(fst, 100000); // the record lies past the end
    rawgame g;
    g.flags = GAMF_INDEXED;
    g.sec("FST", fst);
    {
        loadfix f;
        EXPECT_EQ(f.load(g.build()), 0); // not read until it is used
        try {
            f.obj(3);
            FAIL();
        } catch (const errframe &fr) {
            EXPECT_EQ(fr.errfcode, 612);
        }
    }
    loadfix f;
    EXPECT_EQ(f.load(g.build(), FIOL_RUNSTART | FIOL_PRELOAD), 612);
}

// Records are read through a read-ahead of FIO_BUFSIZE bytes: records of many
// sizes (some larger than it, which are read on their own) come back whole
// in orders that run forward, backward and to and fro across its edges.
TEST(Loader, RecordsComeBackWholeThroughTheReadAheadInAnyOrder)
{
    const mcmon count = 60;
    auto body = [](mcmon n) {
        uint16_t len = n % 10 == 0 ? static_cast<uint16_t>(FIO_BUFSIZE + 100 * n) : static_cast<uint16_t>(37 * n + n % 7);
        bytes b(len);
        for (size_t i = 0; i < len; ++i)
            b[i] = static_cast<uint8_t>(n * 13 + i * 7 + (i >> 8));
        return b;
    };
    bytes sec;
    for (mcmon n = 1; n <= count; ++n) {
        bytes b = body(n);
        sec = cat({sec, objrec(GAMR_FUNC, n, static_cast<uint16_t>(b.size()), b)});
    }
    std::vector<mcmon> forward, backward, zigzag;
    for (mcmon n = 1; n <= count; ++n) {
        forward.push_back(n);
        backward.push_back(static_cast<mcmon>(count + 1 - n));
        zigzag.push_back(static_cast<mcmon>(n % 2 ? (n + 1) / 2 : count + 1 - n / 2));
    }
    std::vector<mcmon> strided;
    for (mcmon k = 0; k < 7; ++k)
        for (mcmon n = static_cast<mcmon>(1 + k); n <= count; n = static_cast<mcmon>(n + 7))
            strided.push_back(n);
    struct {
        const char *what;
        std::vector<mcmon> order;
    } cases[] = {{"forward", forward}, {"backward", backward}, {"zigzag", zigzag}, {"every seventh", strided}};
    for (auto &c : cases) {
        loadfix f;
        ASSERT_EQ(f.load(rawgame().sec("OBJ", sec).build()), 0) << c.what;
        for (mcmon n : c.order) {
            bytes want = body(n);
            bytes got = f.obj(n);
            ASSERT_GE(got.size(), want.size()) << c.what << " record " << n;
            EXPECT_EQ(bytes(got.begin(), got.begin() + static_cast<long>(want.size())), want)
                << c.what << " record " << n;
        }
    }
}

// Objects whose records end exactly where the file ends come back whole;
// a record cut short by one byte is error 612. Through the index a record
// may lie after the section chain, at the very end of the file; and a file
// cut short while the game plays must end in the error too, never in a wait
// for bytes that no longer come.
TEST(Loader, RecordsThatEndWhereTheFileEnds)
{
    auto lockcode = [](loadfix &f, mcmon obj) -> int {
        try {
            f.obj(obj);
        } catch (const errframe &fr) {
            return fr.errfcode;
        }
        return 0;
    };
    // Functions of four bytes and of none (a record of its header alone);
    // a function's block size is its byte count.
    for (const bytes &body : {bytes{1, 2, 3, 4}, bytes{}}) {
        const uint16_t n = static_cast<uint16_t>(body.size());
        const bytes rec = objrec(GAMR_FUNC, 3, n, body);
        for (size_t cut : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(std::to_string(n) + " bytes, cut by " + std::to_string(cut));
            // Indexed: the record after $EOF.
            rawgame g;
            g.flags = GAMF_INDEXED;
            bytes fst{GAMR_FUNC};
            put16(fst, 3);
            put16(fst, n);
            put16(fst, n);
            put32(fst, 0); // the position, set below
            g.sec("FST", fst);
            bytes file = g.build();
            size_t fstpos = GAM_HEADERLEN + 1 + 3 + 4;
            lewr32(file.data() + fstpos + 7, static_cast<uint32_t>(file.size()));
            file.insert(file.end(), rec.begin(), rec.end() - static_cast<long>(cut));
            loadfix f;
            ASSERT_EQ(f.load(file), 0);
            EXPECT_EQ(lockcode(f, 3), cut ? 612 : 0);
            if (!cut) {
                bytes got = f.obj(3);
                ASSERT_GE(got.size(), body.size());
                EXPECT_EQ(bytes(got.begin(), got.begin() + n), body);
            }

            // Cut while playing: the first record's end becomes the file's
            // end, or one byte before it.
            loadfix p;
            bytes game = rawgame().sec("OBJ", cat({rec, objrec(GAMR_FUNC, 4, n, body)})).build();
            ASSERT_EQ(p.load(game), 0);
            size_t recend = GAM_HEADERLEN + 1 + 3 + 4 + rec.size();
            std::filesystem::resize_file(p.dir.file("g.gam"), recend - cut);
            EXPECT_EQ(lockcode(p, 4), 612);
            EXPECT_EQ(lockcode(p, 3), cut ? 612 : 0);
        }
    }
}

TEST(Loader, ObjectRecordsAreCheckedAsTheyEnterMemory)
{
    bytes bad = emptyobj();
    lewr16(bad.data() + 8, 200); // a free offset past the record
    loadfix f;
    ASSERT_EQ(f.load(rawgame().sec("OBJ", objrec(GAMR_OBJ, 2, 40, bad)).build()), 0);
    try {
        f.obj(2);
        FAIL();
    } catch (const errframe &fr) {
        EXPECT_EQ(fr.errfcode, 612);
    }
}

TEST(Loader, MessagesFromTheGameFileUntilItCloses)
{
    bytes img;
    put16(img, 1);
    put16(img, 1023);
    put32(img, 8);
    putstr(img, "wrong type for %s\n");
    loadfix f;
    ASSERT_EQ(f.load(rawgame().sec("ERRMSG", img).build()), 0);
    char buf[128];
    errmsgfind(&f.ec, buf, sizeof buf, 1023);
    EXPECT_STREQ(buf, "wrong type for %s");
    fioclose(&f.ldr);
    errmsgfind(&f.ec, buf, sizeof buf, 1023);
    EXPECT_STREQ(buf, "unknown: no error message file");
}

// Every cut of a good file and every change of one byte in its sections ends
// in an error of the loader's, never in a crash, a hang or a wrong read.
TEST(Loader, DamagedFilesCorpus)
{
    rawgame g = goodgame();
    g.flags = 0x10; // keep the start call-out out of it
    bytes good = g.build();
    auto allowed = [](int code) { return code == 0 || code == 1 || code == 450 || (code >= 606 && code <= 614); };
    for (size_t cut = 0; cut < good.size(); ++cut) {
        loadfix f;
        int code = f.load(bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        EXPECT_TRUE(allowed(code) && code != 0) << "cut at " << cut << " gave " << code;
    }
    for (size_t at = GAM_HEADERLEN; at < good.size(); ++at) {
        for (uint8_t v : {uint8_t(0), uint8_t(0xFF), static_cast<uint8_t>(good[at] + 1)}) {
            bytes d = good;
            d[at] = v;
            loadfix f;
            int code = f.load(d);
            EXPECT_TRUE(allowed(code)) << "byte " << at << " = " << int(v) << " gave " << code;
            if (code == 0) {
                // Whatever loaded must also read back within bounds.
                for (mcmon n : {1, 2, 5}) {
                    try {
                        f.obj(n);
                    } catch (const errframe &fr) {
                        EXPECT_TRUE(allowed(fr.errfcode) || fr.errfcode == 1010) << fr.errfcode;
                    }
                }
            }
        }
    }
}

// The same damage seen by a player: the bracketed line and status 1.
TEST(Loader, VqShowsDamageAsABracketedError)
{
    scratchdir d;
    rawgame g = goodgame();
    g.flags = GAMF_NOSTART10;
    bytes good = g.build();
    for (size_t cut = 0; cut < good.size(); cut += 23) {
        d.write("cut.gam", std::string(good.begin(), good.begin() + static_cast<long>(cut)));
        runresult r = runprog(builtprog("vq"), {"cut.gam"}, "", d.path());
        EXPECT_EQ(r.status, 1) << "cut at " << cut;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n\[VELK-6(0[6-9]|1[0-4]): [^\n]*\]\n)"))) << r.out;
    }
}

TEST(Loader, VqLoadsAGameAndReportsLoaderErrors)
{
    scratchdir d;
    // The start function waits for the play loop: loading succeeds, and the
    // play loop then runs the preinitialisation function, which is no code
    // (error 1039, an error of the run: status 1).
    rawgame g = goodgame();
    g.flags = GAMF_NOSTART10;
    bytes good = g.build();
    d.write("ok.gam", std::string(good.begin(), good.end()));
    auto loaded = [](const runresult &res) {
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_NE(res.out.find("\n[VELK-1039: "), std::string::npos) << res.out;
    };
    runresult r = runprog(builtprog("vq"), {"ok"}, "", d.path());
    loaded(r);

    // Run while loading, a start function that is not there is an error of
    // the run, shown by the top level.
    bytes nostart = goodgame().build();
    d.write("nostart.gam", std::string(nostart.begin(), nostart.end()));
    r = runprog(builtprog("vq"), {"nostart"}, "", d.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n[VELK-"), std::string::npos) << r.out;

    bytes bad = good;
    bad[0] = 'X';
    d.write("bad.gam", std::string(bad.begin(), bad.end()));
    r = runprog(builtprog("vq"), {"bad.gam"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n[VELK-608: "), std::string::npos) << r.out;
    // No swap file is left behind after an error.
    EXPECT_FALSE(std::filesystem::exists(d.file("velkswap.dat")));

    // The swap file lives for the run only; a path that is not a regular
    // file is refused rather than written through.
    r = runprog(builtprog("vq"), {"-tf", d.file("swap.dat"), "ok"}, "", d.path());
    loaded(r);
    EXPECT_FALSE(std::filesystem::exists(d.file("swap.dat")));
    std::filesystem::create_symlink(d.file("elsewhere"), d.file("link.dat"));
    r = runprog(builtprog("vq"), {"-tf", d.file("link.dat"), "ok"}, "", d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[VELK-13: "), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(d.file("elsewhere")));
    r = runprog(builtprog("vq"), {"-tf", d.file("link.dat"), "-t-", "ok"}, "", d.path());
    loaded(r);

    // A bound copy plays its own game.
    ASSERT_EQ(runprog(builtprog("vqbind"), {d.file("ok.gam"), "-o", d.file("okbound")}).status, 0);
    r = runprog(d.file("okbound"), {}, "", d.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n[VELK-1039: "), std::string::npos) << r.out;
}

} // namespace
