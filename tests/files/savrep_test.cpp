// Replacing a file whole, both ways (an unnamed file named when complete, and
// the locked named file that is its fallback): the new file and its
// permissions, the old one replaced and never written in place, failures
// that leave the old file and no temporary one, and the temporaries of runs
// cut short that are removed, and only those.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/savrep.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

class SavRep : public ::testing::TestWithParam<savway> {
protected:
    scratchdir d;
    bool replace(const std::string &name, const std::string &data, mode_t mode = 0640)
    {
        auto *p = reinterpret_cast<const uint8_t *>(data.data());
        return savreplace(d.file(name).c_str(), {p, data.size()}, mode, GetParam());
    }
    mode_t modeof(const std::string &name)
    {
        struct stat st;
        return ::stat(d.file(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_P(SavRep, MakesANewFileAndReplacesAnOldOneWhole)
{
    ASSERT_TRUE(replace("f", "first", 0640));
    EXPECT_EQ(d.read("f"), "first");
    EXPECT_EQ(modeof("f"), 0640u);
    EXPECT_EQ(dirnames(d.path()), std::vector<std::string>{"f"});

    // A second name for the old file keeps the old contents: the new file
    // took its place, nothing was written into it.
    ASSERT_EQ(::link(d.file("f").c_str(), d.file("old").c_str()), 0);
    ASSERT_TRUE(replace("f", "second, longer", 0600));
    EXPECT_EQ(d.read("f"), "second, longer");
    EXPECT_EQ(d.read("old"), "first");
    EXPECT_EQ(modeof("f"), 0600u);
    EXPECT_EQ(dirnames(d.path()), (std::vector<std::string>{"f", "old"}));

    ASSERT_TRUE(replace("f", ""));
    EXPECT_EQ(d.read("f"), "");
}

// A write that fails (beyond the file-size limit, as on a full disk) or a
// directory that is not there leaves the old file and nothing else.
TEST_P(SavRep, AFailureLeavesTheOldFileAndNoTemporary)
{
    ASSERT_TRUE(replace("f", "old"));
    {
        fsizelimit small(10);
        EXPECT_FALSE(replace("f", std::string(100, 'n')));
    }
    EXPECT_EQ(d.read("f"), "old");
    EXPECT_EQ(dirnames(d.path()), std::vector<std::string>{"f"});

    EXPECT_FALSE(replace("nodir/f", "x"));
    EXPECT_EQ(dirnames(d.path()), std::vector<std::string>{"f"});
}

// The temporaries that runs cut short left beside the file are removed: a
// name of ours (the prefix and six characters), a regular file, not locked.
// Anything else with a name like it stays, and so does one a run is writing.
TEST_P(SavRep, TheTemporariesOfRunsCutShortAreRemovedAndOnlyThose)
{
    d.write(".vqsave-Ab3xY9", "left by a run that was killed");
    d.write(".vqsave-empty0", "");
    d.write(".vqsave-longer1", "not one of ours");
    d.write(".vqsave-short", "not one of ours");
    d.write("vqsave-abcdef", "not one of ours");
    fs::create_directory(d.file(".vqsave-dirdir"));
    scratchdir other;
    other.write("target", "the player's");
    fs::create_symlink(other.file("target"), d.file(".vqsave-linkln"));
    // One a run is writing now: locked through an open file of its own.
    d.write(".vqsave-inwork", "being written");
    int held = ::open(d.file(".vqsave-inwork").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The same names in another directory are not looked at.
    other.write(".vqsave-zzzzzz", "");

    ASSERT_TRUE(replace("f", "new"));
    EXPECT_EQ(dirnames(d.path()), (std::vector<std::string>{".vqsave-dirdir", ".vqsave-inwork", ".vqsave-linkln",
                                                           ".vqsave-longer1", ".vqsave-short", "f",
                                                           "vqsave-abcdef"}));
    EXPECT_EQ(other.read("target"), "the player's");
    EXPECT_TRUE(fs::exists(other.file(".vqsave-zzzzzz")));

    // Once its run has gone, the next replacement takes it away.
    ::close(held);
    ASSERT_TRUE(replace("f", "newer"));
    EXPECT_FALSE(fs::exists(d.file(".vqsave-inwork")));
}

INSTANTIATE_TEST_SUITE_P(Ways, SavRep, ::testing::Values(savway::unnamed, savway::named),
                         [](const ::testing::TestParamInfo<savway> &i) {
                             return std::string(i.param == savway::unnamed ? "Unnamed" : "Named");
                         });

} // namespace
