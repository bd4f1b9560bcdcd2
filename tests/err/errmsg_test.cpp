// The message file: finding it, loading the index, looking texts up, and
// files that are damaged or shared with the game file.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "err/errmsg.h"
#include "errtest.h"

namespace {

// The two fallback texts differ so that a test can tell a missing file from a file that lacks the
// code.
const std::string NOFILE = "unknown: no error message file";
const std::string NOTFOUND = "error not found";

std::string find(errcx *ec, int code, size_t size = 128)
{
    // One guard byte follows the part handed to errmsgfind. The size must be at least 1, because
    // the result is read back as a C string and needs a terminator inside the buffer.
    std::vector<char> buf(size + 1, '#');
    errmsgfind(ec, buf.data(), size, code);
    EXPECT_EQ(buf[size], '#') << "written past the buffer";
    return std::string(buf.data());
}

// The codes rise, as the binary search needs. The damage cases below refer to these entries by
// their index, 0 to 2.
const std::vector<msgtext> THREE = {
    {1, "out of memory\n"},
    {607, "error reading the game file\n"},
    {1023, "wrong type of argument to %s\n"},
};

struct lookupcase {
    int code;
    std::string text;
};

void PrintTo(const lookupcase &c, std::ostream *os)
{
    *os << c.code;
}

class errmsgthree : public ::testing::TestWithParam<lookupcase> {};

TEST_P(errmsgthree, binarySearch)
{
    errcx ec;
    // release() gives the open file to ec, which owns it by default. Tests that lend a file pass
    // get() and errmsgown::borrowed instead.
    errmsgload(&ec, msgtmpfile(msgimage(THREE)).release());
    EXPECT_EQ(ec.errcxmcnt, 3);
    EXPECT_EQ(find(&ec, GetParam().code), GetParam().text);
}

// The missing codes lie below the first entry, between entries, directly beside 607 and above the
// last. The %s comes back unchanged, since a lookup does not expand templates.
INSTANTIATE_TEST_SUITE_P(table, errmsgthree,
                         ::testing::Values(lookupcase{0, NOTFOUND}, lookupcase{2, NOTFOUND},
                                           lookupcase{1024, NOTFOUND}, lookupcase{65535, NOTFOUND},
                                           lookupcase{606, NOTFOUND}, lookupcase{608, NOTFOUND},
                                           lookupcase{1, "out of memory"},
                                           lookupcase{607, "error reading the game file"},
                                           lookupcase{1023, "wrong type of argument to %s"}));

// Every index size from empty up, every present code and every gap between.
TEST(errmsgfind, searchFindsExactlyTheIndexedCodesAtEverySize)
{
    for (int n = 0; n <= 40; ++n) {
        std::vector<msgtext> ents;
        // The codes are 1, 4, 7 and so on, so two absent codes separate each pair of neighbours.
        for (int k = 0; k < n; ++k)
            ents.push_back({static_cast<uint16_t>(3 * k + 1), "m" + std::to_string(3 * k + 1) + "\n"});
        errcx ec;
        errmsgload(&ec, msgtmpfile(msgimage(ents)).release());
        // The range runs past the last entry. With n = 2 the index holds 1 and 4 and codes 0 to 8
        // are tried; 7 fits the pattern but is not below 6, so it must not be found.
        for (int code = 0; code <= 3 * n + 2; ++code) {
            std::string want = code % 3 == 1 && code < 3 * n ? "m" + std::to_string(code) : NOTFOUND;
            ASSERT_EQ(find(&ec, code), want) << "index of " << n << ", code " << code;
        }
    }
}

// Out of order indexes show the exact steps: the bound moves to the middle
// itself unless the middle already is that bound.
TEST(errmsgfind, searchStepsAreExactlyTheFileFormats)
{
    auto image = [](std::initializer_list<uint16_t> codes) {
        std::vector<msgtext> ents;
        for (uint16_t c : codes)
            ents.push_back({c, "t" + std::to_string(c) + "\n"});
        return msgimage(ents);
    };
    errcx a;
    // Looking for 20 probes 30 and moves the upper bound to index 2, then probes 10 and then 30
    // again, so index 0 is never reached. Moving the bound to index 1 instead would probe index 0
    // next and find it.
    errmsgload(&a, msgtmpfile(image({20, 10, 30, 40, 50})).release());
    EXPECT_EQ(find(&a, 20), NOTFOUND) << "the middle-minus-one search would find it";
    EXPECT_EQ(find(&a, 40), "t40");
    errcx b;
    // Looking for 50 probes 30, moves the lower bound to index 2 and probes index 3, which is a
    // hit. Looking for 40 probes 30, 50, 30 and 50, and the bounds cross before index 4 is tried.
    errmsgload(&b, msgtmpfile(image({10, 20, 30, 50, 40, 60})).release());
    EXPECT_EQ(find(&b, 50), "t50") << "the middle-plus-one search would miss it";
    EXPECT_EQ(find(&b, 40), NOTFOUND);
}

TEST(errmsgfind, codesCompareAsUnsigned)
{
    // Entries lie on both sides of 32768. Read as signed 16-bit numbers the upper three would be
    // negative, the index would no longer be in order, and the search would turn the wrong way.
    std::vector<msgtext> ents = {{5, "five\n"}, {32767, "max signed\n"}, {32768, "past signed\n"},
                                 {40000, "forty thousand\n"}, {65535, "top\n"}};
    errcx ec;
    errmsgload(&ec, msgtmpfile(msgimage(ents)).release());
    EXPECT_EQ(find(&ec, 5), "five");
    EXPECT_EQ(find(&ec, 32768), "past signed");
    EXPECT_EQ(find(&ec, 40000), "forty thousand");
    EXPECT_EQ(find(&ec, 65535), "top");
    EXPECT_EQ(find(&ec, -1), "top") << "a 16-bit code read as signed is the same code";
    // 65541 has the same low 16 bits as 5, yet it must not be cut down to that code.
    EXPECT_EQ(find(&ec, 65536 + 5), NOTFOUND);
}

TEST(errmsgfind, emptyIndexFindsNothing)
{
    errcx ec;
    errmsgload(&ec, msgtmpfile(msgimage({})).release());
    EXPECT_EQ(ec.errcxmcnt, 0);
    for (int code : {0, 1, 1023, 65535})
        EXPECT_EQ(find(&ec, code), NOTFOUND);
}

TEST(errmsgfind, noMessageFile)
{
    errcx ec;
    // A context that never loaded anything must act like one that was loaded with a null file, as
    // the next check shows.
    EXPECT_EQ(find(&ec, 1), NOFILE);
    errmsgload(&ec, nullptr);
    EXPECT_EQ(find(&ec, 1), NOFILE);
    EXPECT_EQ(find(&ec, 3100), NOFILE);
    // Eight bytes hold the 7 letters of "unknown" and the terminator.
    EXPECT_EQ(find(&ec, 3100, 8), "unknown") << "the fixed text is cut to the buffer too";
}

struct endingcase {
    const char *name;
    std::string stored;
    std::string shown;
};

void PrintTo(const endingcase &c, std::ostream *os)
{
    *os << c.name;
}

class errmsgending : public ::testing::TestWithParam<endingcase> {};

TEST_P(errmsgending, lineEndsAreRemoved)
{
    errcx ec;
    // The second entry shows that each text stops at its own line end, whatever form the line end
    // before it had.
    errmsgload(&ec, msgtmpfile(msgimage({{7, GetParam().stored}, {8, "next\r\n"}})).release());
    EXPECT_EQ(find(&ec, 7), GetParam().shown);
    EXPECT_EQ(find(&ec, 8), "next");
}

// All carriage returns directly before the line feed go, even two of them, while one inside the
// text stays. A line with nothing but its end gives an empty text, which differs from a code that
// was not found.
INSTANTIATE_TEST_SUITE_P(table, errmsgending,
                         ::testing::Values(endingcase{"lf", "text\n", "text"},
                                           endingcase{"crlf", "text\r\n", "text"},
                                           endingcase{"two_crs", "text\r\r\n", "text"},
                                           endingcase{"inner_cr_kept", "te\rxt\n", "te\rxt"},
                                           endingcase{"empty", "\n", ""},
                                           endingcase{"empty_crlf", "\r\n", ""}),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST(errmsgfind, lastTextWithoutLineEnd)
{
    errcx ec;
    // The last text has no line feed, so the end of the file has to end it.
    errmsgload(&ec, msgtmpfile(msgimage({{1, "first\n"}, {2, "last"}})).release());
    EXPECT_EQ(find(&ec, 2), "last");
}

TEST(errmsgfind, longTextIsCutToTheBuffer)
{
    errcx ec;
    std::string t(200, 'a');
    errmsgload(&ec, msgtmpfile(msgimage({{1, t + "\n"}, {2, "short\n"}})).release());
    // One byte always goes to the terminator: 128 bytes show 127 letters, 10 show 9, and 1 leaves
    // room for no text at all.
    EXPECT_EQ(find(&ec, 1), std::string(127, 'a'));
    EXPECT_EQ(find(&ec, 1, 10), std::string(9, 'a'));
    EXPECT_EQ(find(&ec, 2, 1), "");
    // The unread rest of the long text must not leak into a later lookup.
    EXPECT_EQ(find(&ec, 2), "short");
}

// Damaged files: the index must not be trusted beyond the file.
struct damagecase {
    const char *name;
    std::string bytes;
    std::vector<lookupcase> lookups;
};

void PrintTo(const damagecase &c, std::ostream *os)
{
    *os << c.name;
}

std::string withcount(std::string img, uint16_t n)
{
    // The image begins with the entry count, low byte first: 1000 is stored as E8 03.
    img[0] = static_cast<char>(n & 0xFF);
    img[1] = static_cast<char>(n >> 8);
    return img;
}

std::string withpos(std::string img, size_t entry, uint32_t pos)
{
    // An entry is 6 bytes, a 2-byte code and then a 4-byte position, and the entries follow the
    // 2-byte count. For entry 1 the position occupies bytes 10 to 13, low byte first.
    for (int b = 0; b < 4; ++b)
        img[2 + 6 * entry + 2 + b] = static_cast<char>((pos >> (8 * b)) & 0xFF);
    return img;
}

std::vector<damagecase> damagecases()
{
    std::string good = msgimage(THREE);
    // A count the file cannot satisfy costs every text, even those whose entries are intact. A bad
    // position costs only its own entry, and the neighbours are still found. The cut index keeps
    // 17 bytes: the count, two whole entries and half of the third. On the unsorted index the
    // search must still come to an end; 700 is found because it is the first one probed.
    return {
        {"empty_file", "", {{1, NOTFOUND}, {607, NOTFOUND}}},
        {"one_byte", "\x03", {{1, NOTFOUND}}},
        {"count_past_end", withcount(good, 1000), {{1, NOTFOUND}, {607, NOTFOUND}, {1023, NOTFOUND}}},
        {"count_65535", withcount(good, 65535), {{1, NOTFOUND}, {65535, NOTFOUND}}},
        {"index_cut_short", good.substr(0, 2 + 6 * 2 + 3), {{1, NOTFOUND}, {607, NOTFOUND}}},
        {"position_past_end", withpos(good, 1, 100000),
         {{1, "out of memory"}, {607, NOTFOUND}, {1023, "wrong type of argument to %s"}}},
        {"position_at_end", withpos(good, 2, static_cast<uint32_t>(good.size())),
         {{1, "out of memory"}, {1023, NOTFOUND}}},
        {"position_max", withpos(good, 0, 0xFFFFFFFFu), {{1, NOTFOUND}, {607, "error reading the game file"}}},
        {"unsorted_index", msgimage({{900, "a\n"}, {5, "b\n"}, {700, "c\n"}, {1, "d\n"}, {300, "e\n"}}),
         {{2, NOTFOUND}, {650, NOTFOUND}, {65535, NOTFOUND}, {700, "c"}}},
    };
}

class errmsgdamage : public ::testing::TestWithParam<damagecase> {};

TEST_P(errmsgdamage, degradesToNotFound)
{
    errcx ec;
    errmsgload(&ec, msgtmpfile(GetParam().bytes).release());
    EXPECT_NE(ec.errcxmsgf, nullptr) << "a damaged file counts as found";
    // The search relies on the count, so it has to match the entries really held, or a lookup
    // would run past the vector.
    EXPECT_EQ(ec.errcxmcnt, ec.errcxmidx.size());
    for (const auto &l : GetParam().lookups)
        EXPECT_EQ(find(&ec, l.code), l.text) << "code " << l.code;
}

INSTANTIATE_TEST_SUITE_P(table, errmsgdamage, ::testing::ValuesIn(damagecases()),
                         [](const auto &tp) { return std::string(tp.param.name); });

TEST(errmsgload, aLoadedFileStaysInUse)
{
    errcx ec;
    errmsgload(&ec, msgtmpfile(msgimage(THREE)).release());
    // A game's ERRMSG section met later does not replace the file.
    msgfile game = msgtmpfile(msgimage({{1, "from the game\n"}, {42, "game only\n"}}));
    // The game file is only lent, so the local variable game still closes it. The context keeps
    // its first file and stays an owner, which the borrowed flag below confirms.
    errmsgload(&ec, game.get(), errmsgown::borrowed);
    EXPECT_EQ(find(&ec, 1), "out of memory");
    EXPECT_EQ(find(&ec, 42), NOTFOUND);
    EXPECT_FALSE(ec.errcxmborrowed);
    // Nor does a second file of its own, nor no file at all.
    errmsgload(&ec, msgtmpfile(msgimage({{1, "other\n"}})).release());
    errmsgload(&ec, nullptr);
    EXPECT_EQ(find(&ec, 607), "error reading the game file");
}

// The game file as message file: the index sits at the section's position,
// the texts are counted from the file's first byte, the file stays the
// loader's and its position is left where the loader had it.
TEST(errmsgload, borrowedGameFileSection)
{
    std::string prefix(300, 'G');
    // The second argument of msgimage shifts the stored positions by 300 to count from the file's
    // start, and the trailer makes sure the section need not end the file.
    std::string game = prefix + msgimage(THREE, static_cast<uint32_t>(prefix.size())) + "TRAILER";
    // The stream is left standing on the section, because errmsgload reads the index from the
    // current position.
    msgfile f = msgtmpfile(game, static_cast<long>(prefix.size()));
    errcx ec;
    errmsgload(&ec, f.get(), errmsgown::borrowed);
    EXPECT_TRUE(ec.errcxmborrowed);
    EXPECT_EQ(ec.errcxmsgf, f.get());
    // Any position away from the section and its texts would do; the lookup has to seek away and
    // come back to it.
    ASSERT_EQ(std::fseek(f.get(), 123, SEEK_SET), 0);
    EXPECT_EQ(find(&ec, 607), "error reading the game file");
    EXPECT_EQ(std::ftell(f.get()), 123) << "a lookup leaves the loader's position alone";

    // Before the loader closes the game file it detaches it.
    errmsgdetach(&ec, nullptr);
    // The loader may call this for any file it closes, so only the file in use may be let go. A
    // null pointer or a stranger such as stdin is ignored.
    errmsgdetach(&ec, stdin);
    EXPECT_EQ(find(&ec, 1), "out of memory") << "detaching another file changes nothing";
    errmsgdetach(&ec, f.get());
    EXPECT_EQ(ec.errcxmsgf, nullptr);
    EXPECT_FALSE(ec.errcxmborrowed);
    EXPECT_EQ(find(&ec, 1), NOFILE);
    // The file is still open and the loader's to close.
    char c = 0;
    ASSERT_EQ(std::fseek(f.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(std::fread(&c, 1, 1, f.get()), 1u);
    EXPECT_EQ(c, 'G');
}

// A game bound to the executable: its offsets count from its own first byte,
// which lies after the program image; the base is added to every position.
TEST(errmsgload, baseOffsetForBoundGame)
{
    std::string image(517, 'X');
    // Positions are built as if the game began at byte 0, with its section 40 bytes in. In the
    // real file the section starts at 517 + 40 = 557.
    std::string section = msgimage(THREE, 40);
    std::string file = image + std::string(40, 'g') + section;
    msgfile f = msgtmpfile(file, static_cast<long>(image.size() + 40));
    errcx ec;
    // The base is 517, the length of the image. Without it a lookup would read inside the image or
    // the filler, not at the text.
    errmsgload(&ec, f.get(), errmsgown::borrowed, static_cast<uint32_t>(image.size()));
    EXPECT_EQ(ec.errcxmbase, image.size());
    EXPECT_EQ(find(&ec, 1023), "wrong type of argument to %s");
    // f closes its file at the end of the scope, so the context gives up its pointer first.
    errmsgdetach(&ec, f.get());
}

TEST(errmsgclose, closesAndForgets)
{
    errcx ec;
    errmsgload(&ec, msgtmpfile(msgimage(THREE)).release());
    EXPECT_FALSE(ec.errcxmborrowed);
    errmsgclose(&ec);
    EXPECT_EQ(ec.errcxmsgf, nullptr);
    EXPECT_TRUE(ec.errcxmidx.empty());
    // After closing, the context answers like one that never had a file, not like one with an
    // empty index.
    EXPECT_EQ(find(&ec, 1), NOFILE);
    errmsgclose(&ec); // a second close is harmless
}

// Opening: beside the program when its path is known, otherwise in the
// current directory.
class errmsgopentest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        // The current directory is shared by the whole process, so TearDown needs this path to
        // leave later tests undisturbed.
        oldcwd = buf;
        std::filesystem::create_directory(dir.file("bin"));
        std::filesystem::create_directory(dir.file("empty"));
        // The two files hold different texts for the same code, so the text found tells which file
        // was opened.
        dir.write("VELKERR.MSG", msgimage({{1, "in the current directory\n"}}));
        dir.write("bin/VELKERR.MSG", msgimage({{1, "beside the program\n"}}));
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(oldcwd.c_str()), 0); }

    static std::string opened(const char *path)
    {
        errcx ec;
        std::FILE *f = errmsgopen(path);
        if (!f)
            return "none";
        // The file is not lent, so ec owns it. Its text for code 1 is copied into the result
        // before ec goes out of scope.
        errmsgload(&ec, f);
        return find(&ec, 1);
    }

    // Members are destroyed after TearDown, so the process has already left this directory by
    // then.
    errtmpdir dir;
    std::string oldcwd;
};

TEST_F(errmsgopentest, findsTheFile)
{
    EXPECT_EQ(opened(nullptr), "in the current directory");
    EXPECT_EQ(opened("vq"), "in the current directory") << "a path without a directory names the current one";
    EXPECT_EQ(opened((dir.path() + "/bin/vq").c_str()), "beside the program");
    EXPECT_EQ(opened("bin/vq"), "beside the program");
    // Everything up to the last slash counts as the directory, so a path with no program name
    // after it works as well.
    EXPECT_EQ(opened("bin/"), "beside the program");
    EXPECT_EQ(opened("empty/vq"), "none") << "the current directory is not tried when the path is known";
    EXPECT_EQ(opened("missing/vq"), "none");
}

TEST_F(errmsgopentest, directoryMustFitTheNameBuffer)
{
    // A directory of 116 characters with its separator leaves room for the
    // 11 characters of the name and the terminator; one more does not fit.
    std::string rel = "d";
    // The name is padded until the whole path has 115 characters, whatever the length of the
    // temporary directory. If that directory is already too long, the size check below stops the
    // test.
    while ((dir.path() + "/" + rel).size() < 115)
        rel += "d";
    std::string fits = dir.path() + "/" + rel;       // 115 characters, 116 with the '/'
    std::string toolong = fits + "e";
    ASSERT_EQ(fits.size(), 115u);
    for (const std::string &d : {fits, toolong}) {
        std::filesystem::create_directory(d);
        // write takes a path relative to dir, so the directory and its slash are cut off the
        // front.
        dir.write(d.substr(dir.path().size() + 1) + "/VELKERR.MSG", msgimage({{1, "deep\n"}}));
    }
    // 116 + 11 + 1 fills 128 bytes exactly. The longer directory needs 129 and must give no file
    // at all, rather than a shortened name or the file in the current directory.
    EXPECT_EQ(opened((fits + "/vq").c_str()), "deep");
    EXPECT_EQ(opened((toolong + "/vq").c_str()), "none");
}

} // namespace
