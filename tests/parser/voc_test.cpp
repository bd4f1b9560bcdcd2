// The vocabulary store: matching, lookup order, inheritance records, special words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cache/mcm.h"
#include "err/err.h"
#include "parser/voc.h"

namespace {

const uint8_t *u(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

struct vocfix {
    errcx ec;
    voccx voc;
    vocfix() { vocsetup(&voc, &ec, nullptr, nullptr, nullptr); }
    void add(uint16_t cls, mcmon obj, const char *w1, const char *w2 = nullptr, uint16_t flags = 0)
    {
        vocadd2(&voc, cls, obj, flags, u(w1), static_cast<uint16_t>(std::strlen(w1)), w2 ? u(w2) : nullptr,
                static_cast<uint16_t>(w2 ? std::strlen(w2) : 0));
    }
    vocwrec *find(const char *t, uint16_t cls, const char *t2 = nullptr)
    {
        return vocfindw(&voc, u(t), std::strlen(t), t2 ? u(t2) : nullptr, t2 ? std::strlen(t2) : 0, cls);
    }
};

TEST(VocMatch, AbbreviationsOfSixLetters)
{
    struct { const char *t, *d; bool match; } cases[] = {
        {"lamp", "lamp", true},     {"lam", "lamp", false},       {"flash", "flashlight", false},
        {"flashl", "flashlight", true}, {"flashlig", "flashlight", true}, {"flashlights", "flashlight", false},
        {"", "", true},             {"", "a", false},             {"a", "", false},
        {"Lamp", "lamp", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(vocwmatch(u(c.t), std::strlen(c.t), u(c.d), std::strlen(c.d)), c.match) << c.t << "/" << c.d;
}

TEST(VocHash, SixLettersAndCaseFold)
{
    EXPECT_EQ(vocwhash(u("lanter"), 6), vocwhash(u("lanterns"), 8));
    EXPECT_EQ(vocwhash(u("LAMP"), 4), vocwhash(u("lamp"), 4));
    EXPECT_EQ(vocwhash(u("\xff\xff"), 2), 0xFE); // the sum wraps in eight bits
}

TEST(VocFind, ClassesAbbreviationsAndOrder)
{
    vocfix f;
    f.add(VOCC_NOUN, 10, "Lantern");
    f.add(VOCC_PLURAL, 11, "lanterns");
    f.add(VOCC_NOUN, 12, "lanterns");
    // An abbreviation finds each class's word.
    ASSERT_TRUE(f.find("lanter", VOCC_NOUN));
    EXPECT_EQ(f.find("lanter", VOCC_NOUN)->wrobj, 10); // the shorter word wins
    ASSERT_TRUE(f.find("lanter", VOCC_PLURAL));
    EXPECT_EQ(f.find("lanter", VOCC_PLURAL)->wrobj, 11);
    EXPECT_FALSE(f.find("lante", VOCC_NOUN)); // five letters must match exactly
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.find("lantern", VOCC_NOUN)->wrtext()), 7), "lantern");

    // vocnextw walks every record matching the first one's full words.
    vocwrec *r = f.find("lanterns", VOCC_NOUN);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->wrobj, 12);
    EXPECT_EQ(vocnextw(&f.voc, r), nullptr);

    // The same word added twice: the later one is met first.
    f.add(VOCC_NOUN, 20, "box");
    f.add(VOCC_NOUN, 21, "box");
    r = f.find("box", VOCC_NOUN);
    EXPECT_EQ(r->wrobj, 21);
    ASSERT_TRUE(vocnextw(&f.voc, r));
    EXPECT_EQ(vocnextw(&f.voc, r)->wrobj, 20);
    EXPECT_EQ(vocnextw(&f.voc, vocnextw(&f.voc, r)), nullptr);
}

