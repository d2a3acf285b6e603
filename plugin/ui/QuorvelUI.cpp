// The plugin's UI for LV2 hosts: the view in an X11 window inside the host's
// window (ui:parent), filled from the record that the plugin instance's link
// keeps (instance-access). The host's idle callback drives it; a host that
// only sends port events drives it through those. The grip asks the host for
// a new size through ui:resize, and a host that resizes us is followed.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "plugin/PluginInstance.h"
#include "plugin/ui/X11ViewWindow.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "ui/HostedPremView.h"
#include "ui/QRVLPremView.h"

namespace qrvl {
namespace {

constexpr const char* kUiUri = "https://tessaway.audio/lv2/quorvel#ui";

// The name side A's tile shows: the DAW the user knows, from the executable
// that loaded us (Ardour ships as "ardour8", Carla's bridges as
// "carla-bridge-…").
std::string hostAppName() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    std::string exe = path;
    exe = exe.substr(exe.rfind('/') + 1);
    std::string lower = exe;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    static const struct {
        const char* prefix;
        const char* name;
    } known[] = {
        {"ardour", "Ardour"},   {"mixbus", "Mixbus"}, {"reaper", "REAPER"},     {"qtractor", "Qtractor"},
        {"carla", "Carla"},     {"zrythm", "Zrythm"}, {"jalv", "Jalv"},         {"lmms", "LMMS"},
        {"muse", "MusE"},       {"rosegarden", "Rosegarden"}, {"waveform", "Waveform"},
        {"renoise", "Renoise"}, {"bitwig", "Bitwig Studio"},
    };
    for (const auto& k : known)
        if (lower.rfind(k.prefix, 0) == 0) return k.name;
    return exe;
}

// Without the program the view plays and reads its reference itself, with
// the player scripts (MPRIS on the session bus), as the plugin view does.
// The services belong to this library's own copy of the reference layer;
// every open UI shares them, and they go with the last one.
class StandaloneServices {
public:
    static void acquire() {
        StandaloneServices& s = instance();
        if (s.users_++ > 0) return;
        s.apps_ = std::make_unique<LinuxApps>();
        s.bridge_ = std::make_unique<MprisBridge>();
        QRVLServices().apps = s.apps_.get();
        QRVLServices().scripts = s.bridge_.get();
    }
    // After the view's script queue has finished.
    static void release() {
        StandaloneServices& s = instance();
        if (s.users_ == 0 || --s.users_ > 0) return;
        QRVLServices().apps = nullptr;
        QRVLServices().scripts = nullptr;
        s.bridge_.reset();
        s.apps_.reset();
    }

private:
    static StandaloneServices& instance() {
        static StandaloneServices s;
        return s;
    }
    int users_ = 0;
    std::unique_ptr<LinuxApps> apps_;
    std::unique_ptr<MprisBridge> bridge_;
};

// One UI instance: the view on the instance's record, in its window.
struct Ui {
    PluginInstance* instance = nullptr;
    std::shared_ptr<HostedPremView> view;
    std::unique_ptr<X11ViewWindow> window;
    LV2UI_Resize hostResize {};
    bool hasResize = false;

    // The host's UI thread: events, the view's tick, the frame.
    int idle() { return window && window->pump() ? 0 : 1; }
};

const void* findFeature(const LV2_Feature* const* features, const char* uri) {
    for (auto f = features; f && *f; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// The host's display scale (ui:scaleFactor), 1 when it gives none.
double hostScale(const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(findFeature(features, LV2_OPTIONS__options));
    if (!map || !options) return 1;
    const LV2_URID key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = options; o->key; ++o) {
        if (o->key == key && o->type == floatType && o->size == sizeof(float) && o->value) {
            const float s = *static_cast<const float*>(o->value);
            if (std::isfinite(s) && s > 0) return s;
        }
    }
    return 1;
}

LV2UI_Handle make(LV2UI_Widget* widget, const LV2_Feature* const* features) {
    // The parent is a window id: any value but 0.
    if (!widget || !findFeature(features, LV2_UI__parent)) {
        RefMuteLog("plugin ui: the host gives no parent window (ui:parent); the UI cannot be shown");
        return nullptr;
    }
    auto* instance = static_cast<PluginInstance*>(const_cast<void*>(findFeature(features, LV2_INSTANCE_ACCESS_URI)));
    if (!instance || !instance->record()) {
        RefMuteLog("plugin ui: the host gives no access to the plugin instance; the UI needs to run in the host's "
                   "process");
        return nullptr;
    }
    const auto parent =
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(findFeature(features, LV2_UI__parent)));

    StandaloneServices::acquire();
    struct Release {
        bool armed = true;
        ~Release() {
            if (armed) StandaloneServices::release();
        }
    } release;
    auto ui = std::make_unique<Ui>();
    ui->instance = instance;
    if (const auto* r = static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize)); r && r->ui_resize) {
        ui->hostResize = *r;
        ui->hasResize = true;
    }
    ui->view = std::make_shared<HostedPremView>(instance->record(), instance->actions());
    QRVLPremView& v = ui->view->view();
    v.setHostName(hostAppName());
    v.setUiScale(hostScale(features));

    X11ViewWindow::Callbacks cb;
    Ui* raw = ui.get();
    cb.resized = [raw](int w, int h) {
        if (raw->hasResize) raw->hostResize.ui_resize(raw->hostResize.handle, w, h);
    };
    cb.requests = [raw] { raw->instance->requestsPending(); };
    std::string why;
    ui->window = X11ViewWindow::create(parent, ui->view, std::move(cb), why);
    if (!ui->window) {
        RefMuteLog("plugin ui: " + why);
        return nullptr;
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(ui->window->window()));
    // Hosts size their container from the first report.
    if (ui->hasResize) ui->hostResize.ui_resize(ui->hostResize.handle, ui->window->width(), ui->window->height());
    release.armed = false;
    return ui.release();
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function, LV2UI_Controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    // Nothing may unwind into the host.
    try {
        return make(widget, features);
    } catch (...) {
        RefMuteLog("plugin ui: the UI could not be made (out of memory)");
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui) return;
    // The window goes before the view it shows.
    ui->window.reset();
    if (ui->view) ui->view->view().waitScripts();
    delete ui;
    StandaloneServices::release();
}

// Hosts that never call idle still send port events now and then.
void portEvent(LV2UI_Handle handle, uint32_t, uint32_t, uint32_t, const void*) {
    if (auto* ui = static_cast<Ui*>(handle)) ui->idle();
}

int idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    return ui ? ui->idle() : 1;
}

// The host resizes the UI (its own window was resized by the user).
int uiResize(LV2UI_Feature_Handle handle, int width, int height) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui || !ui->window || width < 1 || height < 1) return 1;
    ui->window->setSize(width, height);
    return 0;
}

const LV2UI_Idle_Interface kIdle {idle};
const LV2UI_Resize kResize {nullptr, uiResize};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &kResize;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor {kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace
}  // namespace qrvl

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &qrvl::kDescriptor : nullptr;
}
