/*
 * Cuts a command text into words, then has RefArgInt turn the second and third into numbers.
 */
#include "link/CommandWords.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qrvl {

CommandWords RefSplitCommand(const std::string& text) {
    CommandWords c;
    std::size_t start = 0;
    for (;;) {
        std::size_t sp = text.find(' ', start);
        c.words.push_back(text.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
    }
    // Even an empty text has pushed one empty word by now, so words[0] exists.
    c.word = c.words[0];
    c.a = c.words.size() > 1 ? RefArgInt(c.words[1]) : 0;
    c.b = c.words.size() > 2 ? RefArgInt(c.words[2]) : 0;
    return c;
}

int RefArgInt(const std::string& word) {
    long v = std::strtol(word.c_str(), nullptr, 10);
    // Where long is wider than int, 3000000000 would not survive the cast.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace qrvl
