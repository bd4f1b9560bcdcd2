// A test fixture around playvm: a scratch directory as the current
// directory, the test game written there and loaded, and the directory left
// again after each test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/playvm.h"
#include "support/run.h"

class playtest : public ::testing::Test {
protected:
    scratchdir dir;
    std::string oldcwd;
    std::unique_ptr<playvm> vm;

    void SetUp() override
    {
        oldcwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir.path());
        playwritegame(playgame, "play.gam");
        vm = std::make_unique<playvm>("play.gam");
    }
    void TearDown() override
    {
        vm.reset();
        std::filesystem::current_path(oldcwd);
    }
};
