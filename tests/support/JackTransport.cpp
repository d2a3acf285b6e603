// Starts (locate to 0, then roll) or stops the JACK transport, as a DAW's
// transport bar would: the tests run it under pw-jack so that a host like
// jalv reports a rolling transport to its plugins.
//   qrvl_jack_transport start|stop

#include <jack/jack.h>
#include <jack/transport.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool stop = argc > 1 && std::strcmp(argv[1], "stop") == 0;
    jack_client_t* c = jack_client_open("qrvl-transport", JackNoStartServer, nullptr);
    if (!c) {
        std::fprintf(stderr, "qrvl_jack_transport: no JACK server\n");
        return 1;
    }
    jack_activate(c);
    if (stop) {
        jack_transport_stop(c);
    } else {
        jack_transport_locate(c, 0);
        jack_transport_start(c);
    }
    // Until the change has taken (a busy server takes a few cycles), then a
    // few cycles more, so it reaches every client.
    jack_position_t p;
    jack_transport_state_t s = jack_transport_query(c, &p);
    for (int i = 0; i < 150 && (s == JackTransportRolling) == stop; ++i) {
        ::usleep(20000);
        s = jack_transport_query(c, &p);
        // A request the server dropped (a locate still settling) is made again.
        if (i % 25 == 24 && (s == JackTransportRolling) == stop) {
            if (stop) jack_transport_stop(c);
            else jack_transport_start(c);
        }
    }
    ::usleep(100000);
    const char* names[] = {"stopped", "rolling", "looping", "starting", "net-starting"};
    std::printf("%s at frame %u\n", s >= 0 && s <= 4 ? names[s] : "?", p.frame);
    jack_client_close(c);
    return 0;
}
