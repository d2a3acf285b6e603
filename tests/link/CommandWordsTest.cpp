/*
 * Splits command texts with RefSplitCommand and compares the first word, the integers read from
 * the second and third words, and the word count; RefClamp is then tried above, below and inside
 * its range.
 */
#include <gtest/gtest.h>

#include "link/CommandWords.h"

namespace qrvl {
namespace {

TEST(CommandWords, WordsSplitAtEverySpaceAndArgumentsReadLikeStrtol) {
    struct Case {
        const char* text;
        const char* word;
        int a, b;
        std::size_t words;
    } cases[] = {
        {"pick 1 3", "pick", 1, 3, 3},
        {"skip 2", "skip", 2, 0, 2},
        {"chan  4", "chan", 0, 4, 3},  // two spaces: an empty argument 1
        {"sync -7", "sync", -7, 0, 2},
        {"sync +2x", "sync", 2, 0, 2},
        {"band x7", "band", 0, 0, 2},
        {"chan \t9", "chan", 9, 0, 2},  // leading white space inside a word is skipped
        {"menu 99999999999", "menu", 2147483647, 0, 2},
        {"menu -99999999999", "menu", -2147483647 - 1, 0, 2},
        {"", "", 0, 0, 1},
        {" match", "", 0, 0, 2},
        {"Match", "Match", 0, 0, 1},
    };
    for (const Case& c : cases) {
        // "chan  4" splits into "chan", "" and "4": the count is 3, a is 0 from the empty word and
        // b is 4. An empty text still counts as one empty word.
        CommandWords w = RefSplitCommand(c.text);
        EXPECT_EQ(w.word, c.word) << c.text;
        EXPECT_EQ(w.a, c.a) << c.text;
        EXPECT_EQ(w.b, c.b) << c.text;
        EXPECT_EQ(w.words.size(), c.words) << c.text;
    }
}

TEST(CommandWords, Clamp) {
    EXPECT_EQ(RefClamp(9, 0, 4), 4);
    EXPECT_EQ(RefClamp(-2, 0, 4), 0);
    EXPECT_EQ(RefClamp(1, -1, 2), 1);
}

}  // namespace
}  // namespace qrvl
