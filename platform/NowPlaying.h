#pragma once

#include <string>

namespace qrvl {

// The now-playing information of applications that are not scripted
// players, and the media commands that control them.
class NowPlaying {
public:
    virtual ~NowPlaying() = default;
    // Fresh information about the application (extrapolated position while
    // playing); false when there is none or it is stale.
    virtual bool infoFor(const std::string& bundle, double& pos, double& dur, bool& playing) = 0;
    // The last title seen for the application, fresh or not; empty if none.
    virtual std::string titleFor(const std::string& bundle) = 0;
    // Runs one media command ("play", "pause", "seek", "next", "prev") and
    // blocks until it is done; called only on the media-command queue.
    virtual void command(const std::string& word, double arg, const std::string& bundle) = 0;
};

}  // namespace qrvl
