/*
 * Checks how a blind test's tiles stand for sides, how a shuffle is drawn from a seed and how the
 * order is told at the end. A map is indexed by tile and holds the side behind it.
 */
#include <gtest/gtest.h>

#include <map>

#include "switching/BlindMap.h"

namespace qrvl {
namespace {

TEST(BlindMap, TilesMapToSidesAndTheLitTileFollowsTheSideOnAir) {
    BlindMap m {2, 0, 1};  // tile 0 hides C, tile 1 hides A, tile 2 hides B
    EXPECT_EQ(RefTileSide(m, true, 1), 0);
    EXPECT_EQ(RefTileSide(m, true, 0), 2);
    EXPECT_EQ(RefTileSide(m, false, 1), 1);
    EXPECT_EQ(RefLitTile(m, true, 0), 1);
    EXPECT_EQ(RefLitTile(m, true, 1), 2);
    EXPECT_EQ(RefLitTile(m, false, 1), 1);
    EXPECT_EQ(RefLitTile(BlindMap {1, 1, 2}, true, 0), 0);  // no tile shows the side: tile 0
}

TEST(BlindMap, EveryOrderComesUpAboutEquallyOften) {
    std::map<BlindMap, int> seen;
    const int n = 6000;
    // The multiplier is odd, so the products stay distinct modulo 2^32 while neighbouring seeds
    // land far apart. Each of the 6 orders is expected 1000 times.
    for (int seed = 0; seed < n; ++seed) ++seen[RefShuffle(static_cast<std::uint32_t>(seed) * 2654435761u)];
    ASSERT_EQ(seen.size(), 6u);
    for (auto& [order, count] : seen) EXPECT_NEAR(count, n / 6, 120) << order[0] << order[1] << order[2];
}

TEST(BlindMap, TheRevealNamesEachTilesSide) {
    EXPECT_EQ(RefRevealText({2, 0, 1}), "1 was C · 2 was A · 3 was B");
}

}  // namespace
}  // namespace qrvl
