#pragma once

namespace qrvl {

class AppDirectory;
class NowPlaying;
class ScriptBridge;

// The platform services that the reference layer's free functions reach.
// The program installs the real ones at start; unit tests install doubles.
// Unset services behave as "nothing installed": no application is running,
// every script fails and there is no now-playing information.
struct Services {
    AppDirectory* apps = nullptr;
    ScriptBridge* scripts = nullptr;
    NowPlaying* nowPlaying = nullptr;
};

Services& QRVLServices();

}  // namespace qrvl
