// Saved games: the layout of the file, saving and restoring the state, files
// of another compile, every kind of damaged or cut file, files that are no
// regular files, games that change more than the cache holds, failures to
// write, and the files a game may not replace. The tests run in a large
// cache that never swaps and in the smallest cache with a swap file, where
// changed objects leave memory between the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cache/mcmpriv.h"
#include "files/sav.h"
#include "format/bifnum.h"
#include "format/crc.h"
#include "support/playtest.h"
#include "support/run.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A cache configuration: its size, and whether it swaps.
struct savcache {
    const char *name;
    uint32_t mem;
    bool swapping;
};
const savcache savcaches[] = {
    {"Large", 4u << 20, false},
    {"SmallestSwapping", 32768, true},
};

// A scratch directory as the current directory, with the test game in it,
// loaded in the cache configuration of the test.
class SavTest : public playtest, public ::testing::WithParamInterface<savcache> {
protected:
    void SetUp() override
    {
        playtest::SetUp();
        vm = load("play.gam");
    }
    std::unique_ptr<playvm> load(const std::string &game)
    {
        return std::make_unique<playvm>(game, GetParam().mem, 8192, GetParam().swapping);
    }

    // When the cache swaps: every object it may discard leaves memory, the
    // changed ones for the swap file (a request for the largest block, which
    // the smallest cache cannot give, discards all it can first).
    void churn(playvm &m)
    {
        if (!GetParam().swapping)
            return;
        mcmon n;
        EXPECT_THROW(mcmnew(m.cx(), MCM_MAXBLOCK, &n, MCMON_NONE), errframe);
        for (mcmon obj : {20, 21, 22, 23})
            EXPECT_FALSE(mcmflags(m.cx(), obj) & MCF_PRESENT) << obj;
    }
    void churn() { churn(*vm); }

    // A property set to a value of one word (an object, a function).
    void setword(mcmon obj, propid p, uint8_t type, uint16_t w)
    {
        uint8_t v[2];
        lewr16(v, w);
        objstore(vm->cx(), obj, p, type, v, vm->undo.get());
    }
    bytes readfile(const std::string &name)
    {
        std::string s = dir.read(name);
        return bytes(s.begin(), s.end());
    }
    void writefile(const std::string &name, const bytes &b)
    {
        dir.write(name, std::string(b.begin(), b.end()));
    }
    // The entries of the scratch directory, by name.
    std::vector<std::string> entries() { return dirnames(dir.path()); }

    // A state with something of every kind a saved game holds: a new
    // property, a replaced loaded one, a string, references to an object and
    // a function, a list holding both, fuses in slots 1 and 2 with slot 0
    // free, a daemon and a notifier.
    void change()
    {
        vm->setnum(20, 43, 11);   // room.count: new
        setword(20, 42, DT_FUNCPTR, 10); // room.flag = &fa
        vm->setnum(21, 43, 99);   // box.count: replaces the loaded 3
        // box.score = [5 lamp &fb]
        const uint8_t list[] = {13, 0, DT_NUMBER, 5, 0, 0, 0, DT_OBJECT, 22, 0, DT_FUNCPTR, 11, 0};
        objstore(vm->cx(), 21, 40, DT_LIST, list, vm->undo.get());
        vm->setstr(22, 41, "brass lamp");
        setword(22, 42, DT_OBJECT, 20); // lamp.flag = room
        ASSERT_EQ(vm->setfuse(10, 9), 0);  // slot 0, removed below
        ASSERT_EQ(vm->setfuse(11, 3), 0);  // slot 1
        ASSERT_EQ(vm->setfuse(10, 5, 7), 0); // slot 2
        ASSERT_EQ(vm->remfuse(10, 0), 0);
        ASSERT_EQ(vm->setdaemon(12, 4), 0);
        ASSERT_EQ(vm->notify(21, 42, 2), 0);
    }
    // A different state to restore over.
    void changeagain()
    {
        vm->setnum(20, 43, -1);
        vm->setnum(23, 40, 1);
        vm->setbare(21, 43, DT_NIL);
        ASSERT_EQ(vm->setfuse(12, 1), 0); // takes the free slot 0
        ASSERT_EQ(vm->setdaemon(11), 0);
    }
};

