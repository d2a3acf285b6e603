// The plugin's UI inside a real LV2 host: jalv's GTK 3 front end, which
// embeds X11 UIs through suil, under PipeWire's JACK interface. First with
// the tests' stand-in plugin (the UI's own behaviour in a GTK host), then,
// where the bundle holds the real plugin, against the real program: a click
// on a tile in the DAW's window switches the program's side.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "UiPixels.h"
#include "support/Desktop.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

constexpr const char* kUri = "https://tessaway.audio/lv2/quorvel";

// jalv running the plugin with one of its front ends (jalv.gtk3, jalv.qt5),
// on the display named in `env`.
class Jalv {
public:
    Jalv(std::map<std::string, std::string> env, const std::string& lv2Path, const std::string& out,
         const std::string& frontEnd = "jalv.gtk3") {
        env["LV2_PATH"] = lv2Path;
        display_ = env["DISPLAY"];
        proc_ = Process({"pw-jack", frontEnd, kUri}, env, out);
    }
    // The UI's window inside jalv's, once it is mapped.
    std::string findUi(double seconds) {
        std::string id;
        waitUntil(seconds, [&] {
            std::string out = shell("xdotool search --onlyvisible --classname tessaway-quorvel-ui 2>/dev/null");
            id = out.substr(0, out.find('\n'));
            return !id.empty();
        });
        return id;
    }
    std::pair<int, int> size(const std::string& id) {
        const std::string g = shell("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        auto value = [&](const std::string& key) {
            const std::size_t at = g.find(key + "=");
            return at == std::string::npos ? 0 : std::atoi(g.c_str() + at + key.size() + 1);
        };
        return {value("WIDTH"), value("HEIGHT")};
    }
    // jalv's own top-level window.
    std::string topLevel() {
        const std::string out = shell("xdotool search --onlyvisible --pid " + std::to_string(proc_.pid()) + " 2>/dev/null");
        return out.substr(0, out.find('\n'));
    }
    Image shot(const std::string& id, const std::string& path) {
        if (std::system(("DISPLAY=" + display_ + " import -window " + id + " png:" + path).c_str()) != 0)
            return Image(nullptr, cairo_surface_destroy);
        return loadPng(path);
    }
    void xdo(const std::string& args) {
        const std::string cmd = "DISPLAY=" + display_ + " xdotool " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static std::string at(const std::string& id, int x, int y) {
        return "mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y);
    }
    Process& process() { return proc_; }

private:
    std::string shell(const std::string& cmd) const { return shellOutput("DISPLAY=" + display_ + " " + cmd); }
    std::string display_;
    Process proc_;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The record the stand-in plugin keeps, as its UI shows it.
std::shared_ptr<RefClient> standInRecord() {
    auto rc = std::make_shared<RefClient>();
    rc->setSlotName(0, "Spotify");
    rc->setSlotName(1, "Music");
    rc->setSlotName(2, "Your DAW");
    rc->publishedAt = systemClock().steady();
    return rc;
}

// The stand-in plugin in jalv on a display of the test's own.
class JalvStandInIT : public ::testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        ASSERT_TRUE(display.ok());
        env = currentEnvironment();
        env["DISPLAY"] = display.name();
        env["HOME"] = home.dir.string();
        env["XDG_CONFIG_HOME"] = (home.dir / ".config").string();
        env["NO_AT_BRIDGE"] = "1";
        env["QT_QPA_PLATFORM"] = "xcb";
        env["QRVL_TESTPLUGIN_DUMP"] = dump;
    }
    // What jalv shows of the UI comes to be the view as drawn on the record.
    void looksLikeView(Jalv& jalv, const std::string& ui, const Reference& ref) {
        int differ = -1;
        EXPECT_TRUE(waitUntil(5, [&] {
            Image shot = jalv.shot(ui, (home.dir / "ui.png").string());
            differ = shot ? differing(shot.get(), ref.img.get()) : -1;
            return differ >= 0 && differ <= kSamePixels;
        })) << differ << " pixels differ from the view";
    }
    PrivateDisplay display;
    TempHome home;
    std::map<std::string, std::string> env;
    const std::string dump = (home.dir / "plugin.dump").string();
};

// A Qt host (jalv.qt5, through suil's Qt wrapper): the view as drawn, and a
// click on a tile presses it.
TEST_F(JalvStandInIT, InAQtHostTheUiLooksLikeTheViewAndTakesClicks) {
    Jalv jalv(env, QRVL_TEST_BUNDLES, (home.dir / "jalv.out").string(), "jalv.qt5");
    const std::string ui = jalv.findUi(20);
    ASSERT_FALSE(ui.empty()) << readFile((home.dir / "jalv.out").string());
    ASSERT_TRUE(waitUntil(5, [&] { return !readFile(dump).empty(); }));
    Reference ref(standInRecord(), 620, 456, "Jalv");
    looksLikeView(jalv, ui, ref);
    auto [x, y] = Reference::centre(ref.view.view().tileRect(2));
    jalv.xdo(Jalv::at(ui, x, y) + " click 1");
    EXPECT_TRUE(waitUntil(5, [&] { return readFile(dump).rfind("1 2 2 ", 0) == 0; })) << readFile(dump);
    EXPECT_TRUE(jalv.process().running());
}

