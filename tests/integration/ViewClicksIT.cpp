// The real program's window operated with the pointer: clicks sent with
// xdotool to its window on an X display of the test's own (pointer clicks
// land on whatever window is under the pointer, and other tests' windows
// open in the middle of the shared display too). What the clicks did is
// read back from the window's pixels, its size, and a plugin's state lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

struct Pixel {
    int r = 0, g = 0, b = 0;
};

bool near(Pixel p, int r, int g, int b, int tol) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

// The program's window on its own display, in view (design) units: the
// view is drawn 1:1 at the window's first size, so a view point is the
// content origin plus the point.
class Window {
public:
    explicit Window(const Program& p) : display_(p.environment().at("DISPLAY")), pid_(p.pid()) {}

    std::string x(const std::string& cmd) const { return shellOutput("DISPLAY=" + display_ + " " + cmd); }

    // The program's visible windows on the display (the main one, dialogs).
    std::vector<std::string> windows() const {
        std::vector<std::string> ids;
        const std::string out = x("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
        for (const std::string& id : split(out, '\n'))
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    // The window once it has settled: the program centres it after its
    // first frame (a window manager moves it later still), so the origin
    // counts only when it has stayed put across half a second.
    bool find(double seconds) {
        int lastX = -1, lastY = -1;
        return waitUntil(seconds, [&] {
            std::vector<std::string> ids = windows();
            if (ids.empty() || !findOrigin(ids.front())) return false;
            const bool still = ox_ == lastX && oy_ == lastY;
            lastX = ox_;
            lastY = oy_;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return still;
        });
    }
    // The colour at a view point.
    Pixel at(double vx, double vy) {
        grab();
        return pixel(ox_ + static_cast<int>(vx), oy_ + static_cast<int>(vy));
    }
    bool waitFor(double vx, double vy, int r, int g, int b, int tol, double seconds) {
        return waitUntil(seconds, [&] { return near(at(vx, vy), r, g, b, tol); });
    }
    bool waitUntilNot(double vx, double vy, int r = 18, int g = 18, int b = 21, int tol = 3, double seconds = 5) {
        return waitUntil(seconds, [&] { return !near(at(vx, vy), r, g, b, tol); });
    }
    // Press at one view point, move to another with the button held, release.
    void drag(double x0, double y0, double x1, double y1) {
        auto sx = [&](double v) { return std::to_string(ox_ + static_cast<int>(v)); };
        auto sy = [&](double v) { return std::to_string(oy_ + static_cast<int>(v)); };
        x("xdotool mousemove --sync " + sx(x0) + " " + sy(y0) + " mousedown 1 mousemove --sync " + sx((x0 + x1) / 2) +
          " " + sy(y1) + " mousemove --sync " + sx(x1) + " " + sy(y1) + " mouseup 1");
    }
    void click(double vx, double vy) {
        x("xdotool mousemove --sync " + std::to_string(ox_ + static_cast<int>(vx)) + " " +
          std::to_string(oy_ + static_cast<int>(vy)) + " click 1");
    }
    int height() const { return geometry().second; }
    void key(const std::string& name) const { x("xdotool windowfocus --sync " + id_ + " key " + name); }
    void moveTo(int px, int py) const {
        x("xdotool windowmove --sync " + id_ + " " + std::to_string(px) + " " + std::to_string(py));
    }
    int width() const { return geometry().first; }
    // Where the window is on the screen, as the X server has it.
    std::pair<int, int> position() const {
        std::string g = x("xdotool getwindowgeometry " + id_);
        std::size_t at = g.find("Position: ");
        if (at == std::string::npos) return {-1, -1};
        int px = -1, py = -1;
        std::sscanf(g.c_str() + at + 10, "%d,%d", &px, &py);
        return {px, py};
    }
    // The first view y at or below `from` on column `vx` whose colour is not
    // the given one (how far a menu panel reaches).
    double endOf(double vx, double from, int r, int g, int b, int tol) {
        grab();
        for (int py = oy_ + static_cast<int>(from); py < h_; ++py)
            if (!near(pixel(ox_ + static_cast<int>(vx), py), r, g, b, tol)) return py - oy_;
        return -1;
    }
    std::string describe() const { return "window " + id_ + " origin " + std::to_string(ox_) + "," + std::to_string(oy_); }

private:
    std::pair<int, int> geometry() const {
        std::string g = x("xdotool getwindowgeometry " + id_);
        std::size_t at = g.find("Geometry: ");
        if (at == std::string::npos) return {-1, -1};
        int w = -1, h = -1;
        std::sscanf(g.c_str() + at + 10, "%dx%d", &w, &h);
        return {w, h};
    }
    void grab() {
        std::string g = x("xdotool getdisplaygeometry");
        std::istringstream in(g);
        in >> w_ >> h_;
        rgb_ = x("import -window root -depth 8 rgb:- 2>/dev/null");
    }
    Pixel pixel(int px, int py) const {
        if (px < 0 || py < 0 || px >= w_ || py >= h_ || rgb_.size() < static_cast<std::size_t>(w_) * h_ * 3) return {};
        const std::size_t i = (static_cast<std::size_t>(py) * w_ + px) * 3;
        return {static_cast<unsigned char>(rgb_[i]), static_cast<unsigned char>(rgb_[i + 1]),
                static_cast<unsigned char>(rgb_[i + 2])};
    }
    // The view's header rule, 620 units of 30, 30, 34 at view y 45, is the
    // topmost such line on the screen.
    bool findOrigin(const std::string& id) {
        id_ = id;
        grab();
        for (int py = 0; py < h_; ++py) {
            int run = 0;
            for (int px = 0; px < w_; ++px) {
                run = near(pixel(px, py), 30, 30, 34, 1) ? run + 1 : 0;
                if (run >= 600) {
                    ox_ = px - run + 1;
                    oy_ = py - 45;
                    return true;
                }
            }
        }
        return false;
    }

    std::string display_;
    int pid_;
    std::string id_;
    int ox_ = 0, oy_ = 0, w_ = 0, h_ = 0;
    std::string rgb_;
};

// Points of the view (view coordinates: content + 12).
constexpr double kTileStep = 356.0 / 3;
double tileX(int i) { return 252 + i * kTileStep + 54; }
constexpr double kTileMidY = 104 + 41 + 12;
constexpr double kTileTopY = 117;  // the lit ring on the tile's top edge

TEST(ViewClicks, TilesMenusToolsAndTheAnalyzerWorkFromThePointer) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.privateDisplay = true;
    // Slot B holds a player application; 2 s after start the program
    // switches to it by itself.
    o.env["QRVL_TESTAPPS"] = "com.spotify.client|";
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    Window win(program);
    ASSERT_TRUE(win.find(15)) << program.output();

    // B lit (green ring) after the test hook's press.
    ASSERT_TRUE(win.waitFor(tileX(1), kTileTopY, 62, 219, 122, 40, 10)) << win.describe();
    win.click(tileX(0), kTileMidY);
    EXPECT_TRUE(win.waitFor(tileX(0), kTileTopY, 47, 168, 255, 40, 5)) << "A after a click on its tile";
    EXPECT_TRUE(win.waitFor(tileX(1), kTileTopY, 44, 44, 49, 6, 5));
    win.click(tileX(1), kTileMidY);
    EXPECT_TRUE(win.waitFor(tileX(1), kTileTopY, 62, 219, 122, 40, 5)) << "B after a click on its tile";

    // C's source box opens C's menu in the view (its panel under the box,
    // moved left to x 360); the next click anywhere closes it.
    win.click(tileX(2), 70);
    EXPECT_TRUE(win.waitFor(380, 100, 18, 18, 21, 3, 5)) << "the source menu";
    win.click(100, 30);
    EXPECT_TRUE(win.waitUntilNot(380, 100));
    // Escape closes it too, as every menu on the desktop.
    win.click(tileX(2), 70);
    ASSERT_TRUE(win.waitFor(380, 100, 18, 18, 21, 3, 5));
    win.key("Escape");
    EXPECT_TRUE(win.waitUntilNot(380, 100)) << "Escape leaves the menu open";

    // Blind Test from its tile; the analyzer from its bar: the window grows
    // by the panel's 262 units and keeps its width.
    win.click(380, 362);
    const int before = win.height();
    ASSERT_GT(before, 456);
    win.click(300, 422);
    EXPECT_TRUE(waitUntil(5, [&] { return win.height() == before + 262; })) << before << " -> " << win.height();

    // A plugin now sees what the clicks did.
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    peer.send("P 0 0 0");
    std::vector<std::string> l = peer.readLines(11, 5);
    ASSERT_GE(l.size(), 4u);
    std::vector<std::string> s = split(l[0], ' ');
    ASSERT_GE(s.size(), 7u) << l[0];
    EXPECT_EQ(s[6], "1") << "blind test on: " << l[0];
    EXPECT_EQ(l[0].substr(l[0].find('\t') + 1), "?");
}

// Opening and closing the analyzer again and again: the window keeps its
// width (and the view its scale) and only the height follows, with and
// without a window manager.
TEST(ViewClicks, TheAnalyzerTogglesTheHeightAndNeverTheWidth) {
    QRVL_REQUIRE_DESKTOP();
    for (bool wm : {false, true}) {
        SCOPED_TRACE(wm ? "openbox" : "no window manager");
        ProgramOptions o;
        o.privateDisplay = true;
        o.windowManager = wm;
        Program program(o);
        ASSERT_TRUE(program.waitForPort(10)) << program.output();
        Window win(program);
        ASSERT_TRUE(win.find(15)) << program.output();
        // Up to the top of the display, so that the open analyzer's bar is
        // on screen (the display is 800 high).
        win.moveTo(0, 0);
        ASSERT_TRUE(win.find(10)) << program.output();
        const int w = win.width(), h = win.height();
        ASSERT_GT(w, 0);
        for (int i = 0; i < 6; ++i) {
            const bool opening = i % 2 == 0;
            // The bar moves down with the panel: 392 closed, 654 open (+ 12 + 30).
            win.click(300, opening ? 422 : 684);
            const int want = opening ? h + 262 : h;
            EXPECT_TRUE(waitUntil(5, [&] { return win.height() == want; })) << i << ": " << win.height();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(win.width(), w) << "after " << i + 1 << " toggles";
        }
        // The view is still drawn 1:1: its header rule is 620 wide where it was.
        EXPECT_TRUE(win.find(5)) << win.describe();
    }
}

// A plugin's status lines hide the window; when the plugin goes away it
// comes back where the user had put it, not in the middle of the screen.
TEST(ViewClicks, TheWindowComesBackWhereItWas) {
    QRVL_REQUIRE_DESKTOP();
    for (bool wm : {false, true}) {
        SCOPED_TRACE(wm ? "openbox" : "no window manager");
        ProgramOptions o;
        o.privateDisplay = true;
        o.windowManager = wm;
        Program program(o);
        ASSERT_TRUE(program.waitForPort(10)) << program.output();
        Window win(program);
        ASSERT_TRUE(win.find(15)) << program.output();
        win.moveTo(37, 21);
        ASSERT_TRUE(win.find(10));
        const std::pair<int, int> placed = win.position();
        ASSERT_NE(placed.first, -1);
        {
            LinkPeer peer;
            ASSERT_TRUE(peer.connect(5));
            for (int i = 0; i < 10; ++i) {
                peer.send("P 0 0 0");
                peer.readLines(11, 1.0);
            }
            ASSERT_TRUE(waitUntil(3, [&] { return win.windows().empty(); })) << "quiet mode hides the window";
        }
        // More than 4 s of silence (and 12 s after start) bring it back.
        ASSERT_TRUE(waitUntil(16, [&] { return !win.windows().empty(); })) << "the window did not come back";
        ASSERT_TRUE(win.find(10));
        EXPECT_EQ(win.position(), placed) << win.describe();
    }
}

TEST(ViewClicks, ALoopDraggedOnAFileReferenceWraps) {
    QRVL_REQUIRE_DESKTOP();
    TempHome media;
    const std::string wav = (media.dir / "tone.wav").string();
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + wav + "' synth 30 sine 440 vol 0.1").c_str()), 0);
    ProgramOptions o;
    o.privateDisplay = true;
    o.env["QRVL_TESTFILES"] = wav + "|";
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    Window win(program);
    ASSERT_TRUE(win.find(15)) << program.output();

    // B's loop strip shows once the file is loaded: its dark box turns
    // into the "drag here to loop" hint over tile B's bar.
    const double barX = 252 + kTileStep + 4, barW = 326.0 / 3 - 8;
    auto xOf = [&](double t) { return barX + t / 30 * barW; };
    win.click(tileX(1), kTileMidY);
    ASSERT_TRUE(win.waitFor(tileX(1), kTileTopY, 62, 219, 122, 40, 10)) << "B on air: " << program.log();
    win.drag(xOf(5), 220, xOf(10), 220);
    // Long enough to pass the loop's end at least once from the start.
    std::this_thread::sleep_for(std::chrono::seconds(12));

    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    for (int round = 0; round < 2; ++round) {
        peer.send("P 0 0 0");
        std::vector<std::string> l = peer.readLines(11, 5);
        ASSERT_GE(l.size(), 1u);
        std::vector<std::string> s = split(l[0].substr(0, l[0].find('\t')), ' ');
        ASSERT_GE(s.size(), 18u) << l[0];
        EXPECT_EQ(s[1], "1") << l[0];
        EXPECT_EQ(s[15], "1") << "B's loop on: " << l[0];
        EXPECT_NEAR(std::atof(s[16].c_str()), 5, 0.4) << l[0];
        EXPECT_NEAR(std::atof(s[17].c_str()), 10, 0.4) << l[0];
        const double pos = std::atof(s[2].c_str());
        EXPECT_GE(pos, 4.5) << l[0];
        EXPECT_LE(pos, 10.5) << l[0];
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
}

