// The mute plan: which player applications are captured and which of them
// are heard, a diagnosis of the reference on air, the fall-back to direct
// mode (play and pause instead of capture) for an application whose capture
// keeps failing, and the capture panel's reason code and diagnostic text.

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "app/AppDelegate.h"
#include "audio/FilePlayer.h"
#include "audio/RefMuter.h"
#include "link/RefClient.h"
#include "platform/Apps.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"

namespace qrvl {

namespace {

// A reference gets this much playing time before its capture is judged ...
constexpr double kJudgeAfter = 6.0;
// ... and its capture must fail this long before it plays directly.
constexpr double kDirectAfter = 3.0;

bool failing(int reason) { return (reason >= 1 && reason <= 5) || reason == 11; }

std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 · Intel(R) Xeon(R) ...",
// worked out once per run: the support texts quote it.
const std::string& systemLine() {
    static const std::string line = [] {
        std::string os = "Linux";
        std::ifstream rel("/etc/os-release");
        for (std::string l; std::getline(rel, l);)
            if (l.rfind("PRETTY_NAME=", 0) == 0) os = unquote(l.substr(12));
        struct utsname u {};
        if (::uname(&u) == 0) os += std::string(", ") + u.sysname + " " + u.release;
        std::string cpu;
        std::ifstream info("/proc/cpuinfo");
        for (std::string l; std::getline(info, l);)
            if (l.rfind("model name", 0) == 0) {
                std::size_t colon = l.find(':');
                if (colon != std::string::npos) cpu = l.substr(colon + 1);
                std::size_t first = cpu.find_first_not_of(" \t");
                cpu = first == std::string::npos ? "" : cpu.substr(first);
                break;
            }
        if (cpu.size() > 127) cpu.resize(127);
        return os + " · " + cpu;
    }();
    return line;
}

}  // namespace

void AppDelegate::watchSoundServer() {
    const bool up = _muter->serverUp();
    if (!up && !_soundDown) {
        _soundDown = true;
        _soundDownAt = now();
        RefMuteLog(_soundSeen ? "sound server lost: references are silent until it is back"
                              : "no sound server: references can't be heard until PipeWire runs");
    } else if (up && _soundDown) {
        _soundDown = false;
        RefMuteLog("sound server back: capture and file streams rebuilt");
    }
    if (up) {
        if (!_soundSeen) _soundSeen = true;
        reopenFileStreams();
    }
}

void AppDelegate::reopenFileStreams() {
    if (!p_.audio) return;
    for (int i = 0; i < 2; ++i) {
        auto* player = dynamic_cast<FilePlayer*>(_slots[i].file.get());
        if (!_slots[i].isFile() || !player || !player->needsOutput()) continue;
        std::string error;
        if (!player->openStream(*p_.audio, i == 0 ? "B" : "C", error))
            RefMuteLog("file " + player->path() + ": no stream yet: " + error);
    }
}

// A slot that chose an application while it ran once keeps the instance it
// had when a second one opens, so that the new one is not captured, muted
// and commanded with it.
void AppDelegate::pinInstances() {
    AppDirectory* apps = QRVLServices().apps;
    if (!apps) return;
    for (Slot& s : _slots) {
        if (s.kind == Slot::kFile || s.kind == Slot::kNone) continue;
        int pid = 0;
        const std::string bundle = AppOfInstance(s.bundle(), &pid);
        if (pid > 0) continue;
        std::vector<int> instances = apps->instancesOf(bundle);
        if (instances.empty()) continue;
        s.app = AppInstanceId(bundle, instances.front());
        RefMuteLog("source " + bundle + " now follows its first instance, " + s.app);
    }
}

void AppDelegate::applyMute() {
    if (!_muter) {
        _capBlocked = 0;
        return;
    }
    watchSoundServer();
    pinInstances();
    // The plan: an application used by two sides is heard when either is on air.
    std::map<std::string, bool> plan;
    auto add = [&](const std::string& bundle, bool on) {
        if (bundle.empty()) return;
        plan[bundle] = plan[bundle] || on;
    };
    for (int i = 0; i < 2; ++i)
        if (!_slots[i].isFile()) add(_slots[i].bundle(), _side == i + 1);
    if (aIsApp()) add(_a.bundle(), _side == 0);
    _muter->apply(plan);
    if (std::getenv("QRVL_TAPLOG")) {
        for (const auto& [bundle, on] : plan) {
            char line[512];
            std::snprintf(line, sizeof line, "TAPLOG %s on=%d %s", bundle.c_str(), on ? 1 : 0,
                          _muter->tapInfo(bundle).c_str());
            RefMuteLog(line);
        }
    }

    // Diagnose the reference on air.
    int reason = 0;
    Slot* on = _side == 1 || _side == 2 ? &_slots[_side - 1] : nullptr;
    std::string b = on && !on->isFile() ? on->bundle() : std::string();
    if (_soundDown) {
        // Nothing can be captured or played: say so, and judge no capture
        // (none of it would be the application's fault).
        _brokenSince = 0;
        _playingSince = 0;
        reason = RefClient::kNoSoundServer;
    } else if (!b.empty()) {
        if (_muter->bypassed.count(b)) {
            reason = -1;
        } else {
            int raw = Running(b) ? _muter->diag(b) : 8;
            if (std::getenv("QRVL_TESTBREAK") && raw == 0) raw = 2;
            double t = now();
            if (on->isPlaying()) {
                if (_playingSince == 0) _playingSince = t;
                if (t - _playingSince < kJudgeAfter) raw = 0;
            } else {
                _playingSince = 0;
                raw = 0;
            }
            int mapped = raw == 6 || raw == 7 ? 14 : raw == 8 ? 0 : raw;
            // Sound that plays but that no process of the application
            // accounts for: a sandbox hiding its process, not a pause.
            if (mapped == 14 && _muter->unmatchedSoundOf(b)) mapped = RefClient::kUnmatchedSound;
            if (RefIsDenied(b)) {
                _brokenSince = 0;
                reason = 6;
            } else {
                if (failing(mapped)) {
                    if (_brokenSince == 0) _brokenSince = t;
                } else {
                    _brokenSince = 0;
                }
                reason = mapped;
            }
            if (failing(reason) && _brokenSince != 0 && t - _brokenSince > kDirectAfter) {
                char line[512];
                std::snprintf(line, sizeof line, "capture of %s failed (reason %d): direct mode", b.c_str(), reason);
                RefMuteLog(line);
                _muter->bypass(b);
                _brokenSince = 0;
                flash(RefAppName(b) + " plays directly on this computer (Quorvel couldn't capture it): switching uses "
                                      "play/pause.",
                      10.0);
                reason = -1;
            }
        }
    }

    if (reason > 0 || _capBlocked > 0) {
        OutInfo out = _muter->outInfo();
        std::string name = "-", tap = "-";
        if (on && !on->bundle().empty()) {
            name = RefAppName(on->bundle());
            tap = _muter->tapInfo(on->bundle());
        }
        char text[1024];
        std::snprintf(text, sizeof text, "%s · output “%s” %.0f Hz %u ch (stereo %u/%u) · %s: %s",
                      systemLine().c_str(), out.name.c_str(), out.rate, out.channels, out.left + 1, out.right + 1,
                      name.c_str(), tap.c_str());
        _ui->set(&RefClient::diagText, text);
        if (reason != _capBlocked) {
            char line[1200];
            std::snprintf(line, sizeof line, "on air %d: reason %d · %s", _side, reason, text);
            RefMuteLog(line);
        }
    }
    _capBlocked = reason;
}

}  // namespace qrvl
