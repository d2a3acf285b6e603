// The plugin as a host loads it (the bundle's shared object, through its
// LV2 descriptor), run on an "audio thread" that must never allocate, lock
// or call the system: this program interposes malloc and friends, the
// pthread mutex and a few system calls, and counts every call made from
// that thread while the plugin's link thread talks to a stand-in program
// that answers, switches, sends garbage and goes away.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "link/StateLines.h"
#include "support/Process.h"
#include "support/TempHome.h"

// --- the detector ------------------------------------------------------------

namespace {
// Thread-local, so the audio thread raises it for itself alone: the link thread and the test's
// main thread keep their own false copy and may allocate and lock freely.
thread_local bool tAudio = false;
std::atomic<int> gCalls {0};
// Points at a string literal passed to flag, so recording a name needs no memory.
std::atomic<const char*> gFirst {nullptr};

// Runs inside malloc and the mutex calls, so it must not allocate or lock itself. fetch_add
// returns the count before the call: the first call after a reset sees 0 and leaves its name,
// later ones just add to the count.
void flag(const char* what) {
    if (!tAudio) return;
    if (gCalls.fetch_add(1) == 0) gFirst.store(what);
}

// RTLD_NEXT looks past this program for the next definition of the name. A plain lookup would find
// the wrapper below, which would then call itself without end.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
// glibc's own entry points to its allocator. Looking malloc up with dlsym instead could recurse,
// since dlsym may allocate.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// The executable comes first in the dynamic symbol search, so calls the plugin makes by this name
// land here, although it is loaded later and with RTLD_LOCAL.
void* malloc(size_t n) {
    flag("malloc");
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t s) {
    flag("calloc");
    return __libc_calloc(n, s);
}
void* realloc(void* p, size_t n) {
    flag("realloc");
    return __libc_realloc(p, n);
}
void free(void* p) {
    // Freeing null does nothing, so it is not counted.
    if (p) flag("free");
    __libc_free(p);
}
void* aligned_alloc(size_t a, size_t n) {
    flag("aligned_alloc");
    return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n) {
    flag("memalign");
    return __libc_memalign(a, n);
}
// Unlike the other allocators this one reports failure through its return value, so a null block
// becomes ENOMEM.
int posix_memalign(void** out, size_t a, size_t n) {
    flag("posix_memalign");
    *out = __libc_memalign(a, n);
    return *out ? 0 : ENOMEM;
}

// flag comes before the lookup, so gFirst names the mutex even if dlsym allocates on the first
// call. The static keeps the address, and later calls skip the lookup. The wrappers below follow
// the same order.
int pthread_mutex_lock(pthread_mutex_t* m) {
    flag("pthread_mutex_lock");
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return real(m);
}
// Counted although it does not wait: the test allows the run callback no mutex call at all, even
// one that would fail at once.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    flag("pthread_mutex_trylock");
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    return real(m);
}
ssize_t write(int fd, const void* b, size_t n) {
    flag("write");
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, b, n);
}
ssize_t read(int fd, void* b, size_t n) {
    flag("read");
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, b, n);
}
ssize_t send(int fd, const void* b, size_t n, int f) {
    flag("send");
    static auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    return real(fd, b, n, f);
}
ssize_t recv(int fd, void* b, size_t n, int f) {
    flag("recv");
    static auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
    return real(fd, b, n, f);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
    flag("poll");
    static auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return real(fds, n, timeout);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
    flag("nanosleep");
    static auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return real(a, b);
}
}

