#pragma once

#include <string>

namespace qrvl {

// Carries out one player script and answers as the script would. On Linux
// the bridge recognises the program's fixed script texts and performs them
// on the player's MPRIS interface; any other text fails like a script error.
class ScriptBridge {
public:
    // A player that refuses to be controlled (access denied).
    static constexpr int kDenied = -1743;

    struct Result {
        bool ok = false;
        int error = 0;     // when !ok: kDenied, or another negative code
        std::string text;  // when ok: the script's answer, possibly empty
    };

    virtual ~ScriptBridge() = default;
    // Blocks while the player answers; called only on the script queue.
    virtual Result run(const std::string& bundle, const std::string& body) = 0;
};

}  // namespace qrvl