TEST(ViewClicks, TheMatchLevelTileAsksTheProgramToMatch) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.privateDisplay = true;
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    Window win(program);
    ASSERT_TRUE(win.find(15)) << program.output();
    // The second of the four tools, once the window takes input.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    win.click(237, 362);

    // Nothing has been measured yet, so the program answers the tile with
    // its message instead of matching.
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    std::string z;
    bool answered = waitUntil(5, [&] {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0))
            if (l.rfind("Z ", 0) == 0) z = l;
        return z.find("Measuring: play at least two of A, B and C for about 5 seconds each first.") != std::string::npos;
    });
    EXPECT_TRUE(answered) << z;
    EXPECT_EQ(split(z.substr(0, z.find('\t')), ' ')[2], "0");
}

TEST(ViewClicks, AFileChosenThroughTheSourceMenuAndTheChooser) {
    QRVL_REQUIRE_DESKTOP();
    TempHome media;
    const std::string wav = (media.dir / "Clicked Reference.wav").string();
    ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + wav + "' synth 20 sine 330 vol 0.1").c_str()), 0);
    // A window manager on the test's own display, so the file chooser takes
    // the keyboard the way it does on a desktop.
    ProgramOptions o;
    o.windowManager = true;
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    Window win(program);
    ASSERT_TRUE(win.find(15)) << program.output();

    // B's source box opens B's menu under it (moved left to x 360, rows of
    // 24 from 5 below its top); the file entry is the last row. A window
    // manager may keep a first click on a window to focus it, so the box is
    // clicked again while no menu has come up.
    bool menu = false;
    for (int tries = 0; tries < 3 && !menu; ++tries) {
        win.click(tileX(1), 70);
        menu = win.waitFor(380, 100, 18, 18, 21, 3, 3);
    }
    ASSERT_TRUE(menu) << "the source menu, " << win.describe();
    const double top = 88, bottom = win.endOf(382, 100, 18, 18, 21, 3);
    ASSERT_GT(bottom, top + 24) << win.describe();
    const int rows = static_cast<int>((bottom - top - 10 + 12) / 24);
    ASSERT_GE(rows, 1);
    win.click(380, top + 5 + 24 * (rows - 1) + 12);

    std::string chooser;
    ASSERT_TRUE(waitUntil(10, [&] {
        for (const std::string& id : win.windows())
            if (win.x("xdotool getwindowname " + id).find("Choose a reference track") != std::string::npos)
                chooser = id;
        return !chooser.empty();
    })) << "no file chooser";
    win.x("xdotool windowactivate --sync " + chooser + " key --clearmodifiers ctrl+l");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    win.x("xdotool type --delay 5 '" + wav + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The first Return may only take the completion the field offers.
    win.x("xdotool key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (win.x("xdotool getwindowname " + chooser + " 2>&1").find("Choose a reference track") != std::string::npos)
        win.x("xdotool key Return");

    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    // With A on air the S line names slot B.
    std::string s;
    bool named = waitUntil(10, [&] {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0))
            if (l.rfind("S ", 0) == 0) s = l;
        return s.substr(s.find('\t') + 1) == "Clicked Reference.wav";
    });
    EXPECT_TRUE(named) << "B holds the chosen file: " << s;
}