TEST_P(SavTest, RightAfterStartTheFileHoldsOnlyTheHeaderAndEndRecords)
{
    EXPECT_EQ(vm->save("start"), -1);
    bytes b = readfile("start.SAV");
    ASSERT_EQ(b.size(), 100u);
    bytes want(SAV_SIGNATURE, SAV_SIGNATURE + 14);
    EXPECT_EQ(std::string(want.begin(), want.end()), std::string("VELK2 save\n\r\x1a", 14));
    want.insert(want.end(), SAV_VERSION, SAV_VERSION + 7);
    want.insert(want.end(), vm->voc.voccxstamp, vm->voc.voccxstamp + 26);
    for (uint8_t x : {0xFF, 0xFF, 0, 0, 0, 0})
        want.push_back(x);
    for (int t = 0; t < 3; ++t) {
        want.push_back(0xFF);
        want.push_back(0xFF);
        want.insert(want.end(), 11, 0);
    }
    // The check: its tag and the CRC of all that comes before.
    uint32_t crc = crc32(want);
    want.insert(want.end(), {'v', 'q', 'c', 'k'});
    for (int i = 0; i < 4; ++i)
        want.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    EXPECT_EQ(b, want);
    EXPECT_EQ(std::string(b.begin() + 21, b.begin() + 46), "Sat Jan  1 00:00:00 2000\n");
}

TEST_P(SavTest, SaveThenRestoreBringsBackEveryKindOfChange)
{
    change();
    churn();
    // Read back from the swap file, the changed objects are no longer
    // changed since the last swap: the save must take them all the same.
    bytes saved = vm->view();
    ASSERT_EQ(vm->save("game"), -1);
    ASSERT_TRUE(fs::exists("game.SAV"));
    EXPECT_EQ(vm->save("with.dot"), -1);
    EXPECT_TRUE(fs::exists("with.dot"));
    EXPECT_EQ(readfile("with.dot"), readfile("game.SAV"));

    changeagain();
    churn();
    ASSERT_NE(vm->view(), saved);
    churn();
    EXPECT_EQ(vm->restore("game"), -1);
    EXPECT_EQ(vm->view(), saved);
    EXPECT_EQ(vm->own(20, 43), "11");
    EXPECT_EQ(vm->own(20, 42), "type 10");
    EXPECT_EQ(vm->own(22, 42), "type 2");
    EXPECT_EQ(vm->own(21, 40), "type 7");
    EXPECT_EQ(vm->own(21, 43), "99");
    EXPECT_EQ(vm->own(22, 41), "'brass lamp'");
    EXPECT_EQ(vm->own(23, 40), "-");
    EXPECT_EQ(vm->own(21, 42), "true") << "a loaded property nobody changed";
    EXPECT_EQ(vm->fuses(), "1:11/3 2:10/5") << "slot 0 was free when saving";
    EXPECT_EQ(vm->daemons(), "0:12/0");
    EXPECT_EQ(vm->notifiers(), "0:21/2");
    EXPECT_TRUE(vm->sound());

    // Saving the restored game gives the same file.
    ASSERT_EQ(vm->save("again"), -1);
    EXPECT_EQ(readfile("again.SAV"), readfile("game.SAV"));

    // The restored fuse carries its argument: removing it by value works.
    EXPECT_EQ(vm->remfuse(10, 7), 0);
    EXPECT_EQ(vm->fuses(), "1:11/3");
}

// Undoing a change leaves the object marked changed with nothing appended:
// it has no record. A deleted loaded property is not recorded either, so it
// comes back after a restore.
TEST_P(SavTest, ObjectsWithNothingAppendedHaveNoRecord)
{
    undosavept(vm->undo.get());
    vm->setnum(20, 43, 1);
    ASSERT_EQ(vm->undo1(), -2);
    objremove(vm->cx(), 21, 43);
    EXPECT_EQ(vm->own(21, 43), "-");
    ASSERT_EQ(vm->save("s"), -1);
    EXPECT_EQ(readfile("s.SAV").size(), 92u + SAV_CHECKLEN);
    EXPECT_EQ(vm->restore("s"), -1);
    EXPECT_EQ(vm->own(21, 43), "3");
}

TEST_P(SavTest, AFileOfAnotherCompileChangesNothing)
{
    change();
    ASSERT_EQ(vm->save("game"), -1);
    std::string other = std::string("timestamp 'Sun Jan  2 00:00:00 2000'\n") + playgame;
    playwritegame(other, "other.gam");
    std::unique_ptr<playvm> vm2 = load("other.gam");
    vm2->setnum(20, 40, 6);
    bytes before = vm2->view();
    EXPECT_EQ(vm2->restore("game"), -2);
    EXPECT_EQ(vm2->view(), before);
    EXPECT_EQ(vm->restore("missing"), -2);
}

