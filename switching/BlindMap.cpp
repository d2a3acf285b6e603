/*
 * Hides the sides behind tile numbers: RefShuffle draws an order, RefTileSide and RefLitTile look
 * it up in opposite directions, and RefRevealText spells it out.
 */
#include "switching/BlindMap.h"

#include <random>
#include <utility>

namespace qrvl {
namespace {

const char* letter(int side) { return side == 0 ? "A" : side == 1 ? "B" : side == 2 ? "C" : "?"; }

}  // namespace

int RefTileSide(const BlindMap& map, bool blind, int index) {
    if (!blind) return index;
    // Only tiles 0..2 exist; anything else is not a side either.
    return index >= 0 && index <= 2 ? map[static_cast<std::size_t>(index)] : index;
}

int RefLitTile(const BlindMap& map, bool blind, int side) {
    if (!blind) return side;
    for (int i = 0; i < 3; ++i)
        if (map[static_cast<std::size_t>(i)] == side) return i;
    return 0;
}

// Three choices and then two reach all six orders. Drawing 2 and then 1 turns 0, 1, 2 into 2, 1, 0
// and then into 2, 0, 1. The C++ standard leaves the distribution's algorithm open, so the order
// for a seed can differ between standard libraries.
BlindMap RefShuffle(std::uint32_t seed) {
    BlindMap m {0, 1, 2};
    std::mt19937 gen(seed);
    int j = std::uniform_int_distribution<int>(0, 2)(gen);
    if (j != 0) std::swap(m[0], m[static_cast<std::size_t>(j)]);
    j = std::uniform_int_distribution<int>(0, 1)(gen);
    if (j != 0) std::swap(m[1], m[static_cast<std::size_t>(1 + j)]);
    return m;
}

std::string RefRevealText(const BlindMap& map) {
    return std::string("1 was ") + letter(map[0]) + " · 2 was " + letter(map[1]) + " · 3 was " + letter(map[2]);
}

}  // namespace qrvl
