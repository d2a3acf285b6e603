// quorvel-plugin-view: the DAW plugin's window, as a program of its own. It
// shows the same view as the program's window, filled from the link instead
// of the program's publisher, with a simulated DAW as side A; without the
// program the view runs on its own and starts the program in the background.
//
//   quorvel-plugin-view [--play] [--pos S] [--level DB] [--rate HZ]
//                       [--host NAME] [--program PATH] [--port N]
//
// Keys: space plays or stops the DAW, Home moves it to the start.
// Lines on standard input (for scripts and tests), each doing what the
// matching click in the window does:
//   press N       a press on side N's tile (0 A, 1 B, 2 C)
//   toggle N      the play/pause button of side N
//   cmd TEXT      a command word with its arguments, as the view queues it
//   play | stop   the DAW transport
//   quit          close the window
// QRVL_PLUGINVIEW_DUMP=<path>: the record's key fields are written to that
// file after every status period (replaced whole, never half-written).

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>

#include "link/RefClient.h"
#include "platform/Clock.h"
#include "platform/Services.h"
#include "platform/linux/DesktopActions.h"
#include "platform/linux/FrameArea.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "pluginview/DawSim.h"
#include "pluginview/PluginLink.h"
#include "ui/HostedPremView.h"
#include "ui/QRVLPremView.h"
#include "ui/ScaleView.h"

namespace qrvl {
namespace {

struct Options {
    PluginLink::Options link;
    bool play = false;
    double pos = 0;
    double level = -14;
    std::string host = "Simulated DAW";
    std::string program;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--play") o.play = true;
        else if (a == "--pos" && (v = value())) o.pos = std::atof(v);
        else if (a == "--level" && (v = value())) o.level = std::atof(v);
        else if (a == "--rate" && (v = value()) && std::atof(v) > 0) o.link.rate = std::atof(v);
        else if (a == "--host" && (v = value())) o.host = v;
        else if (a == "--program" && (v = value())) o.program = v;
        else if (a == "--port" && (v = value())) o.link.port = std::atoi(v);
        else return false;
    }
    return true;
}

double steadyNow() { return systemClock().steady(); }

struct Host {
    std::shared_ptr<RefClient> rc = std::make_shared<RefClient>();
    std::shared_ptr<DawSim> daw = std::make_shared<DawSim>();
    std::unique_ptr<PluginLink> link;
    std::shared_ptr<HostedPremView> view;
    GMainLoop* loop = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* playButton = nullptr;
    GtkWidget* status = nullptr;
    int rowH = 0;
    int extraW = 0, extraH = 0;  // the window's default size minus the view's area
    bool measured = false;
    guint fdWatch = 0;
    int watchedFd = -1;
    guint stdinWatch = 0;
    bool dragging = false;
    std::string dumpPath;
    std::string stdinBuf;

    void afterInput() {
        link->sendRequests(steadyNow());
        frameAreaQueueFrame(area);
    }
    void setPlaying(bool on) {
        daw->setPlaying(on, steadyNow());
        gtk_button_set_label(GTK_BUTTON(playButton), on ? "\u25A0  Stop" : "\u25B6  Play");
    }
    void writeDump() {
        if (dumpPath.empty()) return;
        const std::string text = link->dump(steadyNow());
        const std::string tmp = dumpPath + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (std::fclose(f) == 0 && ok) std::rename(tmp.c_str(), dumpPath.c_str());
        }
    }
    void command(const std::string& line);
    void watchSocket();
};