// Only a regular file is read: a FIFO that nobody writes to is refused at
// once instead of waiting for a writer, and so is a directory.
TEST_P(SavTest, OnlyARegularFileIsRestored)
{
    change();
    bytes before = vm->view();
    ASSERT_EQ(mkfifo("pipe.SAV", 0600), 0);
    EXPECT_EQ(vm->restore("pipe"), -2);
    fs::create_directory("dir.SAV");
    EXPECT_EQ(vm->restore("dir"), -2);
    EXPECT_EQ(vm->view(), before);
}

// Offsets of the fields of a good saved game, found by walking it.
struct savfields {
    std::vector<size_t> objrecs; // object record headers
    size_t objend = 0;           // the end record of the objects
    std::vector<size_t> tmrrecs; // timer records, end records excluded
    std::vector<size_t> tmrends; // the three end records
};

savfields savwalk(const bytes &b)
{
    savfields f;
    size_t at = SAV_HEADERLEN;
    while (lerd16(&b[at]) != 0xFFFF) {
        f.objrecs.push_back(at);
        at += 6 + lerd16(&b[at + 4]);
    }
    f.objend = at;
    at += 6;
    for (int t = 0; t < 3; ++t) {
        while (lerd16(&b[at]) != 0xFFFF) {
            f.tmrrecs.push_back(at);
            at += 13;
        }
        f.tmrends.push_back(at);
        at += 13;
    }
    EXPECT_EQ(at + SAV_CHECKLEN, b.size());
    return f;
}

// The offset in the file of the value of obj's appended record of prop.
size_t savvalat(const bytes &b, const savfields &f, mcmon obj, propid prop)
{
    for (size_t rec : f.objrecs) {
        if (lerd16(&b[rec]) != obj)
            continue;
        size_t end = rec + 6 + lerd16(&b[rec + 4]);
        for (size_t at = rec + 6; at < end; at += 6 + lerd16(&b[at + 3]))
            if (lerd16(&b[at]) == prop)
                return at + 6;
    }
    ADD_FAILURE() << "no record of " << prop << " for " << obj;
    return 0;
}

// The records alone, as a writer that adds no check writes them.
bytes savplain(const bytes &b)
{
    return bytes(b.begin(), b.end() - SAV_CHECKLEN);
}

// The records with a check that agrees with them.
bytes savsealed(const bytes &plain)
{
    bytes b = plain;
    b.insert(b.end(), SAV_CHECKTAG, SAV_CHECKTAG + sizeof SAV_CHECKTAG);
    uint8_t w[4];
    lewr32(w, crc32(plain));
    b.insert(b.end(), w, w + 4);
    return b;
}

