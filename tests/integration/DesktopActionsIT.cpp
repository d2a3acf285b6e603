// The view's desktop actions on Linux: which program opens the sound
// settings (and the message when none can), starting the program detached
// with its arguments, and finding and quitting old copies through /proc.

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/DesktopActions.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program that writes its arguments into a file, and exits.
void recorder(const fs::path& path, const fs::path& out) {
    std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" >> '" << out.string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
}

// Only the test's own folders on the search paths of programs and desktop
// entries, so that nothing of the machine's is found.
struct OnlyOurPrograms {
    std::string oldPath;
    explicit OnlyOurPrograms(const fs::path& bin) {
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", bin.c_str(), 1);
        ::setenv("XDG_DATA_HOME", bin.c_str(), 1);
    }
    ~OnlyOurPrograms() { ::setenv("PATH", oldPath.c_str(), 1); }
};

TEST(DesktopActions, SoundSettingsPreferGnomeThenPavucontrolAndSayWhatToInstall) {
    test::TempHome home;
    const fs::path bin = home.dir / "bin", out = home.dir / "ran";
    fs::create_directories(bin);
    OnlyOurPrograms only(bin);
    DesktopActions actions;
    std::string why;

    EXPECT_FALSE(actions.openSoundSettings(why));
    EXPECT_NE(why.find("install pavucontrol"), std::string::npos) << why;

    recorder(bin / "pavucontrol", out);
    why.clear();
    EXPECT_TRUE(actions.openSoundSettings(why)) << why;
    ASSERT_TRUE(waitUntil(5, [&] { return fs::exists(out); }));

    recorder(bin / "gnome-control-center", out);
    EXPECT_TRUE(actions.openSoundSettings(why));
    ASSERT_TRUE(waitUntil(5, [&] { return slurp(out).find("gnome-control-center sound") != std::string::npos; }))
        << slurp(out);
}

TEST(DesktopActions, AppPermissionsOpenGnomesAppsPanelOrSayWhatToInstall) {
    test::TempHome home;
    const fs::path bin = home.dir / "bin", out = home.dir / "ran";
    fs::create_directories(bin);
    OnlyOurPrograms only(bin);
    DesktopActions actions;
    std::string why;
    EXPECT_FALSE(actions.openAppPermissions(why));
    EXPECT_NE(why.find("install gnome-control-center"), std::string::npos) << why;

    recorder(bin / "com.github.tchx84.Flatseal", out);
    EXPECT_TRUE(actions.openAppPermissions(why)) << why;
    ASSERT_TRUE(waitUntil(5, [&] { return slurp(out).find("Flatseal") != std::string::npos; })) << slurp(out);
    recorder(bin / "gnome-control-center", out);
    EXPECT_TRUE(actions.openAppPermissions(why));
    ASSERT_TRUE(waitUntil(5, [&] { return slurp(out).find("gnome-control-center applications") != std::string::npos; }))
        << slurp(out);
}

TEST(DesktopActions, TheProgramStartsDetachedWithItsArguments) {
    test::TempHome home;
    const fs::path program = home.dir / "tessaway-quorvel", out = home.dir / "starts";
    recorder(program, out);
    DesktopActions actions(program.string());
    std::string why;
    ASSERT_TRUE(actions.launchApp(true, why)) << why;
    ASSERT_TRUE(actions.launchApp(false, why)) << why;
    ASSERT_TRUE(waitUntil(5, [&] {
        const std::string s = slurp(out);
        return std::count(s.begin(), s.end(), '\n') == 2;
    }));
    std::string starts = slurp(out);
    EXPECT_NE(starts.find(program.string() + " --background\n"), std::string::npos) << starts;
    EXPECT_NE(starts.find(program.string() + " \n"), std::string::npos) << starts;

    // A program that is not there: false, and the message says what to install.
    DesktopActions missing((home.dir / "nothing").string());
    EXPECT_FALSE(missing.launchApp(true, why));
    EXPECT_NE(why.find("install"), std::string::npos) << why;
}

TEST(DesktopActions, OldCopiesAreFoundByTheirExecutableAndQuit) {
    test::TempHome home;
    // A name of this test's own: the real name would also find the programs
    // that other tests run at the same time.
    const std::string name = "tessaway-quorvel-old-" + std::to_string(::getpid());
    const fs::path copy = home.dir / "old" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file("/bin/sleep", copy);
    fs::permissions(copy, fs::perms::owner_all);
    test::Process old({copy.string(), "60"}, test::currentEnvironment(), (home.dir / "old.out").string());
    ASSERT_TRUE(old.started());
    DesktopActions actions({}, name);
    bool found = waitUntil(5, [&] {
        for (const auto& c : actions.runningCopies())
            if (c.pid == old.pid()) return c.path == copy.string() && c.version == "?";
        return false;
    });
    ASSERT_TRUE(found);
    EXPECT_GE(actions.quitOldCopies(), 1);
    auto status = old.waitExit(5);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGTERM);
}

}  // namespace
}  // namespace qrvl