gboolean onSocket(gint, GIOCondition, gpointer data) {
    auto* h = static_cast<Host*>(data);
    h->link->readAvailable(steadyNow());
    if (h->link->fd() != h->watchedFd || !h->link->connected()) {
        h->fdWatch = 0;
        h->watchedFd = -1;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void Host::watchSocket() {
    const int fd = link->connected() ? link->fd() : -1;
    if (fd == watchedFd) return;
    if (fdWatch) g_source_remove(fdWatch);
    fdWatch = 0;
    watchedFd = fd;
    if (fd >= 0) fdWatch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onSocket, this);
}

void Host::command(const std::string& line) {
    char word[16] = {0};
    int used = 0;
    if (std::sscanf(line.c_str(), "%15s %n", word, &used) < 1) return;
    const std::string w = word;
    const std::string rest = line.substr(static_cast<std::size_t>(used));
    if (w == "press") {
        // What a click on the tile does, stand-alone mode included.
        view->view().pickSide(std::atoi(rest.c_str()));
    } else if (w == "toggle") {
        rc->toggleReq.store(std::atoi(rest.c_str()));
    } else if (w == "cmd" && !rest.empty()) {
        rc->cmd(rest);
    } else if (w == "play" || w == "stop") {
        setPlaying(w == "play");
    } else if (w == "quit") {
        g_main_loop_quit(loop);
        return;
    } else {
        std::fprintf(stderr, "quorvel-plugin-view: unknown command \"%s\"\n", w.c_str());
        return;
    }
    afterInput();
}

gboolean onStdin(gint fd, GIOCondition, gpointer data) {
    auto* h = static_cast<Host*>(data);
    char chunk[1024];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) {
        h->stdinWatch = 0;
        return G_SOURCE_REMOVE;  // end of input: the window stays
    }
    h->stdinBuf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = h->stdinBuf.find('\n')) != std::string::npos) {
        const std::string line = h->stdinBuf.substr(0, nl);
        h->stdinBuf.erase(0, nl + 1);
        h->command(line);
    }
    if (h->stdinBuf.size() > 4096) h->stdinBuf.clear();
    return G_SOURCE_CONTINUE;
}

void toDesign(Host* h, double& x, double& y) {
    ScaleView::toDesign(gtk_widget_get_width(h->area), gtk_widget_get_height(h->area), h->view->designWidth(),
                        h->view->designHeight(), x, y);
}

void onPressed(GtkGestureClick* g, int clicks, double x, double y, gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g)) != GDK_BUTTON_PRIMARY) return;
    toDesign(h, x, y);
    h->dragging = true;
    h->view->mouseDown(x, y, clicks);
    h->afterInput();
}

void onReleased(GtkGestureClick*, int, double x, double y, gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (!h->dragging) return;
    h->dragging = false;
    toDesign(h, x, y);
    h->view->mouseUp(x, y);
    h->afterInput();
}

void onMotion(GtkEventControllerMotion* m, double x, double y, gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (!h->dragging) return;
    if (!(gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(m)) & GDK_BUTTON1_MASK)) return;
    toDesign(h, x, y);
    h->view->mouseDragged(x, y);
    frameAreaQueueFrame(h->area);
}

gboolean onKey(GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (key == GDK_KEY_Escape && h->view->escape()) {
        frameAreaQueueFrame(h->area);
        return TRUE;
    }
    if (key == GDK_KEY_space) {
        h->setPlaying(!h->daw->playing());
        return TRUE;
    }
    if (key == GDK_KEY_Home) {
        h->daw->setPos(0, steadyNow());
        return TRUE;
    }
    return FALSE;
}

// The view's 20 Hz frame clock: its tick (the stand-alone step), a redraw
// when the frame would change.
gboolean onFrame(gpointer data) {
    auto* h = static_cast<Host*>(data);
    if (h->view->tick()) frameAreaQueueFrame(h->area);
    const double t = h->daw->pos(steadyNow());
    char text[128];
    std::snprintf(text, sizeof text, "DAW %d:%04.1f  \u00b7  %s", static_cast<int>(t / 60), std::fmod(t, 60.0),
                  h->link->connected() ? "linked to Tessaway Quorvel" : "Tessaway Quorvel is not running");
    gtk_label_set_text(GTK_LABEL(h->status), text);
    return G_SOURCE_CONTINUE;
}

// The link's clock: requests, a status line when one is due, the dump.
gboolean onLinkTick(gpointer data) {
    auto* h = static_cast<Host*>(data);
    const double now = steadyNow();
    h->link->tick(now);
    h->watchSocket();
    h->link->readAvailable(now);
    h->writeDump();
    return G_SOURCE_CONTINUE;
}