TEST(VocFind, NoObjRecordsAndWordPairs)
{
    vocfix f;
    f.add(VOCC_NOUN, 5, "ghost", nullptr, WRF_NOOBJ);
    EXPECT_FALSE(f.find("ghost", VOCC_NOUN));
    f.add(VOCC_NOUN, 6, "ghost");
    f.add(VOCC_NOUN, 7, "ghost", nullptr, WRF_NOOBJ);
    ASSERT_TRUE(f.find("ghost", VOCC_NOUN));
    EXPECT_EQ(f.find("ghost", VOCC_NOUN)->wrobj, 6);
    EXPECT_EQ(vocnextw(&f.voc, f.find("ghost", VOCC_NOUN)), nullptr);

    f.add(VOCC_VERB, 8, "pick", "up");
    EXPECT_FALSE(f.find("pick", VOCC_VERB)); // one-word queries find one-word records only
    ASSERT_TRUE(f.find("pick", VOCC_VERB, "up"));
    EXPECT_EQ(f.find("pick", VOCC_VERB, "up")->wrobj, 8);
    EXPECT_FALSE(f.find("pick", VOCC_VERB, "down"));
}

TEST(VocFind, ManyWordsSpanSeveralPools)
{
    vocfix f;
    std::string w;
    for (int i = 0; i < 3000; ++i) {
        w = "word" + std::to_string(i);
        f.add(VOCC_NOUN, static_cast<mcmon>(i), w.c_str());
    }
    EXPECT_GT(f.voc.voccxwpools.size(), 1u);
    for (int i = 0; i < 3000; i += 7) {
        w = "word" + std::to_string(i);
        vocwrec *r = f.find(w.c_str(), VOCC_NOUN);
        ASSERT_TRUE(r) << w;
        EXPECT_EQ(r->wrobj, i);
    }
    std::string huge(20000, 'h');
    f.add(VOCC_NOUN, 1, huge.c_str());
    EXPECT_EQ(f.find(huge.c_str(), VOCC_NOUN)->wrobj, 1);
}

// The plain walk of a hash chain, as lookups are defined: the qualifying
// record with the smallest first word, the first met among equals.
const vocwrec *chainbest(const vocwrec *r, const uint8_t *t1, size_t l1, const uint8_t *t2, size_t l2,
                         uint16_t cls)
{
    const vocwrec *best = nullptr;
    for (; r; r = r->wrnext) {
        if (r->wrclass != cls || (r->wrflags & WRF_NOOBJ))
            continue;
        if (!vocwmatch(t1, l1, r->wrtext(), r->wrlen1) || !vocwmatch(t2, l2, r->wrtext() + r->wrlen1, r->wrlen2))
            continue;
        if (!best || r->wrlen1 < best->wrlen1)
            best = r;
    }
    return best;
}

// Lookups through the word keys against the plain chain walk, over random
// dictionaries of words made of few letters (so that chains, keys and
// six-letter abbreviations collide often), word pairs, records without an
// object, duplicates and upper case; enough keys to make the table grow.
TEST(VocFind, KeyedLookupsMeetWhatTheChainWalkMeets)
{
    std::mt19937 rng(7031);
    auto word = [&](size_t maxlen) {
        static const char letters[] = "abcAB";
        std::string w(rng() % (maxlen + 1), ' ');
        for (char &c : w)
            c = letters[rng() % (rng() % 8 ? 3 : 5)];
        return w;
    };
    for (int round = 0; round < 6; ++round) {
        vocfix f;
        std::vector<std::string> words;
        int n = round < 3 ? 200 : 3000;
        for (int i = 0; i < n; ++i) {
            std::string w1 = i > 0 && rng() % 4 == 0 ? words[rng() % words.size()] : word(9);
            std::string w2 = rng() % 5 == 0 ? word(4) : "";
            words.push_back(w1);
            f.add(static_cast<uint16_t>(VOCC_VERB + rng() % 6), static_cast<mcmon>(i), w1.c_str(),
                  w2.empty() ? nullptr : w2.c_str(), rng() % 7 == 0 ? WRF_NOOBJ : 0);
        }
        for (int q = 0; q < 2000; ++q) {
            // A stored word, in full or cut, lower-cased or not, or any word.
            std::string t1 = rng() % 3 ? words[rng() % words.size()] : word(9);
            if (rng() % 3 == 0 && t1.size() > 1)
                t1.resize(1 + rng() % (t1.size() - 1));
            if (rng() % 2)
                for (char &c : t1)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string t2 = rng() % 4 == 0 ? word(4) : "";
            auto cls = static_cast<uint16_t>(VOCC_VERB + rng() % 6);
            const uint8_t *p1 = u(t1.c_str()), *p2 = t2.empty() ? nullptr : u(t2.c_str());
            const vocwrec *want =
                chainbest(f.voc.voccxhash[vocwhash(p1, t1.size())], p1, t1.size(), p2, t2.size(), cls);
            const vocwrec *got = vocfindw(&f.voc, p1, t1.size(), p2, t2.size(), cls);
            ASSERT_EQ(got, want) << "'" << t1 << "' '" << t2 << "' class " << cls;
            while (want) {
                const vocwrec *next =
                    chainbest(want->wrnext, want->wrtext(), want->wrlen1, want->wrtext() + want->wrlen1,
                              want->wrlen2, want->wrclass);
                ASSERT_EQ(vocnextw(&f.voc, want), next) << "after '" << t1 << "' object " << want->wrobj;
                want = next;
            }
            // Every record the word matches, in chain order, whatever its
            // class and flags (word types are made from these).
            std::vector<const vocwrec *> all, keyed;
            for (const vocwrec *r = f.voc.voccxhash[vocwhash(p1, t1.size())]; r; r = r->wrnext)
                if (vocwmatch(p1, t1.size(), r->wrtext(), r->wrlen1))
                    all.push_back(r);
            for (const vocwrec *r = vocwfirst(&f.voc, p1, t1.size()); r; r = r->wrgnext)
                if (vocwmatch(p1, t1.size(), r->wrtext(), r->wrlen1))
                    keyed.push_back(r);
            ASSERT_EQ(keyed, all) << "'" << t1 << "'";
        }
    }
}

