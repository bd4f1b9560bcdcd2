// Noun phrases: the special forms, ordinary phrases and lists of phrases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pfix.h"

namespace {

// "pile" is a noun of the pile and an adjective of the statue; "leaves"
// names both: which one a phrase means shows how "pile" was looked up.
const std::string words = "word adjective statue 'pile'\nword noun statue 'leaves'\nword noun pile 'grass'\n";

// n words "many" for objects 100 and up.
std::string many(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "word noun " + std::to_string(100 + i) + " 'many'\n";
    return s;
}

TEST(VocNp, Phrases)
{
    pfix f(pgame("", "", words + many(99)));
    struct {
        const char *in;
        int n;          // vocnplist's result
        const char *np; // the entries, or the message
        int next = -1;  // the index after the list, when it matters
    } cases[] = {
        {"all", 1, "ALL"},
        {"everything", 1, "ALL"},
        {"all but the lamp, the brass key", 3, "ALL lamp+except brassKey+except"},
        {"all except lamp and statue", 3, "ALL lamp+except statue+except"},
        {"all keys", 2, "ironKey+plural brassKey+plural"},
        {"the keys", 2, "ironKey+plural brassKey+plural"},
        {"both of the books", 2, "blueBook+plural redBook+plural"},
        {"all of the books", 2, "blueBook+plural redBook+plural"},
        {"both", 0, ""},               // "both" before no plural is no phrase
        {"all of", -1, "I think you left something out after \"all of\"."},
        {"both of", -1, "There's something missing after \"both of\"."},
        {"all keys of", -1, "I expected a noun after \"of\"."},
        {"the", -1, "An article must be followed by a noun."},
        {"the take", -1, "An article must be followed by a noun."},
        {"the 3", 1, "button"},
        {"pile of leaves of grass", -1, "You used \"of\" too many times."},
        {"pile of leaves", 1, "pile"}, // "pile" before "of" is a noun
        {"pile of the leaves", 1, "pile"},
        {"pile leaves", 2, "statue pile"}, // otherwise an adjective
        {"button 3", 1, "button"},
        {"3", 1, "button"},
        {"7", 1, "NUM:7"},
        {"7 lamp", 1, "NUM:7", 1},     // the number stands alone
        {"\"Hello\"", 1, "STR:Hello"},
        {"it, them, him and her", 4, "IT THEM HIM HER"},
        {"mr. smith", 1, "smith"},
        {"the brass key", 1, "brassKey"},
        {"brass", 2, "lamp brassKey"},
        {"red key", -1, "I don't see any red key here."},
        {"mr. key", -1, "I don't see any mr. key here."}, // no sentence spacing after "mr."
        {"lamp, go north", 1, "lamp", 1},
        {"lamp, , , go", 1, "lamp", 1},
        {"lamp, lamp", 2, "lamp lamp"}, // entries of different phrases stay apart
        {"take lamp", 0, "", 0},
        {"many", 99, nullptr},
        {"many, many", -1, "You're referring to too many objects."},
        {"all but many, lamp", -1, "You're referring to too many objects."},
    };
    for (const auto &c : cases) {
        int next = -2;
        ASSERT_EQ(f.typed(c.in), 0) << c.in;
        int r = vocnplist(&f.voc, f.toks, f.types, 0, &next, f.np, true, false);
        EXPECT_EQ(r, c.n) << c.in;
        std::string out = f.out();
        if (r >= 0 && c.np) {
            EXPECT_EQ(f.shownp(), c.np) << c.in;
            EXPECT_EQ(out, "") << c.in;
        } else if (c.np) {
            EXPECT_EQ(out, c.np) << c.in;
        }
        if (c.next >= 0) {
            EXPECT_EQ(next, c.next) << c.in;
        }
    }
}

TEST(VocNp, SilentPhrasesAndWordsNamingTooMany)
{
    pfix f(pgame("", "", many(100)));
    EXPECT_EQ(f.phrases("red key", true), 0);
    EXPECT_EQ(f.out(), "");
    EXPECT_EQ(f.phrases("the", true), -1); // the other errors are shown even then
    EXPECT_EQ(f.out(), "An article must be followed by a noun.");
    // A word naming 100 objects says so, once, silent or not.
    EXPECT_EQ(f.phrases("many", true), -1);
    EXPECT_EQ(f.out(), "The word \"many\" refers to too many objects.");
    EXPECT_EQ(f.phrases("brass many"), -1);
    EXPECT_EQ(f.out(), "The word \"many\" refers to too many objects.");
}

TEST(VocNp, WordsAndLists)
{
    pfix f(pgame());
    mcmon a[VOC_MAXWOBJS];
    EXPECT_EQ(vocwobjs(&f.voc, a, "key", VOCC_NOUN), 2);
    EXPECT_EQ(a[0], f.n("ironKey"));
    EXPECT_EQ(a[1], f.n("brassKey"));
    EXPECT_EQ(a[2], MCMON_NONE);
    mcmon b[] = {f.n("lamp"), f.n("brassKey"), MCMON_NONE};
    EXPECT_EQ(vocintersect(a, b), 1);
    EXPECT_EQ(a[0], f.n("brassKey"));
    EXPECT_EQ(a[1], MCMON_NONE);

    struct {
        uint16_t t;
        int i, end, of;
        uint16_t cls;
    } cases[] = {
        {VOCB_PLURAL | VOCB_NOUN | VOCB_ADJ, 0, 3, -1, VOCC_PLURAL},
        {VOCB_NOUN | VOCB_ADJ, 2, 3, -1, VOCC_NOUN},
        {VOCB_NOUN | VOCB_ADJ, 0, 3, 1, VOCC_NOUN},
        {VOCB_NOUN | VOCB_ADJ, 0, 3, -1, VOCC_ADJ},
        {VOCB_NOUN, 0, 3, -1, VOCC_NOUN},
        {VOCB_SPECIAL, 1, 3, -1, VOCC_ADJ},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vocnounadj(c.t, c.i, c.end, c.of), c.cls);

    npent l[3];
    l[0].npobj = 5;
    l[1].npflags = NPF_ALL;
    EXPECT_EQ(voccount(l), 2);
}

TEST(VocNp, PhraseTextIsCut)
{
    pfix f(pgame());
    std::string in;
    for (int i = 0; i < 31; ++i)
        in += "mr. ";
    in += "key"; // 127 characters; the text for messages grows a backslash a word
    ASSERT_EQ(in.size(), 127u);
    EXPECT_EQ(f.phrases(in), -1);
    std::string out = f.out();
    std::replace(out.begin(), out.end(), '\n', ' '); // the line wraps at a space
    std::string want = "I don't see any ";
    // 25 words of "mr.\\ " (125 characters), then what is left of the 26th.
    for (int i = 0; i < 25; ++i)
        want += "mr. ";
    want += "mr here.";
    EXPECT_EQ(out, want);
}

TEST(VocNp, OfWordOfTheGame)
{
    pfix f(pgame("", "", "word noun statue 'heap'\nword noun statue 'stones'\n",
                 "section SPECWORD\nspecial 'O' 'de'\n"));
    EXPECT_EQ(f.phrases("heap de stones de lamp"), -1);
    EXPECT_EQ(f.out(), "You used \"of\" too many times.");
    EXPECT_EQ(f.phrases("heap de lamp"), -1);
    EXPECT_EQ(f.out(), "I don't see any heap de lamp here.");
}

} // namespace