TEST(ViewClicks, TheCompareMenusAbxTestAsksForTheSidesAndTrialsAndStartsTheTest) {
    QRVL_REQUIRE_DESKTOP();
    TempHome media;
    const std::string b = (media.dir / "b.wav").string(), c = (media.dir / "c.wav").string();
    for (const std::string& f : {b, c})
        ASSERT_EQ(std::system(("sox -q -n -r 48000 -c 2 '" + f + "' synth 20 sine 330 vol 0.1").c_str()), 0);
    ProgramOptions o;
    o.windowManager = true;
    o.env = {{"QRVL_TESTFILES", b + "|" + c}};
    Program program(o);
    ASSERT_TRUE(program.waitForPort(10)) << program.output();
    Window win(program);
    ASSERT_TRUE(win.find(15)) << program.output();
    const std::vector<std::string> before = win.windows();
    // The menu item's action, as the menu bar activates it.
    shellOutput("DBUS_SESSION_BUS_ADDRESS='" + program.environment().at("DBUS_SESSION_BUS_ADDRESS") +
                "' gdbus call --session --dest audio.qrvl.premium.app --object-path /audio/qrvl/premium/app "
                "--method org.gtk.Actions.Activate abx '[]' '{}'");
    std::string dialog;
    ASSERT_TRUE(waitUntil(10, [&] {
        for (const std::string& id : win.windows())
            if (std::find(before.begin(), before.end(), id) == before.end()) dialog = id;
        return !dialog.empty();
    })) << "no ABX dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    win.x("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");

    // Start asked for B against C in 16 trials; neither has played yet, so
    // the program says what it needs first. A busy machine may map the
    // dialog before it takes keys: while it is still there, Return again.
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    std::string z;
    EXPECT_TRUE(waitUntil(10, [&] {
        const std::vector<std::string> now = win.windows();
        if (std::find(now.begin(), now.end(), dialog) != now.end())
            win.x("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(11, 1.0))
            if (l.rfind("Z ", 0) == 0) z = l;
        return z.find("\tPlay B and C for about 5 seconds each first") != std::string::npos;
    })) << z;
}

}  // namespace
}  // namespace qrvl::test
