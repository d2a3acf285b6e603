// Every test program runs in a home folder of its own, made fresh for the
// process and removed when it ends: nothing a test writes (the log, level
// notes, settings, what players and libraries keep in the home) lands in the
// home of whoever runs the tests, which on CI machines is root's.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TempHome.h"

int main(int argc, char** argv) {
    qrvl::test::TempHome home;
    ::setenv("HOME", home.dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.dir / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.dir / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.dir / ".local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.dir / ".cache").c_str(), 1);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
