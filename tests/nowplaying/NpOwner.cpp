// Stands in for the program in the test of the reader's lifetime: starts the
// now-playing client with the build tree's helper and prints the reader's
// process id, then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sources/RefNowPlaying.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string resources = argv[1];
    qrvl::RefNowPlaying::Options o;
    o.resource = [resources](const std::string& f) { return resources + "/" + f; };
    qrvl::RefNowPlaying np(o);
    np.start();
    for (int i = 0; i < 500 && np.readerPid() <= 0; ++i) usleep(10000);
    std::printf("reader %d\n", np.readerPid());
    std::fflush(stdout);
    for (;;) pause();
}