namespace qrvl {
namespace {

using test::monotonicSeconds;

// The URID map a host gives: built before the audio thread runs.
struct UridMap {
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
        auto* self = static_cast<UridMap*>(h);
        auto it = self->ids.find(uri);
        if (it != self->ids.end()) return it->second;
        // Ids start at 1, because LV2 keeps 0 for "no id": the first URI gets 0 + 1 = 1, the next
        // new one 2, and a repeated URI gets its old id above. Adding an entry allocates, so
        // mapping a new URI from the run callback would be counted.
        const LV2_URID id = static_cast<LV2_URID>(self->ids.size() + 1);
        self->ids.emplace(uri, id);
        return id;
    }
};

// The program's end on 127.0.0.1:9432 (this test runs in a network
// namespace of its own), scripted on a thread of its own.
class Program {
public:
    Program() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(9432);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0;
        // Started last, once the socket is set up and bound_ has its final value, because run uses
        // listen_ straight away.
        thread_ = std::thread([this] { run(); });
    }
    ~Program() {
        // The thread must be joined before listen_ is closed, since run still polls it. The 20 ms
        // poll timeouts let it notice stop_ soon.
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    bool bound() const { return bound_; }
    int statusLines() const { return status_.load(); }
    int connections() const { return connections_.load(); }

private:
    void run() {
        const double start = monotonicSeconds();
        // n counts status lines across connections, so the script carries on where it was after a
        // hang-up.
        int fd = -1, n = 0;
        std::string in;
        while (!stop_) {
            if (fd < 0) {
                pollfd p {listen_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                    connections_ += 1;
                }
                continue;
            }
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char b[4096];
            const ssize_t got = ::recv(fd, b, sizeof b, 0);
            if (got <= 0) {
                ::close(fd);
                fd = -1;
                continue;
            }
            in.append(b, static_cast<std::size_t>(got));
            // One recv may bring several lines or part of one. Each complete line is handled here,
            // and an unfinished tail stays in the buffer for the next recv.
            for (std::size_t nl; (nl = in.find('\n')) != std::string::npos;) {
                // Taken before the erase, while in[0] is still this line's first character.
                const bool status = in[0] == 'P';
                in.erase(0, nl + 1);
                if (!status) continue;
                ++status_;
                // Switch sides, match, send garbage, and at times hang up.
                ++n;
                SValues s;
                s.lit = n % 3;
                // The lit side changes with each line, the side on air with every second one, so
                // they often disagree: n = 2 gives lit 2 and air 1, n = 3 lit 0 and air 1, n = 6
                // lit 0 and air 0. The gain of 0.5 meets side 0 on air at n = 25 and 30.
                std::string answer = RefLineS(s) + "\n" + RefLineP((n / 2) % 3, (n / 2) % 3 == 0) + "\n" +
                                     RefLineG(n % 5 == 0 ? 0.5 : 1) + "\n";
                // The garbage follows the valid lines and ends in a newline, so the next answer
                // starts on a line of its own.
                if (n % 7 == 0) answer += "Y 1 1 nan x\n\x01\x02\n" + std::string(3000, 'Z') + "\n";
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                // The first hang-up comes at the 40th status line if that falls within 1.5 s, and
                // the test needs one to see a second connection. After that time the connection is
                // left up.
                if (n % 40 == 0 && monotonicSeconds() - start < 1.5) {
                    ::close(fd);
                    fd = -1;
                    break;
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }

    int listen_ = -1;
    bool bound_ = false;
    // Atomic because other threads set or read these while run is working.
    std::atomic<bool> stop_ {false};
    std::atomic<int> status_ {0}, connections_ {0};
    std::thread thread_;
};

TEST(Realtime, TheRunCallbackNeverAllocatesLocksOrCallsTheSystem) {
    test::TempHome home;
    ::setenv("HOME", home.dir.c_str(), 1);
    // RTLD_NOW resolves the plugin's functions at load, so the dynamic linker does not have to
    // bind them during the first run call.
    void* so = ::dlopen(QRVL_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << ::dlerror();
    auto descriptorOf = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(::dlsym(so, "lv2_descriptor"));
    ASSERT_NE(descriptorOf, nullptr);
    const LV2_Descriptor* d = descriptorOf(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, "https://tessaway.audio/lv2/quorvel");
    // A null descriptor ends an LV2 library's list, so the bundle holds exactly one plugin.
    EXPECT_EQ(descriptorOf(1), nullptr);

    Program program;
    ASSERT_TRUE(program.bound());

    UridMap ids;
    LV2_URID_Map map {&ids, &UridMap::map};
    const LV2_Feature mapFeature {LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    const LV2_Feature* none[] = {nullptr};
    EXPECT_EQ(d->instantiate(d, 48000, "", none), nullptr) << "urid:map is required";
    LV2_Handle h = d->instantiate(d, 48000, "", features);
    ASSERT_NE(h, nullptr);

    // The transport events a host sends: play from 10 s, and stop.
    std::vector<std::uint8_t> playing(256), stopped(256), empty(64);
    // Writes a sequence with a single Position object at frame 0 of the block. The pops close the
    // object first, then the sequence around it. Frame 480000 at 48000 Hz is the 10 s mark.
    auto forgePosition = [&](std::vector<std::uint8_t>& buf, long frame, float speed) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, buf.data(), buf.size());
        LV2_Atom_Forge_Frame seq, obj;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &obj, 0, map.map(&ids, LV2_TIME__Position));
        lv2_atom_forge_key(&forge, map.map(&ids, LV2_TIME__frame));
        lv2_atom_forge_long(&forge, frame);
        lv2_atom_forge_key(&forge, map.map(&ids, LV2_TIME__speed));
        lv2_atom_forge_float(&forge, speed);
        lv2_atom_forge_pop(&forge, &obj);
        lv2_atom_forge_pop(&forge, &seq);
    };
    forgePosition(playing, 480000, 1.0f);
    forgePosition(stopped, 480000, 0.0f);
    {
        // A sequence with no events, for the cycles in which the transport reports nothing new.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, empty.data(), empty.size());
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head(&forge, &seq, 0);
        lv2_atom_forge_pop(&forge, &seq);
    }

    // Must be no less than the largest block in sizes, or run would go past the buffers.
    constexpr std::size_t kMax = 8192;
    std::vector<float> inL(kMax), inR(kMax), outL(kMax), outR(kMax);
    for (std::size_t i = 0; i < kMax; ++i) inL[i] = inR[i] = static_cast<float>(0.1 * std::sin(i * 0.13));
    d->activate(h);

    std::atomic<int> canary {0};
    std::atomic<long> cycles {0};
    std::thread audio([&] {
        // Set inside the thread, so what starting the thread allocates is not counted.
        tAudio = true;
        // The detector itself: one allocation here must be seen.
        void* p = std::malloc(16);
        std::free(p);
        // Reads the count and clears it in one step, leaving the malloc and free above out of the
        // final result.
        canary = gCalls.exchange(0);
        gFirst = nullptr;
        const std::uint32_t sizes[] = {1024, 0, 1, 64, 4096, 17, 8192, 256, 1024};
        // At least 2 s and 5000 cycles, until the link has been through a
        // hang-up and back (10 s at most); the clock and the stand-in are
        // read outside the calls.
        const double start = monotonicSeconds();
        for (long c = 0;; ++c) {
            // The end is checked on every 64th cycle, so the earliest exit is at c = 5056, the
            // first multiple of 64 past 5000.
            if (c % 64 == 0) {
                tAudio = false;
                const double t = monotonicSeconds() - start;
                const bool done = t > 10 || (t > 2 && c >= 5000 && program.connections() >= 2);
                tAudio = true;
                if (done) break;
            }
            // The nine sizes and the 50-cycle transport pattern share no factor, so the play event
            // meets each size in turn: 1024 at c = 0, 17 at c = 50. A block of 0 frames is among
            // them.
            const std::uint32_t n = sizes[c % 9];
            void* control = c % 50 == 0 ? playing.data() : c % 50 == 25 ? stopped.data() : empty.data();
            d->connect_port(h, 0, inL.data());
            d->connect_port(h, 1, inR.data());
            // Running in place overwrites inL with whatever run writes, so later cycles may no
            // longer read the sine there.
            d->connect_port(h, 2, c % 11 == 0 ? inL.data() : outL.data());  // in place, at times
            d->connect_port(h, 3, outR.data());
            d->connect_port(h, 4, control);
            d->run(h, n);
            cycles = c + 1;
        }
        // Lowered before the thread ends, so its teardown is not counted.
        tAudio = false;
    });
    audio.join();
    d->deactivate(h);
    d->cleanup(h);
    ::dlclose(so);

    EXPECT_EQ(canary.load(), 2) << "the detector does not see an allocation and its release";
    const char* first = gFirst.load();
    EXPECT_EQ(gCalls.load(), 0) << "called from the audio thread: " << (first ? first : "?");
    // Without this, a count of zero could just mean that the link thread had been idle.
    EXPECT_GT(program.statusLines(), 20) << "the link ran all along";
    EXPECT_GE(program.connections(), 2) << "and connected again after the program hung up";
}

}  // namespace
}  // namespace qrvl
