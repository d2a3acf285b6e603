// Starts (locate to 0, then roll) or stops the JACK transport, as a DAW's
// transport bar would: the tests run it under pw-jack so that a host like
// jalv reports a rolling transport to its plugins.
//   qrvl_jack_transport start|stop HOST-OUTPUT-PORT
//
// Under PipeWire the transport belongs to a driver, and a client without
// links may be driven by another one than the host (the dummy driver, or a
// sink of another test): its request then never reaches the host. So the
// client first links an input of its own to one of the host's outputs, which
// puts it in the host's graph, and only then moves the transport.

#include <jack/jack.h>
#include <jack/transport.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

std::atomic<unsigned> cycles {0};

int process(jack_nframes_t, void*) {
    cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Polls every 20 ms for up to `seconds`; `again` runs once a second while it
// has not held (a request a busy server dropped is made again).
bool waitFor(double seconds, const std::function<bool()>& holds, const std::function<void()>& again = {}) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (holds()) return true;
        ::usleep(20000);
        if (again && i % 50 == 49) again();
    }
    return holds();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: qrvl_jack_transport start|stop HOST-OUTPUT-PORT\n");
        return 2;
    }
    const bool stop = std::strcmp(argv[1], "stop") == 0;
    jack_client_t* c = jack_client_open("qrvl-transport", JackNoStartServer, nullptr);
    if (!c) {
        std::fprintf(stderr, "qrvl_jack_transport: no JACK server\n");
        return 1;
    }
    jack_port_t* in = jack_port_register(c, "follow", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(c, process, nullptr);
    if (!in || jack_activate(c) != 0) {
        std::fprintf(stderr, "qrvl_jack_transport: cannot activate\n");
        return 1;
    }
    if (jack_connect(c, argv[2], jack_port_name(in)) != 0 ||
        !waitFor(3, [&] { return jack_port_connected_to(in, argv[2]) != 0; })) {
        std::fprintf(stderr, "qrvl_jack_transport: cannot link %s\n", argv[2]);
        return 1;
    }
    // A few cycles in the host's graph before the first request.
    const unsigned linked = cycles.load();
    if (!waitFor(3, [&] { return cycles.load() > linked + 4; })) {
        std::fprintf(stderr, "qrvl_jack_transport: the graph does not run\n");
        return 1;
    }

    jack_position_t p;
    auto state = [&] { return jack_transport_query(c, &p); };
    bool done;
    if (stop) {
        jack_transport_stop(c);
        done = waitFor(3, [&] { return state() == JackTransportStopped; }, [&] { jack_transport_stop(c); });
    } else {
        // Stopped at frame 0 first, so that the frame reported below is the
        // one the new roll reached, never one from before the locate.
        jack_transport_stop(c);
        jack_transport_locate(c, 0);
        done = waitFor(
            3, [&] { return state() == JackTransportStopped && p.frame == 0; },
            [&] {
                jack_transport_stop(c);
                jack_transport_locate(c, 0);
            });
        jack_transport_start(c);
        done = done && waitFor(3, [&] { return state() == JackTransportRolling; }, [&] { jack_transport_start(c); });
    }
    const jack_transport_state_t s = state();
    // A few cycles more, so that the change reaches every client.
    ::usleep(100000);
    const char* names[] = {"stopped", "rolling", "looping", "starting", "net-starting"};
    std::printf("%s at frame %u\n", s >= 0 && s <= 4 ? names[s] : "?", p.frame);
    jack_client_close(c);
    return done ? 0 : 1;
}
