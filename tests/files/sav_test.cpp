// Saved games: the layout of the file, saving and restoring the state, files
// of another compile, every kind of damaged or cut file, failures to write,
// and the files a game may not replace.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/sav.h"
#include "format/bifnum.h"
#include "support/playtest.h"
#include "support/run.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A scratch directory as the current directory, with the test game in it.
class SavTest : public playtest {
protected:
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
    // property, a replaced loaded one, a string, fuses in slots 1 and 2 with
    // slot 0 free, a daemon and a notifier.
    void change()
    {
        vm->setnum(20, 43, 11);   // room.count: new
        vm->setnum(21, 43, 99);   // box.count: replaces the loaded 3
        vm->setstr(22, 41, "brass lamp");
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

TEST_F(SavTest, RightAfterStartTheFileHoldsOnlyTheHeaderAndEndRecords)
{
    EXPECT_EQ(vm->save("start"), -1);
    bytes b = readfile("start.SAV");
    ASSERT_EQ(b.size(), 92u);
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
    EXPECT_EQ(b, want);
    EXPECT_EQ(std::string(b.begin() + 21, b.begin() + 46), "Sat Jan  1 00:00:00 2000\n");
}

TEST_F(SavTest, SaveThenRestoreBringsBackEveryKindOfChange)
{
    change();
    bytes saved = vm->view();
    ASSERT_EQ(vm->save("game"), -1);
    ASSERT_TRUE(fs::exists("game.SAV"));
    EXPECT_EQ(vm->save("with.dot"), -1);
    EXPECT_TRUE(fs::exists("with.dot"));
    EXPECT_EQ(readfile("with.dot"), readfile("game.SAV"));

    changeagain();
    ASSERT_NE(vm->view(), saved);
    EXPECT_EQ(vm->restore("game"), -1);
    EXPECT_EQ(vm->view(), saved);
    EXPECT_EQ(vm->own(20, 43), "11");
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
TEST_F(SavTest, ObjectsWithNothingAppendedHaveNoRecord)
{
    undosavept(vm->undo.get());
    vm->setnum(20, 43, 1);
    ASSERT_EQ(vm->undo1(), -2);
    objremove(vm->cx(), 21, 43);
    EXPECT_EQ(vm->own(21, 43), "-");
    ASSERT_EQ(vm->save("s"), -1);
    EXPECT_EQ(readfile("s.SAV").size(), 92u);
    EXPECT_EQ(vm->restore("s"), -1);
    EXPECT_EQ(vm->own(21, 43), "3");
}

TEST_F(SavTest, AFileOfAnotherCompileChangesNothing)
{
    change();
    ASSERT_EQ(vm->save("game"), -1);
    std::string other = std::string("timestamp 'Sun Jan  2 00:00:00 2000'\n") + playgame;
    playwritegame(other, "other.gam");
    playvm vm2("other.gam");
    vm2.setnum(20, 40, 6);
    bytes before = vm2.view();
    EXPECT_EQ(vm2.restore("game"), -2);
    EXPECT_EQ(vm2.view(), before);
    EXPECT_EQ(vm->restore("missing"), -2);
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
    EXPECT_EQ(at, b.size());
    return f;
}

// Every damaged or cut file is refused and leaves the whole state as it was,
// however far the damage lies into the file.
TEST_F(SavTest, DamagedAndCutFilesChangeNothing)
{
    change();
    ASSERT_EQ(vm->save("good"), -1);
    bytes good = readfile("good.SAV");
    savfields f = savwalk(good);
    ASSERT_EQ(f.objrecs.size(), 3u);
    ASSERT_EQ(f.tmrrecs.size(), 4u);
    changeagain();
    bytes before = vm->view();

    auto refused = [&](const bytes &b, const std::string &what) {
        writefile("bad.SAV", b);
        EXPECT_EQ(vm->restore("bad"), -2) << what;
        EXPECT_EQ(vm->view(), before) << what;
    };

    for (size_t cut = 0; cut < good.size(); ++cut)
        refused(bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)), "cut at " + std::to_string(cut));
    bytes longer = good;
    longer.push_back(0);
    refused(longer, "a byte after the last end record");

    struct field {
        const char *what;
        size_t off;
        int width; // 1 or 2 bytes
        std::vector<uint32_t> values;
    };
    size_t o0 = f.objrecs[0], o1 = f.objrecs[1], t0 = f.tmrrecs[0];
    uint16_t len0 = lerd16(&good[o0 + 4]);
    uint16_t cnt0 = lerd16(&good[o0 + 2]);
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
        {"object end's count", f.objend + 2, 2, {1, 0xFFFF}},
        {"object end's length", f.objend + 4, 2, {1, 0xFFFF}},
        {"slot index", t0, 2, {50, 100, 0xFFFE}},
        {"fuse slot index as the next one's", f.tmrrecs[1], 2, {lerd16(&good[f.tmrrecs[2]])}},
        {"slot object", t0 + 2, 2, {0xFFFF}},
        {"slot value type", t0 + 4, 1, {0, DT_SSTRING, DT_LIST, DT_CODE, DT_DSTRING, 99, 255}},
        {"notifier slot index", f.tmrrecs[3], 2, {100, 0xFFFE}},
    };
    for (const field &fd : fields) {
        for (uint32_t v : fd.values) {
            bytes b = good;
            if (fd.width == 1)
                b[fd.off] = static_cast<uint8_t>(v);
            else
                lewr16(&b[fd.off], static_cast<uint16_t>(v));
            if (b == good)
                continue;
            refused(b, std::string(fd.what) + " = " + std::to_string(v));
        }
    }
    // An end record missing: the fuse table runs into the notifiers.
    bytes noend = good;
    noend.erase(noend.begin() + static_cast<ptrdiff_t>(f.tmrends[1]),
                noend.begin() + static_cast<ptrdiff_t>(f.tmrends[1] + 13));
    refused(noend, "no end record after the fuses");

    // The good file still restores.
    writefile("bad.SAV", good);
    EXPECT_EQ(vm->restore("bad"), -1);
}

// When the cache cannot hold every object the file names at once, the
// restore fails before anything changed.
TEST_F(SavTest, NoRoomToGrowTheObjectsChangesNothing)
{
    std::string big(20000, 'x');
    vm->setstr(20, 41, big);
    vm->setstr(21, 41, big);
    ASSERT_EQ(vm->save("big"), -1);

    playvm small("play.gam", 32768);
    small.setnum(22, 40, 8);
    ASSERT_EQ(small.setfuse(10, 2), 0);
    bytes before = small.view();
    EXPECT_EQ(small.restore("big"), -2);
    EXPECT_EQ(small.view(), before);
    EXPECT_EQ(small.own(22, 40), "8");
    EXPECT_TRUE(small.sound());
}

// A save that cannot be written leaves the previous file as it was and no
// temporary file behind.
TEST_F(SavTest, FailedWritesKeepThePreviousSave)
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
TEST_F(SavTest, OnlyASavedGameIsReplaced)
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
TEST_F(SavTest, GameNamesStayInTheCurrentDirectory)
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
TEST_F(SavTest, LongNamesWithoutADot)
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

} // namespace
