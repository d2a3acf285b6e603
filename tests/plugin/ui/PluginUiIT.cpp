// The plugin's LV2 UI as a host loads it: the test is the host. It opens the
// UI's shared object from the bundle, gives it a parent window on an X
// display of the test's own, the instance (a test double with a record the
// test fills) and a resize feature, and drives it through idle or port
// events. Pointer input is real X input (xdotool through XTEST).

#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestInstance.h"
#include "UiPixels.h"
#include "platform/Clock.h"
#include "support/Desktop.h"
#include "support/Program.h"
#include "support/TestPlayer.h"

// Xlib last: its macros (None, Bool, Status) would reach everything above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qrvl::test {
namespace {

int gHostErrors = 0;
int countError(Display*, XErrorEvent*) {
    ++gHostErrors;
    return 0;
}

std::string uiLibrary() { return binaryDir() + "/plugin/tessaway-quorvel.lv2/tessaway-quorvel-ui.so"; }

// The test's side of the LV2 UI interface.
class UiHost {
public:
    UiHost() {
        dpy_ = XOpenDisplay(display_.name().c_str());
        if (!dpy_) return;
        XSetErrorHandler(countError);
        gHostErrors = 0;
        parent_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1200, 900, 0, 0, 0);
        XMapWindow(dpy_, parent_);
        XSync(dpy_, False);
        // The UI opens the display named by $DISPLAY, as it would in a host.
        setenv("DISPLAY", display_.name().c_str(), 1);
        setenv("HOME", home_.dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_.dir / ".config").c_str(), 1);
        lib_ = dlopen(uiLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(lib_, "lv2ui_descriptor"));
        desc_ = entry ? entry(0) : nullptr;
        if (desc_ && desc_->extension_data) {
            idle_ = static_cast<const LV2UI_Idle_Interface*>(desc_->extension_data(LV2_UI__idleInterface));
            uiResize_ = static_cast<const LV2UI_Resize*>(desc_->extension_data(LV2_UI__resize));
        }
        // The record as the link fills it inside a DAW: the plugin's view,
        // the program answering, two references.
        testui::findState("daw")->fill(*inst.rc);
        inst.rc->linkUp = -1;
        inst.rc->publishedAt = systemClock().steady();
        resize_.handle = this;
        resize_.ui_resize = [](LV2UI_Feature_Handle h, int w, int ht) {
            static_cast<UiHost*>(h)->resizes.emplace_back(w, ht);
            return 0;
        };
    }
    ~UiHost() {
        cleanup();
        if (lib_) dlclose(lib_);
        if (dpy_) {
            XSetErrorHandler(nullptr);
            XCloseDisplay(dpy_);
        }
    }
    std::string problem() const {
        if (!display_.ok()) return "no Xvfb of the test's own";
        if (!dpy_) return "cannot open " + display_.name();
        if (!lib_) return std::string("cannot load the UI: ") + dlerror();
        if (!desc_) return "no lv2ui_descriptor(0)";
        return {};
    }

    struct Features {
        bool parent = true, instance = true, resize = true;
        unsigned long parentId = 0;  // 0: the test's window
        float scale = 0;             // ui:scaleFactor, 0: none given
    };
    bool instantiate(Features f) {
        const void* parentData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(f.parentId ? f.parentId : parent_));
        LV2_Feature parent {LV2_UI__parent, const_cast<void*>(parentData)};
        LV2_Feature instance {LV2_INSTANCE_ACCESS_URI, static_cast<PluginInstance*>(&inst)};
        LV2_Feature resize {LV2_UI__resize, &resize_};
        LV2_Feature idle {LV2_UI__idleInterface, nullptr};
        LV2_URID_Map map {&urids_, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                              auto& m = *static_cast<std::map<std::string, LV2_URID>*>(h);
                              return m.emplace(uri, static_cast<LV2_URID>(m.size() + 1)).first->second;
                          }};
        LV2_Feature mapFeature {LV2_URID__map, &map};
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_UI__scaleFactor), sizeof(float),
             map.map(map.handle, LV2_ATOM__Float), &f.scale},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        LV2_Feature optionsFeature {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
        std::vector<const LV2_Feature*> list;
        if (f.scale > 0) {
            list.push_back(&mapFeature);
            list.push_back(&optionsFeature);
        }
        if (f.parent) list.push_back(&parent);
        if (f.instance) list.push_back(&instance);
        if (f.resize) list.push_back(&resize);
        list.push_back(&idle);
        list.push_back(nullptr);
        LV2UI_Widget widget = nullptr;
        handle_ = desc_->instantiate(desc_, "https://tessaway.audio/lv2/quorvel", "", nullptr, nullptr, &widget,
                                     list.data());
        child_ = static_cast<Window>(reinterpret_cast<std::uintptr_t>(widget));
        return handle_ != nullptr;
    }
    void cleanup() {
        if (handle_) desc_->cleanup(handle_);
        handle_ = nullptr;
    }

    // Runs the host's UI loop for a while: idle at 30 Hz (or port events
    // only), the link keeping the record fresh.
    int pump(double seconds, bool portEventsOnly = false) {
        int closed = 0;
        const double until = monotonicSeconds() + seconds;
        do {
            if (linkAlive) inst.rc->publishedAt = systemClock().steady();
            if (portEventsOnly) {
                const float v = 0;
                desc_->port_event(handle_, 0, sizeof v, 0, &v);
            } else {
                closed = idle_->idle(handle_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        } while (monotonicSeconds() < until && !closed);
        return closed;
    }

    // xdotool on this display, pointer positions relative to the UI window.
    void xdo(const std::string& args) {
        const std::string cmd = "DISPLAY=" + display_.name() + " xdotool " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::string at(int x, int y) const {
        return "mousemove --window " + std::to_string(child_) + " " + std::to_string(x) + " " + std::to_string(y);
    }

    std::pair<int, int> childSize() {
        XWindowAttributes a {};
        if (!XGetWindowAttributes(dpy_, child_, &a)) return {0, 0};
        return {a.width, a.height};
    }
    Window childParent() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, child_, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        return parent;
    }
    Image grab() {
        auto [w, h] = childSize();
        XImage* img = w > 0 ? XGetImage(dpy_, child_, 0, 0, w, h, AllPlanes, ZPixmap) : nullptr;
        if (!img) return Image(nullptr, cairo_surface_destroy);
        Image shot = makeImage(w, h);
        unsigned char* data = cairo_image_surface_get_data(shot.get());
        const int stride = cairo_image_surface_get_stride(shot.get());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(data + y * stride)[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffff;
        cairo_surface_mark_dirty(shot.get());
        XDestroyImage(img);
        return shot;
    }
    void destroyParent() {
        XDestroyWindow(dpy_, parent_);
        XSync(dpy_, False);
    }
    int hostErrors() {
        XSync(dpy_, False);
        return gHostErrors;
    }
    const LV2UI_Resize* uiResize() const { return uiResize_; }
    LV2UI_Handle handle() const { return handle_; }
    Window child() const { return child_; }
    Window parent() const { return parent_; }
    const LV2UI_Descriptor* descriptor() const { return desc_; }

    TestInstance inst;
    std::vector<std::pair<int, int>> resizes;
    // The link keeps the record fresh; false: the program is gone.
    bool linkAlive = true;
    const std::filesystem::path& home() const { return home_.dir; }

private:
    PrivateDisplay display_;
    TempHome home_;
    Display* dpy_ = nullptr;
    Window parent_ = 0;
    void* lib_ = nullptr;
    const LV2UI_Descriptor* desc_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    const LV2UI_Resize* uiResize_ = nullptr;
    LV2UI_Resize resize_ {};
    std::map<std::string, LV2_URID> urids_;
    LV2UI_Handle handle_ = nullptr;
    Window child_ = 0;
};

// The test program's own name is the host's name the UI shows for side A.
constexpr const char* kHostName = "plugin_ui_it";

class PluginUiIT : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "integration tests run inside the test desktop: scripts/testdesk ctest ...";
        host = std::make_unique<UiHost>();
        ASSERT_EQ(host->problem(), "");
    }
    void TearDown() override {
        if (host && host->problem().empty()) {
            EXPECT_EQ(host->hostErrors(), 0) << "X errors reached the host's handler";
        }
    }
    std::unique_ptr<UiHost> host;
};

