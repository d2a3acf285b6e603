// Screenshot mode of the real program: no display server, one PNG of the
// chosen state about a second after start, exit status 0 whatever happens.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

namespace fs = std::filesystem;

std::string reference(const std::string& name) { return sourceDir() + "/tests/integration/reference/" + name + ".png"; }

// Pixels that differ by more than 6 % in any channel (ImageMagick's
// absolute-error count); -1 when the images cannot be compared.
long differingPixels(const std::string& a, const std::string& b) {
    std::string out = shellOutput("compare -metric AE -fuzz 6% '" + a + "' '" + b + "' null: 2>&1");
    try {
        return std::stol(out);
    } catch (...) {
        return -1;
    }
}

std::string imageSize(const std::string& png) {
    std::string s = shellOutput("identify -format %wx%h '" + png + "' 2>/dev/null");
    return s;
}

struct Shot {
    std::string name;
    std::map<std::string, std::string> env;
    std::string size;
};

class Screenshots : public ::testing::TestWithParam<Shot> {};

// The drawing is pinned to the faces the test desktop has (Lato, with DejaVu
// for the symbols Lato lacks); the references were looked at and judged
// right before they were kept.
TEST_P(Screenshots, TheProgramDrawsEachStateAsItsReference) {
    const Shot& shot = GetParam();
    TempHome out;
    std::string png = (out.dir / (shot.name + ".png")).string();
    std::map<std::string, std::string> env = shot.env;
    env["QRVL_SNAPSHOT"] = png;
    env["DISPLAY"] = ":4242";  // no display server is needed
    ProgramOptions o;
    o.env = env;
    Program p(o);
    double started = monotonicSeconds();
    auto status = p.waitExit(20);
    ASSERT_TRUE(status.has_value()) << p.output();
    EXPECT_EQ(*status, 0) << p.output();
    EXPECT_GT(monotonicSeconds() - started, 0.9) << "the screenshot routine runs a second after start";
    ASSERT_TRUE(fs::exists(png)) << p.output();
    EXPECT_EQ(imageSize(png), shot.size);
    EXPECT_EQ(fs::exists(png + ".tmp"), false);
    long diff = differingPixels(png, reference(shot.name));
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 40) << "compare " << png << " with " << reference(shot.name);
    // The hit-test report names our own views; at scale 1.5 the view sits
    // lower in the taller content, so the corner point misses it.
    std::string corner = shot.name == "scale15" ? "ScaleView" : "QRVLPremView";
    EXPECT_NE(p.output().find("hitTest at 40,40 -> " + corner + " (content frame"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("   sub QRVLPremView frame 0,0 620x"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    States, Screenshots,
    ::testing::Values(Shot {"start", {}, "620x456"}, Shot {"daw", {{"QRVL_SNAPDAW", "1"}}, "620x456"},
                      Shot {"blind", {{"QRVL_SNAPBLIND", "1"}}, "620x456"},
                      Shot {"match",
                            {{"QRVL_SNAPMATCH", "Matched · B −2.7"},
                             {"QRVL_SNAPFLASH", "Match Level: every side at the same loudness"}},
                            "620x456"},
                      Shot {"analyzer", {{"QRVL_SNAPANA", "1"}, {"QRVL_SNAPDEMO", "1"}}, "620x718"},
                      Shot {"scale15", {{"QRVL_SNAPSCALE", "1.5"}, {"QRVL_SNAPDAW", "1"}}, "930x999"}),
    [](const auto& info) { return info.param.name; });

// One screenshot with a click (content pixels) delivered first.
std::string clickedShot(const TempHome& out, const std::string& name, const std::string& at) {
    const std::string png = (out.dir / (name + ".png")).string();
    ProgramOptions o;
    o.env = {{"QRVL_SNAPSHOT", png}, {"QRVL_SNAPCLICK", at}, {"DISPLAY", ":4242"}};
    Program p(o);
    auto status = p.waitExit(20);
    EXPECT_TRUE(status.has_value() && *status == 0) << p.output();
    return png;
}

std::string colourAt(const std::string& png, int x, int y) {
    return shellOutput("convert '" + png + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                       " -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>&1");
}

// The click lands on rectangles the view stored while drawing, as in the
// window: B's empty source box opens its menu (its panel, 18, 18, 21, under
// the box), the Auto A/B tile answers.
TEST(Screenshot, AClickReachesWhatTheViewDrew) {
    TempHome out;
    const std::string menu = clickedShot(out, "menu", "424,70");
    EXPECT_EQ(colourAt(menu, 380, 100), "18,18,21") << menu;
    const std::string autoAB = clickedShot(out, "auto", "520,352");
    EXPECT_GT(differingPixels(autoAB, reference("start")), 200) << autoAB;
}

TEST(Screenshot, TheSequenceWritesThreeHundredFramesAndAnUnwritablePathStillExitsZero) {
    TempHome out;
    ProgramOptions o;
    o.env = {{"QRVL_SNAPSHOT", (out.dir / "unused.png").string()},
             {"QRVL_SNAPSEQ", out.dir.string()},
             {"DISPLAY", ":4242"}};
    Program seq(o);
    auto status = seq.waitExit(60);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    int frames = 0;
    for (auto& e : fs::directory_iterator(out.dir)) frames += e.path().extension() == ".png";
    EXPECT_EQ(frames, 300);
    EXPECT_TRUE(fs::exists(out.dir / "f0000.png"));
    EXPECT_TRUE(fs::exists(out.dir / "f0299.png"));
    EXPECT_FALSE(fs::exists(out.dir / "unused.png"));

    ProgramOptions bad;
    bad.env = {{"QRVL_SNAPSHOT", "/nonexistent/folder/shot.png"}, {"DISPLAY", ":4242"}};
    Program p(bad);
    auto st = p.waitExit(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
    EXPECT_NE(p.log().find("screenshot: cannot write /nonexistent/folder/shot.png"), std::string::npos) << p.log();
}

}  // namespace
}  // namespace qrvl::test