TEST_F(JalvStandInIT, InJalvsGtkHostTheUiLooksLikeTheViewTakesClicksAndKeysAndItsGripGrowsTheWindow) {
    Jalv jalv(env, QRVL_TEST_BUNDLES, (home.dir / "jalv.out").string());
    const std::string ui = jalv.findUi(20);
    ASSERT_FALSE(ui.empty()) << readFile((home.dir / "jalv.out").string());
    ASSERT_TRUE(waitUntil(5, [&] { return !readFile(dump).empty(); }));
    // jalv made room for the UI's size.
    EXPECT_TRUE(waitUntil(5, [&] { return jalv.size(ui) == std::make_pair(620, 456); }))
        << jalv.size(ui).first << "x" << jalv.size(ui).second;
    const auto top = jalv.size(jalv.topLevel());
    EXPECT_GE(top.first, 620);
    EXPECT_GE(top.second, 456);

    // What the user sees is the view as the test draws it on the same record.
    Reference ref(standInRecord(), 620, 456, "Jalv");
    looksLikeView(jalv, ui, ref);

    auto [x, y] = Reference::centre(ref.view.view().tileRect(1));
    jalv.xdo(Jalv::at(ui, x, y) + " click 1");
    EXPECT_TRUE(waitUntil(5, [&] { return split(readFile(dump), ' ').size() == 4 && readFile(dump).rfind("1 1 1 ", 0) == 0; }))
        << readFile(dump);

    // The Sync Start tile's menu, closed again by Escape typed into jalv's
    // window: GTK hands the key to the UI through suil.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Image before = jalv.shot(ui, (home.dir / "before.png").string());
    auto [sx, sy] = Reference::centre(ref.view.view().toolRect(0));
    jalv.xdo(Jalv::at(ui, sx, sy) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Image menu = jalv.shot(ui, (home.dir / "menu.png").string());
    ASSERT_TRUE(before && menu);
    EXPECT_GT(differing(menu.get(), before.get()), 1000) << "no menu";
    jalv.xdo("key Escape");
    EXPECT_TRUE(waitUntil(3, [&] {
        Image after = jalv.shot(ui, (home.dir / "after.png").string());
        return after && differing(after.get(), before.get()) <= kSamePixels;
    })) << "the menu stays open";

    // The grip, 124 pixels to the right: GTK gives the UI the room.
    jalv.xdo(Jalv::at(ui, 614, 450) + " mousedown 1");
    for (int step = 1; step <= 4; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        jalv.xdo(Jalv::at(ui, 614 + 31 * step, 450));
    }
    jalv.xdo("mouseup 1");
    EXPECT_TRUE(waitUntil(5, [&] { return jalv.size(ui) == std::make_pair(744, 547); }))
        << jalv.size(ui).first << "x" << jalv.size(ui).second;
    EXPECT_TRUE(waitUntil(5, [&] { return jalv.size(jalv.topLevel()).first >= 744; }))
        << jalv.size(jalv.topLevel()).first;
    EXPECT_TRUE(jalv.process().running());
}

// The ends of a status line the program answers: its S line's lit side.
int programLit(LinkPeer& peer) {
    peer.send("P 0 0 0");
    for (const std::string& l : peer.readLines(10, 1.0)) {
        if (l.rfind("S ", 0) != 0) continue;
        const std::vector<std::string> f = split(l.substr(0, l.find('\t')), ' ');
        if (f.size() > 1) return std::atoi(f[1].c_str());
    }
    return -1;
}

TEST(JalvProgramIT, AClickOnATileInTheRealPluginsUiSwitchesTheProgram) {
    QRVL_REQUIRE_DESKTOP();
    const std::string bundle = binaryDir() + "/plugin/tessaway-quorvel.lv2";
    if (!std::filesystem::exists(bundle + "/tessaway-quorvel.so") || !std::filesystem::exists(bundle + "/manifest.ttl"))
        GTEST_SKIP() << "the bundle in " << bundle << " holds no plugin yet (only its UI)";

    TempHome files;
    const std::string ref = (files.dir / "Ref.wav").string();
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + ref + "' synth 60 pinknoise vol 0.2").c_str()), 0);
    ProgramOptions o;
    o.env = {{"QRVL_TESTFILES", ref + "|" + ref}};
    o.privateDisplay = true;
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();

    Jalv jalv(program.environment(), binaryDir() + "/plugin", (program.home().dir / "jalv.out").string());
    const std::string ui = jalv.findUi(20);
    ASSERT_FALSE(ui.empty()) << readFile((program.home().dir / "jalv.out").string());
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    ASSERT_TRUE(waitUntil(10, [&] { return programLit(peer) == 0; }));

    // The view is on screen: mostly its dark background, A's blue tile lit.
    ASSERT_TRUE(waitUntil(5, [&] {
        Image shot = jalv.shot(ui, (program.home().dir / "ui.png").string());
        if (!shot) return false;
        int dark = 0, blue = 0;
        const int w = widthOf(shot.get()), h = heightOf(shot.get());
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                const testui::Pixel p = testui::pixelAt(shot.get(), px, py);
                if (p.r < 40 && p.g < 40 && p.b < 40) ++dark;
                if (std::abs(p.r - 47) < 30 && std::abs(p.g - 168) < 30 && std::abs(p.b - 255) < 30) ++blue;
            }
        return w == 620 && dark > w * h / 2 && blue > 300;
    })) << "the UI's window does not show the view";

    // The slots' names come with the K line, once in 20 status lines: until
    // the UI has them, B's tile counts as empty and a click on it opens the
    // source menu instead of pressing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Reference layout(standInRecord(), 620, 456, "Jalv");
    auto [x, y] = Reference::centre(layout.view.view().tileRect(1));
    jalv.xdo(Jalv::at(ui, x, y) + " click 1");
    EXPECT_TRUE(waitUntil(5, [&] { return programLit(peer) == 1; })) << program.log();
    EXPECT_TRUE(jalv.process().running());
}

}  // namespace
}  // namespace qrvl::test