TEST_F(PluginUiIT, DescribesOneX11UiWithIdleAndResize) {
    const LV2UI_Descriptor* d = host->descriptor();
    EXPECT_STREQ(d->URI, "https://tessaway.audio/lv2/quorvel#ui");
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
        dlsym(dlopen(uiLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD), "lv2ui_descriptor"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry(1), nullptr);
    EXPECT_TRUE(d->extension_data(LV2_UI__idleInterface));
    EXPECT_TRUE(d->extension_data(LV2_UI__resize));
    EXPECT_EQ(d->extension_data("http://example.org/none"), nullptr);
    // Nothing of the view's libraries or of a toolkit leaks into the host.
    const std::string exported = shellOutput("nm -D --defined-only '" + uiLibrary() + "' | awk '{print $3}'");
    EXPECT_EQ(exported, "lv2ui_descriptor\n");
    const std::string needed = shellOutput("objdump -p '" + uiLibrary() + "' | grep NEEDED");
    EXPECT_EQ(needed.find("gtk"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("gdk"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("Qt"), std::string::npos) << needed;
}

// A host without what the UI needs gets no UI and keeps running.
TEST_F(PluginUiIT, RefusesHostsWithoutParentOrInstance) {
    struct Case {
        const char* what;
        UiHost::Features f;
    };
    const Case cases[] = {
        {"no parent", {false, true, true, 0}},
        {"no instance access", {true, false, true, 0}},
        {"a parent that does not exist", {true, true, true, 0x3fffff0}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(host->instantiate(c.f)) << c.what;
        host->cleanup();
    }
    // Still usable after the refusals: a complete host gets its UI.
    EXPECT_TRUE(host->instantiate({}));
}

// The window shows the view as the plugin view draws it, and a click on
// tile B presses B in the record and tells the instance; the same with a
// host that only sends port events.
TEST_F(PluginUiIT, ShowsTheViewAndAClickOnATileSwitchesTheSide) {
    for (const bool portEventsOnly : {false, true}) {
        SCOPED_TRACE(portEventsOnly ? "port events only" : "idle interface");
        host->inst.rc->lit = 0;
        ASSERT_TRUE(host->instantiate({}));
        EXPECT_EQ(host->childParent(), host->parent());
        host->pump(0.6, portEventsOnly);
        EXPECT_EQ(host->childSize(), std::make_pair(620, 456));
        ASSERT_FALSE(host->resizes.empty());
        EXPECT_EQ(host->resizes.front(), std::make_pair(620, 456));

        Reference ref(host->inst.rc, 620, 456, kHostName);
        Image shot = host->grab();
        ASSERT_EQ(widthOf(shot.get()), 620);
        EXPECT_LE(differing(shot.get(), ref.img.get()), kSamePixels);
        // Kept for a look: what a user sees inside the DAW.
        if (!portEventsOnly)
            cairo_surface_write_to_png(shot.get(), (binaryDir() + "/tests/plugin/ui/plugin-ui.png").c_str());

        const int seq = host->inst.rc->pressSeq.load();
        const int pending = host->inst.pending.load();
        auto [x, y] = Reference::centre(ref.view.view().tileRect(1));
        host->xdo(host->at(x, y) + " click 1");
        host->pump(0.3, portEventsOnly);
        EXPECT_EQ(host->inst.rc->pressSeq.load(), seq + 1);
        EXPECT_EQ(host->inst.rc->pressSide.load(), 1);
        EXPECT_EQ(host->inst.rc->lit.load(), 1);
        EXPECT_GT(host->inst.pending.load(), pending);
        // B's green now lights the tile the click went to.
        Reference lit(host->inst.rc, 620, 456, kHostName);
        EXPECT_LE(differing(host->grab().get(), lit.img.get()), kSamePixels);
        host->cleanup();
        host->resizes.clear();
    }
}

// The view draws its own menus, so they work inside any host: a click on B's
// source box asks the program for the menu, the menu the program publishes
// is drawn under the box, and a click on an entry picks it.
TEST_F(PluginUiIT, SourceMenusOpenDrawAndPick) {
    RefClient& rc = *host->inst.rc;
    rc.noPlugin = false;
    ASSERT_TRUE(host->instantiate({}));
    host->pump(0.3);
    rc.takeCommands();
    {
        Reference layout(host->inst.rc, 620, 456, kHostName);
        ASSERT_FALSE(layout.view.view().pickRect(1).empty());
        auto [x, y] = Reference::centre(layout.view.view().pickRect(1), false);
        host->xdo(host->at(x, y) + " click 1");
    }
    host->pump(0.3);
    EXPECT_EQ(rc.takeCommands(), std::vector<std::string> {"menu 1"});

    // The program's answer: B's menu with the current source marked.
    rc.setMenu(1, 0, {"Spotify", "Music", "Loud Ref.wav"});
    host->pump(0.3);
    Reference menu(host->inst.rc, 620, 456, kHostName, [](QRVLPremView& v) { v.openSourceMenu(1); });
    rc.takeCommands();  // the reference's own "menu 1"
    EXPECT_LE(differing(host->grab().get(), menu.img.get()), kSamePixels);
    const ui::Rect m = menu.view.view().menuRect();
    ASSERT_FALSE(m.empty());
    host->xdo(host->at(static_cast<int>(m.x + 100), static_cast<int>(m.y + 5 + 24 * 2 + 12 + 12)) + " click 1");
    host->pump(0.3);
    EXPECT_EQ(rc.takeCommands(), std::vector<std::string> {"pick 1 2"});
    EXPECT_EQ(rc.menu().slot, -1);

    // Escape closes a menu (as the key GTK hosts forward to us) and picks
    // nothing.
    rc.setMenu(1, 0, {"Spotify", "Music", "Loud Ref.wav"});
    host->pump(0.2);
    host->xdo("key --window " + std::to_string(host->child()) + " Escape");
    host->pump(0.3);
    EXPECT_EQ(rc.menu().slot, -1);
    EXPECT_TRUE(rc.takeCommands().empty());
}

// The grip resizes the UI through the host, from whatever size the host
// gave it; the analyzer keeps the width and asks for the new height.
TEST_F(PluginUiIT, GripAndAnalyzerResizeThroughTheHost) {
    ASSERT_TRUE(host->instantiate({}));
    host->pump(0.4);
    ASSERT_EQ(host->childSize(), std::make_pair(620, 456));

    auto drag = [&](int fromX, int fromY, int dx, int dy) {
        host->xdo(host->at(fromX, fromY) + " mousedown 1");
        host->pump(0.1);
        for (int step = 1; step <= 4; ++step) {
            host->xdo(host->at(fromX + dx * step / 4, fromY + dy * step / 4));
            host->pump(0.1);
        }
        host->xdo("mouseup 1");
        host->pump(0.3);
    };
    // 124 pixels right of the corner: scale 1.2.
    drag(614, 450, 124, 0);
    ASSERT_FALSE(host->resizes.empty());
    EXPECT_EQ(host->resizes.back(), std::make_pair(744, 547));
    EXPECT_EQ(host->childSize(), std::make_pair(744, 547));
    // The view fills the new size: the reference drawn at it matches.
    {
        Reference ref(host->inst.rc, 744, 547, kHostName);
        EXPECT_LE(differing(host->grab().get(), ref.img.get()), kSamePixels);
    }

    // The host resizes the UI (its window was resized by the user); the
    // next grip drag starts from there.
    ASSERT_TRUE(host->uiResize());
    EXPECT_EQ(host->uiResize()->ui_resize(host->handle(), 930, 684), 0);
    host->pump(0.3);
    EXPECT_EQ(host->childSize(), std::make_pair(930, 684));
    drag(924, 678, 62, 10);
    EXPECT_EQ(host->resizes.back(), std::make_pair(992, 730));
    EXPECT_EQ(host->childSize(), std::make_pair(992, 730));
    // Dragged far up and left: the smallest scale, 0.6.
    drag(986, 724, -900, -700);
    EXPECT_EQ(host->resizes.back(), std::make_pair(372, 274));

    // Back at 620 wide, the analyzer opens: same width, the taller design.
    EXPECT_EQ(host->uiResize()->ui_resize(host->handle(), 620, 456), 0);
    host->pump(0.3);
    Reference ref(host->inst.rc, 620, 456, kHostName);
    auto [x, y] = Reference::centre(ref.view.view().anaBar());
    host->xdo(host->at(x, y) + " click 1");
    host->pump(0.4);
    EXPECT_EQ(host->resizes.back(), std::make_pair(620, 718));
    EXPECT_EQ(host->childSize(), std::make_pair(620, 718));
}

// A host with a display scale gets the view at that scale from the start.
TEST_F(PluginUiIT, OpensAtTheHostsDisplayScale) {
    UiHost::Features f;
    f.scale = 1.5f;
    ASSERT_TRUE(host->instantiate(f));
    host->pump(0.3);
    EXPECT_EQ(host->childSize(), std::make_pair(930, 684));
    ASSERT_FALSE(host->resizes.empty());
    EXPECT_EQ(host->resizes.front(), std::make_pair(930, 684));
    Reference ref(host->inst.rc, 930, 684, kHostName);
    EXPECT_LE(differing(host->grab().get(), ref.img.get()), kSamePixels);
}

// Without the program the view runs on its own, as in the plugin view: it
// asks the instance to start the program in the background, and a click on
// B plays the reference (the tests' MPRIS player as Spotify) itself.
TEST_F(PluginUiIT, WithoutTheProgramAClickOnBPlaysTheReferenceItself) {
    PrivateBus bus(host->home().string());
    ASSERT_TRUE(bus.ok());
    TestPlayer player(QRVL_TEST_PLAYER, "spotify",
                      {"--entry", "spotify", "--identity", "Spotify", "--spotify"},
                      (host->home() / "player.log").string());
    ASSERT_TRUE(player.ready()) << player.output();
    host->linkAlive = false;
    host->inst.rc->publishedAt = systemClock().steady() - 5;
    ASSERT_TRUE(host->instantiate({}));
    host->pump(1.0);
    EXPECT_TRUE(host->inst.rc->standalone.load());
    EXPECT_EQ(host->inst.rc->lit.load(), 0);
    EXPECT_GE(host->inst.acts->launches.load(), 1);
    // The reference's length comes from its player: the view reads it.
    ASSERT_TRUE(waitUntil(5, [&] {
        host->pump(0.1);
        return host->inst.rc->slotLen[0].load() > 0;
    })) << player.output();

    auto layout = std::make_shared<RefClient>();
    Reference ref(layout, 620, 456, kHostName);
    auto [x, y] = Reference::centre(ref.view.view().tileRect(1));
    host->xdo(host->at(x, y) + " click 1");
    EXPECT_TRUE(waitUntil(5, [&] {
        host->pump(0.1);
        return player.output().find("call Play") != std::string::npos;
    })) << player.output();
    EXPECT_EQ(host->inst.rc->lit.load(), 1);
    EXPECT_TRUE(waitUntil(3, [&] { return playerctl("spotify", "status") == "Playing"; }));
    host->cleanup();
}

// Hosts open and close a plugin's window many times in a session: each UI
// takes its display connection, window and threads with it.
TEST_F(PluginUiIT, OpeningAndClosingLeavesNothingBehind) {
    auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    };
    // The first UI may leave what lives for the process (GIO's D-Bus worker).
    ASSERT_TRUE(host->instantiate({}));
    host->pump(0.2);
    host->cleanup();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto files = openFiles();
    const auto tasks = threads();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(host->instantiate({}));
        host->pump(0.05);
        host->cleanup();
    }
    // GIO closes a bus connection's socket on its worker thread, a moment
    // after the last reference went, and GLib's thread pool lets its idle
    // threads go when it likes: what counts is that twenty more UIs left
    // nothing more than the first one did.
    EXPECT_TRUE(waitUntil(3, [&] { return openFiles() <= files; }))
        << openFiles() << " open files, " << files << " before\n"
        << shellOutput("ls -l /proc/" + std::to_string(getpid()) + "/fd");
    EXPECT_TRUE(waitUntil(3, [&] { return threads() <= tasks; })) << threads() << " threads, " << tasks << " before";
}

// The host destroys its window before it cleans the UI up (as hosts do when
// a plugin window closes): idle says the UI is closed, nothing fails.
TEST_F(PluginUiIT, SurvivesItsParentGoingFirst) {
    ASSERT_TRUE(host->instantiate({}));
    host->pump(0.2);
    host->destroyParent();
    EXPECT_EQ(host->pump(1.0), 1);
    host->cleanup();
}

}  // namespace
}  // namespace qrvl::test