// Every damaged or cut file is refused and leaves the whole state as it was,
// however far the damage lies into the file. A damaged record is refused by
// its own checks, with or without a check of the file that agrees with it;
// a file whose bytes changed anywhere is refused by the check.
TEST_P(SavTest, DamagedAndCutFilesChangeNothing)
{
    change();
    churn();
    bytes saved = vm->view();
    ASSERT_EQ(vm->save("good"), -1);
    bytes good = readfile("good.SAV");
    savfields f = savwalk(good);
    ASSERT_EQ(f.objrecs.size(), 3u);
    ASSERT_EQ(f.tmrrecs.size(), 4u);
    const bytes plain = savplain(good);
    ASSERT_EQ(savsealed(plain), good);
    changeagain();
    churn();
    bytes before = vm->view();

    auto refused = [&](const bytes &b, const std::string &what) {
        writefile("bad.SAV", b);
        EXPECT_EQ(vm->restore("bad"), -2) << what;
        EXPECT_EQ(vm->view(), before) << what;
    };
    // A damaged record, in a file without the check and in one with a check
    // made for the damaged bytes.
    auto recordrefused = [&](const bytes &damaged, const std::string &what) {
        refused(damaged, what + ", no check");
        refused(savsealed(damaged), what + ", checked");
    };

    for (size_t cut = 0; cut < good.size(); ++cut) {
        if (cut != plain.size())
            refused(bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)), "cut at " + std::to_string(cut));
    }
    bytes longer = plain;
    longer.push_back(0);
    recordrefused(longer, "a byte after the last end record");
    longer = good;
    longer.push_back(0);
    refused(longer, "a byte after the check");

    for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
        bytes b = good;
        b[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        refused(b, "bit " + std::to_string(bit % 8) + " of byte " + std::to_string(bit / 8) + " flipped");
    }

    struct field {
        const char *what;
        size_t off;
        int width; // 1 or 2 bytes
        std::vector<uint32_t> values;
    };
    size_t o0 = f.objrecs[0], o1 = f.objrecs[1], t0 = f.tmrrecs[0];
    uint16_t len0 = lerd16(&good[o0 + 4]);
    uint16_t cnt0 = lerd16(&good[o0 + 2]);
    size_t roomflag = savvalat(good, f, 20, 42), lampflag = savvalat(good, f, 22, 42);
    size_t boxlist = savvalat(good, f, 21, 40);
    // tmrrecs: the daemon, the fuses in slots 1 and 2, the notifier.
    size_t fuse = f.tmrrecs[1], notifier = f.tmrrecs[3];
    const std::vector<field> fields = {
        {"signature", 0, 1, {'X', 0}},
        {"signature end", 13, 1, {1}},
        {"version", 16, 1, {'9'}},
        {"time stamp", 30, 1, {'X', 0}},
        {"object number", o0, 2, {0, 10, 24, 99, 0x7FFF, 0xFFFE}},
        {"object number as the next one's", o0, 2, {lerd16(&good[o1])}},
        {"property count", o0 + 2, 2, {0, cnt0 - 1u, cnt0 + 1u, 0xFFFF}},
        {"length", o0 + 4, 2, {0, len0 - 1u, len0 + 1u, 0x8000, 0xFFFF}},
        {"appended record's size", o0 + 6 + 3, 2, {0, 1, 3, 0xFFFF}},
        {"appended record's type", o0 + 6 + 2, 1, {0, DT_SSTRING, DT_LIST, DT_FRAME, 12, 99, 255}},
        {"appended record's flags", o0 + 6 + 5, 1, {1, 2, 255}},
        {"a property appended twice", roomflag - 6, 2, {43}},
        {"object value", lampflag, 2, {10, 12, 99, 0x7FFF, 0xFFFF}},
        {"function value", roomflag, 2, {20, 23, 99, 0xFFFF}},
        {"list's object element", boxlist + 8, 2, {11, 99}},
        {"list's function element", boxlist + 11, 2, {22, 99}},
        {"list's length", boxlist, 2, {12, 14}},
        {"object end's count", f.objend + 2, 2, {1, 0xFFFF}},
        {"object end's length", f.objend + 4, 2, {1, 0xFFFF}},
        {"slot index", t0, 2, {50, 100, 0xFFFE}},
        {"fuse slot index as the next one's", f.tmrrecs[1], 2, {lerd16(&good[f.tmrrecs[2]])}},
        {"slot object", t0 + 2, 2, {0xFFFF}},
        {"slot value type", t0 + 4, 1, {0, DT_SSTRING, DT_LIST, DT_CODE, DT_DSTRING, 99, 255}},
        {"daemon's value as a reference to nothing", t0 + 4, 1, {DT_OBJECT, DT_FUNCPTR}},
        {"daemon's function", t0 + 2, 2, {20, 22, 99}},
        {"daemon's property", t0 + 9, 2, {42}},
        {"daemon's turns", t0 + 11, 2, {1, 0xFFFF}},
        {"fuse's function", fuse + 2, 2, {21, 0x7FFF}},
        {"fuse's property", fuse + 9, 2, {1}},
        {"notifier's object", notifier + 2, 2, {10, 99}},
        {"notifier slot index", f.tmrrecs[3], 2, {100, 0xFFFE}},
    };
    for (const field &fd : fields) {
        for (uint32_t v : fd.values) {
            bytes b = plain;
            if (fd.width == 1)
                b[fd.off] = static_cast<uint8_t>(v);
            else
                lewr16(&b[fd.off], static_cast<uint16_t>(v));
            if (b == plain)
                continue;
            recordrefused(b, std::string(fd.what) + " = " + std::to_string(v));
        }
    }
    // An end record missing: the fuse table runs into the notifiers.
    bytes noend = plain;
    noend.erase(noend.begin() + static_cast<ptrdiff_t>(f.tmrends[1]),
                noend.begin() + static_cast<ptrdiff_t>(f.tmrends[1] + 13));
    recordrefused(noend, "no end record after the fuses");
    // A check that is not ours, or of other bytes.
    bytes othertag = good;
    othertag[plain.size()] = 'V';
    refused(othertag, "another tag");

    // The good file still restores, and so do its records alone, whatever
    // the bytes of a notifier's value (never used) hold.
    writefile("bad.SAV", plain);
    EXPECT_EQ(vm->restore("bad"), -1) << "the records without the check";
    EXPECT_EQ(vm->view(), saved);
    changeagain();
    bytes notifierval = plain;
    std::fill(notifierval.begin() + static_cast<ptrdiff_t>(notifier + 4),
              notifierval.begin() + static_cast<ptrdiff_t>(notifier + 9), uint8_t{0xEE});
    writefile("bad.SAV", notifierval);
    EXPECT_EQ(vm->restore("bad"), -1) << "a notifier's value";
    EXPECT_EQ(vm->view(), saved);
    changeagain();
    writefile("bad.SAV", good);
    EXPECT_EQ(vm->restore("bad"), -1);
    EXPECT_EQ(vm->view(), saved);
}

