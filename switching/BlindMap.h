#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qrvl {

// The blind test's map: tile index -> side (0 A, 1 B, 2 C).
using BlindMap = std::array<int, 3>;

// The side a tile press selects: the tile itself without a blind test.
int RefTileSide(const BlindMap& map, bool blind, int index);
// The tile to light for the side on air: the side itself without a blind
// test; with one, the first tile whose side is on air, else tile 0.
int RefLitTile(const BlindMap& map, bool blind, int side);
// A fresh hidden order: MT19937 seeded with `seed`, then a forward
// Fisher-Yates shuffle of 0, 1, 2.
BlindMap RefShuffle(std::uint32_t seed);
// "1 was B · 2 was C · 3 was A".
std::string RefRevealText(const BlindMap& map);

}  // namespace qrvl
