// The tokenizer, word types, the "oops" correction and the parser messages.
#include <gtest/gtest.h>

#include "pfix.h"

namespace {

TEST(VocLex, Smoke)
{
    pfix f(pgame());
    EXPECT_EQ(f.lex("Take the lamp, then go north!"), 8);
    EXPECT_EQ(f.out(), "");
}

} // namespace