// Tests that make caches of their own.
using SavCaches = playtest;

// Two objects that the smallest cache can hold one at a time but not both:
// with a swap file the restore works; without one the cache runs out of
// room half way, and what the restore had changed is put back.
TEST_F(SavCaches, ObjectsTheCacheCannotHoldTogether)
{
    std::string big(20000, 'x');
    vm->setstr(20, 41, big);
    vm->setstr(21, 41, big);
    ASSERT_EQ(vm->save("big"), -1);

    playvm swapping("play.gam", 32768, 8192, true);
    swapping.setnum(22, 40, 8);
    EXPECT_EQ(swapping.restore("big"), -1);
    EXPECT_EQ(swapping.own(21, 41), "'" + big + "'");
    EXPECT_EQ(swapping.own(20, 41), "'" + big + "'");
    EXPECT_EQ(swapping.own(22, 40), "-");

    // The state to put back has a new property, a loaded one replaced and
    // a loaded one deleted (which no saved game could bring back).
    playvm small("play.gam", 32768);
    small.setnum(22, 40, 8);
    small.setnum(21, 43, 4);
    objremove(small.cx(), 20, 40);
    ASSERT_EQ(small.setfuse(10, 2), 0);
    bytes before = small.view();
    EXPECT_EQ(small.restore("big"), -2);
    EXPECT_EQ(small.view(), before);
    EXPECT_EQ(small.own(22, 40), "8");
    EXPECT_EQ(small.own(21, 43), "4");
    EXPECT_EQ(small.own(20, 40), "-");
    EXPECT_TRUE(small.sound());
    // The room the failed restore took is given back: a smaller change of
    // the same objects still fits.
    small.setstr(20, 41, std::string(5000, 'y'));
    small.setstr(21, 41, std::string(5000, 'z'));
    EXPECT_EQ(small.own(21, 41), "'" + std::string(5000, 'z') + "'");
}

// A game of n objects (numbers 100 up), each with a name of its own.
std::string manygame(int n)
{
    std::string s = "property score = 40, name = 41, flag = 42, count = 43\nsection OBJ\n";
    for (int i = 0; i < n; ++i)
        s += "object o" + std::to_string(i) + " = " + std::to_string(100 + i) + "\n    name = 'Object " +
             std::to_string(i) + "'\nend\n";
    s += "section INH\n";
    for (int i = 0; i < n; ++i)
        s += "inherit o" + std::to_string(i) + "\n";
    s += "section REQ\nplayer o0\nactorverb none\nstrobj none\nnumobj none\nemptyfn none\n"
         "againverb none\ninitfn none\npreparsefn none\nperrfn none\npromptfn none\nsection $EOF\n";
    return s;
}

// The swap file's writes: the writes counted from savfailfrom on (as many
// as savfails; -1 for all) fail, the others work.
long savwrites = 0;
long savfailfrom = -1; // -1: none fails
long savfails = 0;
ssize_t savpwrite(int fd, const void *buf, size_t n, off_t pos)
{
    long k = savwrites++;
    if (savfailfrom >= 0 && k >= savfailfrom && (savfails < 0 || k < savfailfrom + savfails)) {
        errno = EIO;
        return -1;
    }
    return ::pwrite(fd, buf, n, pos);
}

