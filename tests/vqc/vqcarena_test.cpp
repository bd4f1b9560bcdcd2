// The compiler's arena: what it hands out stays put and intact while more is
// made, whatever the sizes, until it is reset; a reset makes the same room
// serve again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vqc.h"

namespace {

struct node {
    uint8_t tag = 0;
    uint64_t value = 0;
};

TEST(vqcarena, WhatIsMadeStaysPutAndIntact)
{
    vqcarena ar;
    std::vector<node *> nodes;
    std::vector<std::string_view> texts;
    // Small nodes over several blocks, with strings of every size between
    // them (one larger than a block).
    for (uint32_t i = 0; i < 40000; ++i) {
        node *n = ar.make<node>();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(n) % alignof(node), 0u) << i;
        EXPECT_EQ(n->value, 0u);
        n->tag = static_cast<uint8_t>(i);
        n->value = i * 7919u;
        nodes.push_back(n);
        if (i % 1000 == 0) {
            std::string s(i == 20000 ? 300 * 1024 : i / 100 + 1, static_cast<char>('a' + i % 26));
            texts.push_back(ar.copy(s));
            EXPECT_EQ(texts.back(), s) << i;
        }
    }
    for (uint32_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->tag, static_cast<uint8_t>(i));
        EXPECT_EQ(nodes[i]->value, i * 7919u);
    }
    for (size_t k = 0; k < texts.size(); ++k)
        EXPECT_EQ(texts[k], std::string(k == 20 ? 300 * 1024 : k * 10 + 1, static_cast<char>('a' + k * 1000 % 26)));
    const node *items[] = {nodes[0], nodes[1], nodes[2]};
    std::span<const node *> kept = ar.copy(std::span<const node *const>(items));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2], nodes[2]);
    EXPECT_TRUE(ar.copy(std::string_view()).empty());

    // After a reset the first block serves again, and so do the others.
    ar.reset();
    EXPECT_EQ(ar.make<node>(), nodes[0]);
    for (uint32_t i = 1; i < nodes.size(); ++i)
        ar.make<node>();
}

} // namespace
