// The stand-alone mode of a plugin view: with nothing published for 1.5 s
// the view runs without the program, compares the DAW (A) with one
// reference that it plays and pauses itself, and keeps trying to start the
// program in the background.

#include <glib.h>

#include <cstdlib>
#include <mutex>

#include "platform/WorkQueue.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"
#include "ui/QRVLPremView.h"

namespace qrvl {

// A read of the reference, handed from the script queue to the main thread.
struct QRVLPremView::LocalRead {
    std::mutex m;
    bool ready = false;
    bool ok = false;
    bool playing = false;
    double pos = -1, dur = 0;
    std::string bundle;
};

std::string QRVLPremView::settingsPath() const {
    if (!settingsPath_.empty()) return settingsPath_;
    // Looked up each time (not GLib's cached folders): the program that
    // writes the file uses the same rule.
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] ? home : g_get_home_dir()) + "/.config";
    }
    return base + "/audio.qrvl.premium.app/settings.ini";
}

std::string QRVLPremView::localRef() const {
    std::string out;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, settingsPath().c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* v = g_key_file_get_string(file, "settings", "BApp", nullptr)) {
            out = v;
            g_free(v);
        }
    }
    g_key_file_free(file);
    return out.empty() ? std::string(kSpotify) : out;
}

void QRVLPremView::queueScript(std::function<void()> task) {
    if (!scriptQ_) scriptQ_ = std::make_unique<WorkQueue>("qrvl.script");
    scriptQ_->async(std::move(task));
}

void QRVLPremView::waitScripts() {
    if (scriptQ_) scriptQ_->drain();
    takeLocalRead();
}

void QRVLPremView::takeLocalRead() {
    if (!localRead_) return;
    LocalRead r;
    {
        std::lock_guard<std::mutex> g(localRead_->m);
        if (!localRead_->ready) return;
        localRead_->ready = false;
        r.ok = localRead_->ok;
        r.playing = localRead_->playing;
        r.pos = localRead_->pos;
        r.dur = localRead_->dur;
        r.bundle = localRead_->bundle;
    }
    RefClient& c = *_c;
    _lBusy = false;
    _lAt = now();
    _lPos = r.ok ? r.pos : -1;
    c.refPos.store(_lPos);
    c.slotPos[0].store(_lPos);
    c.refLen.store(r.ok ? r.dur : 0);
    c.slotLen[0].store(r.ok ? r.dur : 0);
    c.refPlaying.store(r.ok && r.playing);
    c.set(&RefClient::refDisplay, RefAppName(r.bundle));
}

void QRVLPremView::localTick() {
    takeLocalRead();
    RefClient& c = *_c;
    if (c.linkUp.load() >= 0) {
        // The program's own window: never on its own.
        if (c.standalone.load()) c.standalone.store(false);
        return;
    }
    const bool stale = steady() - c.publishedAt.load() >= 1.5;
    if (stale != c.standalone.load()) {
        c.standalone.store(stale);
        if (!stale) return;
        c.lit.store(0);
        c.set(&RefClient::refDisplay, RefAppName(localRef()));
    } else if (!stale) {
        return;
    }

    const double t = now();
    if (inWindow_ && t - _openTried > 8) {
        _openTried = t;
        openApp(true);
    }
    if (_lPos >= 0 && c.refPlaying.load()) {
        const double pos = _lPos + (t - _lAt);
        c.refPos.store(pos);
        c.slotPos[0].store(pos);
    }
    if (!_lBusy && t - _lAt >= 0.25) {
        _lBusy = true;
        if (!localRead_) localRead_ = std::make_shared<LocalRead>();
        std::shared_ptr<LocalRead> box = localRead_;
        const std::string bundle = localRef();
        queueScript([box, bundle] {
            // Only the scripted players are read here; a now-playing
            // application is shown by name and nothing more.
            RefState s;
            if (RefIsScripted(bundle)) s = RefRead(bundle);
            std::lock_guard<std::mutex> g(box->m);
            box->ready = true;
            box->ok = s.ok;
            box->playing = s.playing;
            box->pos = s.pos;
            box->dur = s.dur;
            box->bundle = bundle;
        });
    }
}

void QRVLPremView::localPick(int side) {
    RefClient& c = *_c;
    if (side == 2 || side == c.lit.load()) return;
    c.lit.store(side);
    const std::string bundle = localRef();
    // B plays the reference (Spotify and Music even when not running, which
    // starts them); A pauses it.
    if (RefIsScripted(bundle)) queueScript([bundle, side] { RefSetPlaying(bundle, side == 1); });
}

void QRVLPremView::localSeek(double t) {
    RefClient& c = *_c;
    _lPos = t;
    _lAt = now();
    c.refPos.store(t);
    c.slotPos[0].store(t);
    const std::string bundle = localRef();
    if (RefIsScripted(bundle)) queueScript([bundle, t] { RefSeek(bundle, t); });
}

void QRVLPremView::localPlayPause() {
    const std::string bundle = localRef();
    if (!RefIsScripted(bundle)) return;
    queueScript([bundle] {
        if (!Running(bundle)) return;
        if (bundle == kQuickTime)
            Tell(bundle,
                 "if (count documents) > 0 then\nif playing of document 1 then\npause document 1\nelse\nplay "
                 "document 1\nend if\nend if");
        else
            Tell(bundle, "playpause");
    });
}

}  // namespace qrvl