// However far a restore has gone when the swap file's writes start to fail,
// it either changes nothing (the undo log kept) or, when the state before
// cannot be put back either, fails with the undo log emptied; a restore
// never says it worked unless the game is the saved one. Once the swap file
// works again the same file restores.
TEST_F(SavCaches, ASwapFileThatFailsWhileRestoring)
{
    playwritegame(manygame(200), "many.gam");
    int refused = 0, broken = 0;
    // A game that changed every object, saved, changed again and with a
    // command to undo, restored with the swap file's writes failing from
    // write from on (fails of them, or all with -1).
    auto run = [&](long from, long fails) {
        playvm m("many.gam", 32768, 8192, true);
        mcmcxglobal(m.cx())->mcmgcxswap.mcscxpwrite = savpwrite;
        for (int i = 0; i < 200; ++i)
            m.setstr(static_cast<mcmon>(100 + i), 41, std::string(1000, static_cast<char>('a' + i % 26)));
        bytes saved = m.view();
        ASSERT_EQ(m.save("many"), -1);
        for (int i = 0; i < 200; ++i)
            m.setstr(static_cast<mcmon>(100 + i), 41, std::string(900, static_cast<char>('A' + i % 26)));
        undosavept(m.undo.get());
        m.setnum(100, 43, 1);
        bytes before = m.view();
        savwrites = 0;
        savfailfrom = from;
        savfails = fails;
        int r = m.restore("many");
        savfailfrom = -1;
        std::string what = "writes from " + std::to_string(from) + " failing: " + std::to_string(fails);
        if (r == -1) {
            EXPECT_EQ(m.view(), saved) << what;
            return;
        }
        ASSERT_EQ(r, -2) << what;
        bool same = m.view() == before;
        int u = m.undo1();
        if (u == -2) {
            ++refused;
            EXPECT_TRUE(same) << what << ": refused, so nothing changed";
        } else {
            ++broken;
            EXPECT_EQ(u, -1) << what;
        }
        EXPECT_EQ(m.restore("many"), -1) << what;
        EXPECT_EQ(m.view(), saved) << what;
    };
    run(-1, 0);
    long all = savwrites;
    ASSERT_GT(all, 20) << "the restore writes to the swap file";
    // A short run of failures that the swap file rides out, longer ones
    // that stop the restore while the state before can still be put back,
    // and failures to the end.
    for (long fails : {2L, 4L, 8L, 16L, -1L})
        for (long from = 0; from <= all; ++from)
            run(from, fails);
    // Both ends happen: a restore that changed nothing (or put it back),
    // and one that could write neither state.
    EXPECT_GT(refused, 0);
    EXPECT_GT(broken, 0);
}

// A game whose changes are more than the smallest cache holds at once
// restores its own saves in every configuration that could make them.
TEST_P(SavTest, AGameThatChangesManyObjectsRestoresItsSaves)
{
    playwritegame(manygame(200), "many.gam");
    std::unique_ptr<playvm> m = load("many.gam");
    // 150 objects of some 340 bytes each: about 50 KB.
    for (int i = 0; i < 150; ++i)
        m->setstr(static_cast<mcmon>(100 + i), 41, std::string(300, static_cast<char>('a' + i % 26)));
    for (int i = 0; i < 200; i += 3)
        m->setnum(static_cast<mcmon>(100 + i), 43, i);
    bytes saved = m->view();
    ASSERT_EQ(m->save("many"), -1);
    for (int i = 0; i < 200; i += 2)
        m->setnum(static_cast<mcmon>(100 + i), 43, -i);
    m->setstr(101, 41, "changed");
    EXPECT_EQ(m->restore("many"), -1);
    EXPECT_EQ(m->view(), saved);
    EXPECT_TRUE(m->sound());
    EXPECT_EQ(m->own(101, 41), "'" + std::string(300, 'b') + "'");
    EXPECT_EQ(m->own(102, 43), "-");
    EXPECT_EQ(m->own(103, 43), "3");
}