TEST(VocInherit, PagesRecordsAndError450)
{
    vocfix f;
    mcmon sc[] = {100, 200};
    vocirec *r = vociadd(&f.voc, 0, 7, 2, sc, IRF_CLASS);
    EXPECT_EQ(vocinh(&f.voc, 0), r);
    EXPECT_EQ(r->irnsc, 2);
    EXPECT_EQ(r->irloc, 7);
    EXPECT_EQ(r->irflags, IRF_CLASS);
    EXPECT_EQ(r->irsc()[1], 200);

    uint8_t filesc[] = {0x34, 0x12, 0xff, 0x7f};
    r = vociadd(&f.voc, 32767, MCMON_NONE, 2, filesc, IRF_FILEFMT | 0x08);
    EXPECT_EQ(r->irflags, 0x08); // the layout bit is not stored
    EXPECT_EQ(r->irsc()[0], 0x1234);
    EXPECT_EQ(r->irsc()[1], 0x7fff);
    EXPECT_FALSE(vocinh(&f.voc, 1));
    EXPECT_FALSE(vocinh(&f.voc, 300)); // no page for that block yet
    EXPECT_FALSE(f.voc.voccxinh[1]);

    try {
        vociadd(&f.voc, 0, 1, 0, nullptr, 0);
        FAIL() << "a second record must raise";
    } catch (const errframe &fr) {
        EXPECT_EQ(fr.errfcode, 450);
    }
    EXPECT_EQ(vocinh(&f.voc, 0)->irloc, 7);

    // Every object number can have a record, up to the highest; the number
    // that means no object cannot.
    for (unsigned o = 1; o < MCMON_NONE; o += 97)
        vociadd(&f.voc, static_cast<mcmon>(o), 0, 0, nullptr, 0);
    EXPECT_TRUE(vocinh(&f.voc, 98));
    EXPECT_TRUE(vocinh(&f.voc, 1 + 97 * 413));
    vociadd(&f.voc, 65534, 3, 0, nullptr, 0);
    EXPECT_EQ(vocinh(&f.voc, 65534)->irloc, 3);
    EXPECT_FALSE(vocinh(&f.voc, MCMON_NONE));
    try {
        vociadd(&f.voc, MCMON_NONE, 1, 0, nullptr, 0);
        FAIL() << "a record of no object must raise";
    } catch (const errframe &fr) {
        EXPECT_EQ(fr.errfcode, ERR_NOMEM);
    }
}