// Brings the view's area to w x ht. GTK's default size (which follows the
// window's size) counts the window's parts around the area too.
void resizeArea(Host* h, double w, double ht) {
    gtk_window_set_default_size(GTK_WINDOW(h->window), static_cast<int>(std::lround(w)) + h->extraW,
                                static_cast<int>(std::lround(ht)) + h->extraH);
    frameAreaQueueFrame(h->area);
}

// The view's frame is the part of the area it is drawn in, so that the
// grip measures the pointer in the window's pixels.
void fitFrame(Host* h) {
    const double w = gtk_widget_get_width(h->area), ht = gtk_widget_get_height(h->area);
    const double dw = h->view->designWidth(), dh = h->view->designHeight();
    if (w <= 0 || ht <= 0) return;
    if (!h->measured) {
        // The window's parts around the area (the controls' row, any
        // decoration), from its first layout, before any request of ours is
        // on the way.
        h->measured = true;
        int winW = 0, winH = 0;
        gtk_window_get_default_size(GTK_WINDOW(h->window), &winW, &winH);
        if (winW > 0 && winH > 0) {
            h->extraW = winW - static_cast<int>(w);
            h->extraH = winH - static_cast<int>(ht);
        }
    }
    const double s = std::min(w / dw, ht / dh);
    h->view->view().setFrameSize(std::lround(dw * s), std::lround(dh * s));
}

void heightChanged(Host* h) {
    const int w = gtk_widget_get_width(h->area) > 0 ? gtk_widget_get_width(h->area) : 620;
    resizeArea(h, w, h->view->designHeight() * w / h->view->designWidth());
}

// The grip's drag: the window takes the size the view asks for. The frame
// stays the area's until the window has really changed, so the rest of the
// drag is measured against what is on screen.
void scaleChanged(Host* h) {
    resizeArea(h, h->view->view().frameWidth(), h->view->view().frameHeight());
    fitFrame(h);
}

void buildWindow(Host& h, const Options& o) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    h.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(h.window), "Tessaway Quorvel \u2014 Plugin View");
    g_signal_connect_swapped(h.window, "close-request", G_CALLBACK(+[](Host* host) -> gboolean {
                                 g_main_loop_quit(host->loop);
                                 return FALSE;
                             }),
                             &h);

    // The DAW's own controls sit outside the view, as the DAW's would.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(row, 8);
    gtk_widget_set_margin_end(row, 8);
    gtk_widget_set_margin_top(row, 4);
    gtk_widget_set_margin_bottom(row, 4);
    h.playButton = gtk_button_new_with_label("\u25B6  Play");
    g_signal_connect_swapped(h.playButton, "clicked", G_CALLBACK(+[](Host* host) {
                                 host->setPlaying(!host->daw->playing());
                             }),
                             &h);
    GtkWidget* rewind = gtk_button_new_with_label("\u23EE");
    g_signal_connect_swapped(rewind, "clicked", G_CALLBACK(+[](Host* host) {
                                 host->daw->setPos(0, steadyNow());
                             }),
                             &h);
    h.status = gtk_label_new("");
    gtk_widget_set_hexpand(h.status, TRUE);
    gtk_label_set_xalign(GTK_LABEL(h.status), 0);
    gtk_box_append(GTK_BOX(row), h.playButton);
    gtk_box_append(GTK_BOX(row), rewind);
    gtk_box_append(GTK_BOX(row), h.status);

    // The view scaled and centred in its area, as in the program's window.
    h.area = frameAreaNew(h.view);
    gtk_widget_set_hexpand(h.area, TRUE);
    gtk_widget_set_vexpand(h.area, TRUE);
    gtk_widget_set_size_request(h.area, static_cast<int>(0.7 * 620), static_cast<int>(0.7 * 456));
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "pressed", G_CALLBACK(onPressed), &h);
    g_signal_connect(click, "released", G_CALLBACK(onReleased), &h);
    gtk_widget_add_controller(h.area, GTK_EVENT_CONTROLLER(click));
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(onMotion), &h);
    gtk_widget_add_controller(h.area, motion);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), &h);
    gtk_widget_add_controller(h.window, keys);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), row);
    gtk_box_append(GTK_BOX(box), h.area);
    gtk_window_set_child(GTK_WINDOW(h.window), box);
    // (The measure includes the row's margins.)
    gtk_widget_measure(row, GTK_ORIENTATION_VERTICAL, -1, nullptr, &h.rowH, nullptr, nullptr);
    h.extraH = h.rowH;
    gtk_window_set_default_size(GTK_WINDOW(h.window), 620, static_cast<int>(h.view->designHeight()) + h.rowH);
    h.view->heightChanged = [hp = &h] { heightChanged(hp); };
    h.view->view().onScaleChanged = [hp = &h](QRVLPremView&) { scaleChanged(hp); };
    g_signal_connect_swapped(h.area, "resize", G_CALLBACK(+[](Host* host, int, int) { fitFrame(host); }), &h);
    h.view->view().setHostName(o.host);
}

}  // namespace
}  // namespace qrvl

