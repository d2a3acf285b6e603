#pragma once

#include <string>
#include <vector>

namespace qrvl {

// A command text as the window and the plugin send it: words split at every
// single space (two spaces in a row give an empty word), the first one
// selecting the action, the next two read as numbers.
struct CommandWords {
    std::vector<std::string> words;
    std::string word;  // the command word, compared exactly
    int a = 0;         // argument 1
    int b = 0;         // argument 2
};

CommandWords RefSplitCommand(const std::string& text);

// A word read as a decimal integer the way strtol reads it: leading white
// space skipped, an optional sign, digits up to the first other character;
// no number gives 0 and a number beyond the int range saturates.
int RefArgInt(const std::string& word);

inline int RefClamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace qrvl