// A save that cannot be written leaves the previous file as it was and no
// temporary file behind.
TEST_P(SavTest, FailedWritesKeepThePreviousSave)
{
    ASSERT_EQ(vm->save("keep"), -1);
    bytes old = readfile("keep.SAV");
    change();
    std::vector<std::string> files = entries();

    // A file larger than the process may write: the device is full.
    {
        fsizelimit small(100);
        EXPECT_EQ(vm->save("keep"), -2);
    }
    EXPECT_EQ(readfile("keep.SAV"), old);
    EXPECT_EQ(entries(), files);

    // A directory that cannot be written: one that is a file, and (where
    // permissions bind) one without write permission.
    writefile("plainfile", {1, 2, 3});
    EXPECT_EQ(vm->save("plainfile/x"), -2);
    EXPECT_EQ(readfile("plainfile"), (bytes{1, 2, 3}));
    if (geteuid() != 0) {
        fs::create_directory("ro");
        ASSERT_EQ(vm->save("ro/keep"), -1);
        bytes roold = readfile("ro/keep.SAV");
        chmod("ro", 0500);
        EXPECT_EQ(vm->save("ro/keep"), -2);
        chmod("ro", 0700);
        EXPECT_EQ(readfile("ro/keep.SAV"), roold);
    }
}

// Only a saved game may be replaced: not another file, a link or a directory.
TEST_P(SavTest, OnlyASavedGameIsReplaced)
{
    writefile("notes.txt", {'n', 'o', 't', 'e', 's'});
    EXPECT_EQ(vm->save("notes.txt"), -2);
    EXPECT_EQ(readfile("notes.txt"), (bytes{'n', 'o', 't', 'e', 's'}));
    writefile("empty.SAV", {});
    EXPECT_EQ(vm->save("empty"), -2);
    EXPECT_TRUE(readfile("empty.SAV").empty());

    ASSERT_EQ(vm->save("real"), -1);
    fs::create_symlink("real.SAV", "link.SAV");
    bytes real = readfile("real.SAV");
    change();
    EXPECT_EQ(vm->save("link"), -2) << "never through a link, even to a saved game";
    EXPECT_TRUE(fs::is_symlink("link.SAV"));
    EXPECT_EQ(readfile("real.SAV"), real);
    fs::create_directory("d.SAV");
    EXPECT_EQ(vm->save("d"), -2);

    // A saved game is replaced, and keeps its permissions.
    chmod("real.SAV", 0640);
    EXPECT_EQ(vm->save("real"), -1);
    EXPECT_NE(readfile("real.SAV"), real);
    struct stat st;
    ASSERT_EQ(stat("real.SAV", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Names from game code stay in the current directory; the name the player
// gave to askfile is used as given.
TEST_P(SavTest, GameNamesStayInTheCurrentDirectory)
{
    scratchdir outside;
    const std::string away = outside.file("away");
    for (const std::string &name : {away, std::string("../away"), std::string(".hidden"), std::string("sub/../x"),
                                    std::string("sub/.x"), std::string("sub//x"), std::string("")}) {
        EXPECT_EQ(vm->save(name), -2) << name;
    }
    EXPECT_FALSE(fs::exists(away + ".SAV"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"play.gam"}));

    fs::create_directory("sub");
    EXPECT_EQ(vm->save("sub/x"), -1);
    EXPECT_TRUE(fs::exists("sub/x.SAV"));

    // The player's answer is taken as it is.
    vm->con.back->lines.push_back(away);
    runreset(&vm->rc);
    runstkpushtext(&vm->rc, "File to save in: ", 17);
    ASSERT_EQ(vm->call(BIF_askfile, 1), 0);
    EXPECT_EQ(vm->save(away), -1);
    EXPECT_TRUE(fs::exists(away + ".SAV"));
}

// A name without a dot that leaves no room for ".SAV" in 128 bytes is refused.
TEST_P(SavTest, LongNamesWithoutADot)
{
    for (size_t len : {124u, 127u}) {
        EXPECT_EQ(vm->save(std::string(len, 'a')), -2) << len;
        EXPECT_EQ(vm->restore(std::string(len, 'a')), -2) << len;
    }
    EXPECT_EQ(vm->save(std::string(128, 'a')), 1038);
    EXPECT_EQ(vm->save(std::string(123, 'a')), -1);
    EXPECT_TRUE(fs::exists(std::string(123, 'a') + ".SAV"));
    EXPECT_EQ(vm->restore(std::string(123, 'a')), -1);
    runreset(&vm->rc);
    runstkpushnum(&vm->rc, 1);
    EXPECT_EQ(vm->call(BIF_save, 1), 1007);
    EXPECT_EQ(vm->call(BIF_save, 0), 1025);
}

INSTANTIATE_TEST_SUITE_P(Caches, SavTest, ::testing::ValuesIn(savcaches),
                         [](const ::testing::TestParamInfo<savcache> &i) { return std::string(i.param.name); });

} // namespace