int main(int argc, char** argv) {
    using namespace qrvl;
    // Numbers on the link and in player scripts always use a decimal point.
    std::setlocale(LC_ALL, "C");
    if (locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) uselocale(c);
    std::signal(SIGPIPE, SIG_IGN);

    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: quorvel-plugin-view [--play] [--pos S] [--level DB] [--rate HZ] [--host NAME]\n"
                     "                           [--program PATH] [--port N]\n");
        return 2;
    }
    gtk_disable_setlocale();
    ScaleView::chooseRenderer();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "quorvel-plugin-view: no display to open a window on\n");
        return 1;
    }

    // The stand-alone view plays and reads its reference with the player
    // scripts, which need the desktop's applications and players.
    LinuxApps* apps = new LinuxApps();
    MprisBridge* bridge = new MprisBridge();
    QRVLServices().apps = apps;
    QRVLServices().scripts = bridge;

    Host h;
    h.link = std::make_unique<PluginLink>(h.rc, o.link, h.daw);
    h.daw->setPos(o.pos, steadyNow());
    // The record stays in plugin position: linkUp -1, never written here.
    // Nothing has been published yet, but the link gets the view's usual
    // 1.5 s before the view decides that the program is not running.
    h.rc->publishedAt.store(steadyNow());
    h.view = std::make_shared<HostedPremView>(h.rc, std::make_shared<DesktopActions>(o.program));
    if (const char* d = std::getenv("QRVL_PLUGINVIEW_DUMP")) h.dumpPath = d;
    h.loop = g_main_loop_new(nullptr, FALSE);
    buildWindow(h, o);
    h.setPlaying(o.play);

    const guint frame = g_timeout_add(50, onFrame, &h);
    const guint linkTick = g_timeout_add(std::max(1, static_cast<int>(1000.0 / o.link.rate / 2)), onLinkTick, &h);
    h.stdinWatch = g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onStdin, &h);
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Host*>(data)->loop);
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, quit, &h);
    const guint intr = g_unix_signal_add(SIGINT, quit, &h);

    gtk_window_present(GTK_WINDOW(h.window));
    onLinkTick(&h);
    g_main_loop_run(h.loop);

    for (guint s : {frame, linkTick, term, intr}) g_source_remove(s);
    if (h.stdinWatch) g_source_remove(h.stdinWatch);
    if (h.fdWatch) g_source_remove(h.fdWatch);
    // The view's script queue finishes before the services go.
    h.view->view().waitScripts();
    gtk_window_destroy(GTK_WINDOW(h.window));
    h.view.reset();
    h.link.reset();
    g_main_loop_unref(h.loop);
    QRVLServices().apps = nullptr;
    QRVLServices().scripts = nullptr;
    delete bridge;
    delete apps;
    return 0;
}
