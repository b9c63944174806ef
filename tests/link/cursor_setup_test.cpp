#include "link/cursor_setup.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cursorKey(std::uint8_t seed = 3) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(seed * 11 + i);
    return key;
}

TEST(CursorSetup, LayoutIsThePortThenTheKey) {
    CursorSetup setup;
    setup.port = 0xC350;
    setup.key = platform::crypto::SymmetricKey(cursorKey(9));
    Bytes expected = {0xC3, 0x50};
    const Bytes key = cursorKey(9);
    expected.insert(expected.end(), key.begin(), key.end());
    EXPECT_EQ(setup.data(), expected);
    auto parsed = CursorSetup::fromData(expected);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, 0xC350);
    EXPECT_TRUE(parsed->key == setup.key);
    EXPECT_FALSE(CursorSetup::fromData(Bytes(33, 0)));
    EXPECT_FALSE(CursorSetup::fromData(Bytes(35, 0)));
}

}  // namespace
}  // namespace morvane::link
