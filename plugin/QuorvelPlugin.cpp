#include "plugin/QuorvelPlugin.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "link/AnaCopy.h"
#include "platform/Log.h"
#include "platform/linux/DesktopActions.h"
#include "qrvl/BuildInfo.h"

namespace qrvl {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long the link thread sleeps at most between two looks at the link: a
// third of a status period.
constexpr int kPollMs = 10;
// A G factor beyond +12 dB is no match gain the program means; the DAW's
// level is never raised past it.
constexpr double kMaxGain = 3.981;
// The program counts as not running this long after it last answered, before
// the plugin starts it (the view's stand-alone mode waits as long).
constexpr double kNotRunning = 1.5;

std::string executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0 ? path : std::string(); }

// The program beside this plugin: in the build tree the bundle sits in
// build/plugin/, the program in build/app/; installed, the bundle is in the
// prefix's lib/lv2 (or lib/<arch>/lv2) and the program in its bin, whatever
// prefix a package chose; else where this build would install it.
std::string programNearBundle() {
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&programNearBundle), &info) && info.dli_fname) {
        std::string so = info.dli_fname;
        const std::size_t slash = so.find_last_of('/');
        if (slash != std::string::npos) {
            const std::string bundle = so.substr(0, slash);
            for (const char* up : {"/../../app/", "/../../../bin/", "/../../../../bin/"}) {
                const std::string found = executable(bundle + up + DesktopActions::kExecutable);
                if (!found.empty()) return found;
            }
        }
    }
    return executable(std::string(QRVL_BINDIR) + "/" + DesktopActions::kExecutable);
}

}  // namespace

// Side A as the plugin hears it: the DSP's transport and meters.
class QuorvelPlugin::Daw final : public DawSide {
public:
    explicit Daw(PluginDsp& dsp) : dsp_(dsp) {}
    double pos(double) const override { return dsp_.pos(); }
    bool playing() const override { return dsp_.playing(); }
    Levels levels(double) const override { return dsp_.levels(); }
    RefClient::AnaValues analysis(double) override {
        RefClient::AnaValues a;
        RefCopyAnalysis(dsp_.an.out, a);
        return a;
    }
    void command(const std::string& text) override {
        if (text == "areset") dsp_.resetAnalysis();
    }

private:
    PluginDsp& dsp_;
};

// The desktop actions, with the background start shared by the link thread
// and the view's stand-alone mode: one start in 8 s, whoever asks.
class QuorvelPlugin::Actions final : public ViewActions {
public:
    explicit Actions(const std::string& program) : desktop_(program) {}
    bool openSoundSettings(std::string& why) override { return desktop_.openSoundSettings(why); }
    bool launchApp(bool background, std::string& why) override {
        if (background) {
            std::lock_guard<std::mutex> g(mutex_);
            const double t = steadySeconds();
            if (launched_ && t - launchedAt_ < kLaunchEvery - 0.5) return lastOk_;
            launched_ = true;
            launchedAt_ = t;
            lastOk_ = desktop_.launchApp(true, why);
            return lastOk_;
        }
        return desktop_.launchApp(false, why);
    }
    std::vector<Copy> runningCopies() override { return desktop_.runningCopies(); }
    int quitOldCopies() override { return desktop_.quitOldCopies(); }

private:
    DesktopActions desktop_;
    std::mutex mutex_;
    bool launched_ = false, lastOk_ = false;
    double launchedAt_ = 0;
};

QuorvelPlugin::QuorvelPlugin(double rate, Options options)
    : o_(std::move(options)), rc_(std::make_shared<RefClient>()), dsp_(rate) {
    if (o_.program.empty()) o_.program = programNearBundle();
    daw_ = std::make_shared<Daw>(dsp_);
    actions_ = std::make_shared<Actions>(o_.program);
    PluginLink::Options lo;
    lo.port = o_.port;
    link_ = std::make_unique<PluginLink>(rc_, lo, daw_);
    link_->onNote = [](const std::string& text) { RefMuteLog("plugin: " + text); };
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    lastHeard_ = steadySeconds();
    thread_ = std::thread([this] { loop(); });
}

QuorvelPlugin::~QuorvelPlugin() {
    stop_.store(true);
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

std::shared_ptr<ViewActions> QuorvelPlugin::actions() { return actions_; }

void QuorvelPlugin::requestsPending() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    // Non-blocking: a counter already full wakes the thread just the same.
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void QuorvelPlugin::publishTarget(double now) {
    const bool answering = link_->connected() && now - rc_->publishedAt.load() < kStale;
    answering_.store(answering);
    connected_.store(link_->connected());
    if (answering) lastHeard_ = now;
    float target = 1.0f;  // the link is down or stale: the DAW at unity
    if (answering) {
        int on = link_->reader().dawOn();
        // A program that sends no P line: its lit side, right outside a
        // blind test.
        if (on < 0) on = rc_->lit.load() == 0 ? 1 : 0;
        const double g = link_->reader().aGain();
        target = on ? static_cast<float>(std::clamp(std::isfinite(g) ? g : 1.0, 0.0, kMaxGain)) : 0.0f;
    }
    dsp_.setTarget(target);
}

void QuorvelPlugin::maybeLaunch(double now) {
    if (!o_.launch || !active_.load() || link_->connected() || now - lastHeard_ < kNotRunning) return;
    std::string why = "Nothing here can start Tessaway Quorvel: install the tessaway-quorvel program.";
    const bool ok = actions_->launchApp(true, why);
    // One log line when starting begins to fail, not one per try.
    if (!ok && !launchFailLogged_) RefMuteLog("plugin: " + why);
    launchFailLogged_ = !ok;
}

void QuorvelPlugin::loop() {
    while (!stop_.load()) {
        const double now = steadySeconds();
        link_->readAvailable(now);
        link_->tick(now);
        publishTarget(now);
        maybeLaunch(now);
        dsp_.heartbeat();

        pollfd fds[2];
        nfds_t n = 0;
        if (wake_ >= 0) fds[n++] = {wake_, POLLIN, 0};
        if (link_->fd() >= 0) fds[n++] = {link_->fd(), static_cast<short>(link_->connected() ? POLLIN : POLLOUT), 0};
        ::poll(fds, n, kPollMs);
        if (wake_ >= 0) {
            std::uint64_t v = 0;
            if (::read(wake_, &v, sizeof v) > 0 && !stop_.load()) link_->sendRequests(steadySeconds());
        }
    }
}

}  // namespace qrvl