// The objects by location against a walk of every record, over random
// records (classes, inherited locations, locations that are no object
// number) and records added after the index was made.
TEST(VocInherit, ObjectsByLocationAgreeWithAWalk)
{
    vocfix f;
    std::mt19937 rng(20241219);
    auto walk = [&](mcmon loc) {
        std::vector<mcmon> v;
        for (unsigned o = 0; o < MCMON_NONE; ++o) {
            const vocirec *r = vocinh(&f.voc, static_cast<mcmon>(o));
            if (r && !(r->irflags & IRF_CLASS) && (r->irloc != MCMON_NONE ? r->irloc : r->iriloc) == loc)
                v.push_back(static_cast<mcmon>(o));
        }
        return v;
    };
    // Locations drawn from a few, so that each holds several objects.
    const mcmon locs[] = {0, 1, 7, 255, 256, 4000, 32767, 32768, 40000, 65534, MCMON_NONE};
    auto pick = [&] { return locs[rng() % std::size(locs)]; };
    std::vector<bool> used(MCMON_NONE);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 300; ++i) {
            mcmon o;
            do
                o = static_cast<mcmon>(rng() % (round < 2 ? 600 : MCMON_NONE));
            while (used[o]);
            used[o] = true;
            uint8_t flags = rng() % 5 == 0 ? IRF_CLASS : 0;
            vocirec *r = vociadd(&f.voc, o, rng() % 3 ? pick() : MCMON_NONE, 0, nullptr, flags);
            r->iriloc = pick();
        }
        for (mcmon loc : locs) {
            std::vector<mcmon> got;
            for (mcmon o = vocnextin(&f.voc, loc, MCMON_NONE); o != MCMON_NONE; o = vocnextin(&f.voc, loc, o))
                got.push_back(o);
            EXPECT_EQ(got, walk(loc)) << "location " << loc;
        }
        EXPECT_EQ(vocnextin(&f.voc, 12345, MCMON_NONE), MCMON_NONE);
    }
}

TEST(VocSpecial, BuiltInTableComparesSixLetters)
{
    vocfix f;
    struct { const char *w; char code; } cases[] = {
        {"everything", 'A'}, {"all", 'A'}, {"exceptional", 'X'}, {"except", 'X'}, {"but", 'X'},
        {"butter", 0}, {"of", 'O'}, {"and", ','}, {"then", '.'}, {"them", 'T'}, {"the", 0},
        {"everyt", 'A'}, {"every", 0}, {"ones", 'P'}, {"one", 'N'},
    };
    for (auto &c : cases)
        EXPECT_EQ(vocspecial(&f.voc, u(c.w), std::strlen(c.w)), c.code) << c.w;
}

TEST(VocSpecial, GameTableIsExact)
{
    vocfix f;
    f.voc.voccxspec = {'O', 2, 'd', 'e', 'A', 4, 't', 'o', 'u', 't', 'A', 3, 'a', 'l', 'l', 'X', 9, 'x'};
    f.voc.voccxhasspec = true;
    EXPECT_EQ(vocspecial(&f.voc, u("de"), 2), 'O');
    EXPECT_EQ(vocspecial(&f.voc, u("all"), 3), 'A');
    EXPECT_EQ(vocspecial(&f.voc, u("everything"), 10), 0);
    EXPECT_EQ(vocspecial(&f.voc, u("x"), 1), 0); // an entry running past the image is ignored
}

TEST(VocReset, RevertsPresentObjectsAndMarksAbsentOnes)
{
    errcx ec;
    auto g = mcmini(0x100000, 128, 0, nullptr, &ec);
    std::vector<mcmon> reverted;
    auto cl = mcmclient(g.get(), 128, nullptr, nullptr,
                        [](void *c, mcmon n) { static_cast<std::vector<mcmon> *>(c)->push_back(n); }, &reverted);
    mcmon a;
    mcmnew(cl.get(), 10, &a, 3);
    mcmunlock(cl.get(), a);
    mcmreg(cl.get(), 10, 4, 0);
    mcmon b;
    mcmnew(cl.get(), 10, &b, 5);
    mcmunlock(cl.get(), b);

    voccx voc;
    vocsetup(&voc, &ec, cl.get(), nullptr, nullptr);
    vociadd(&voc, 3, 0, 0, nullptr, 0);
    vociadd(&voc, 4, 0, 0, nullptr, 0);
    vocreset(&voc);
    EXPECT_EQ(reverted, std::vector<mcmon>{3}); // 5 has no record; 4 is absent
    EXPECT_TRUE(mcmflags(cl.get(), 4) & MCF_REVERT);
}

} // namespace
