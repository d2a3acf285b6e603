#pragma once

// The LV2 plugin in a real host on the test desktop: jalv through
// PipeWire's JACK interface (pw-jack), its ports wired with pw-link, and a
// sound file played into it as the DAW's mix.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Process.h"
#include "support/Program.h"

namespace qrvl::test {

inline constexpr const char* kPluginUri = "https://tessaway.audio/lv2/quorvel";

// A folder that holds only our bundle (the build tree's plugin folder holds
// more than bundles), for LV2_PATH.
class BundlePath {
public:
    BundlePath() {
        char tmpl[] = "/tmp/qrvl-lv2.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::error_code ec;
        std::filesystem::create_directory_symlink(binaryDir() + "/plugin/tessaway-quorvel.lv2",
                                                  dir_ / "tessaway-quorvel.lv2", ec);
    }
    ~BundlePath() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string bundle() const { return (dir_ / "tessaway-quorvel.lv2").string(); }
    // LV2_PATH: our bundle, then the system's (the specifications lv2info needs).
    std::string lv2Path() const { return dir_.string() + ":/usr/lib/lv2"; }

private:
    std::filesystem::path dir_;
};

// Connects one port to another, waiting for both to exist.
inline bool pwLink(const std::string& from, const std::string& to, double seconds = 5) {
    return waitUntil(seconds, [&] {
        const std::string links = shellOutput("pw-link -l 2>/dev/null");
        if (links.find(from + "\n  |-> " + to) != std::string::npos) return true;
        return std::system(("pw-link '" + from + "' '" + to + "' >/dev/null 2>&1").c_str()) == 0 &&
               shellOutput("pw-link -l 2>/dev/null").find(from + "\n  |-> " + to) != std::string::npos;
    });
}

// The plugin in jalv (or jalv.gtk3 for its UI) as JACK client `name`.
class Lv2Host {
public:
    Lv2Host(std::map<std::string, std::string> env, const std::string& log, const std::string& name = "quorvel-it",
            std::vector<std::string> hostArgs = {"jalv"})
        : name_(name) {
        env["LV2_PATH"] = path_.lv2Path();
        std::vector<std::string> argv = {"pw-jack"};
        argv.insert(argv.end(), hostArgs.begin(), hostArgs.end());
        argv.insert(argv.end(), {"-n", name, kPluginUri});
        // jalv's console reads commands from its standard input: keep it open.
        proc_ = Process(argv, env, log, true);
    }
    // The plugin's ports are there.
    bool ready(double seconds = 10) {
        return waitUntil(seconds, [&] {
            return shellOutput("pw-link -i 2>/dev/null").find(name_ + ":in_r") != std::string::npos;
        });
    }
    // `source` (a node with output_FL/FR) into the plugin, the plugin into
    // the speakers.
    bool route(const std::string& source) {
        return pwLink(source + ":output_FL", name_ + ":in_l") && pwLink(source + ":output_FR", name_ + ":in_r") &&
               pwLink(name_ + ":out_l", "speakers:playback_FL") && pwLink(name_ + ":out_r", "speakers:playback_FR");
    }
    const std::string& name() const { return name_; }
    Process& process() { return proc_; }

private:
    BundlePath path_;
    std::string name_;
    Process proc_;
};

// Plays a file as node `node`, connected to nothing until pw-link says so.
inline Process playInto(const std::string& file, const std::string& node, const std::map<std::string, std::string>& env,
                        const std::string& log) {
    return Process({"pw-cat", "--playback", "-P", "{ node.autoconnect = false node.name = " + node + " }", file}, env,
                   log);
}

}  // namespace qrvl::test
