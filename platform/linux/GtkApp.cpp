#include "platform/linux/GtkApp.h"

#include <gtk/gtk.h>


#include "link/RefClient.h"
#include "platform/Log.h"

namespace qrvl {

struct GtkApp::Impl {
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    std::shared_ptr<RefClient> ui;
    Hooks hooks;
    bool launched = false;
    bool terminated = false;
    bool regular = true;

    void endOnce() {
        if (terminated) return;
        terminated = true;
        if (hooks.terminating) hooks.terminating();
    }
};

namespace {

// Design size of the window's content until the view sets its own.
constexpr int kDesignWidth = 620;
constexpr int kDesignHeight = 456;

bool argsAskForBackground(GApplicationCommandLine* cmdline) {
    GVariantDict* options = g_application_command_line_get_options_dict(cmdline);
    return options && g_variant_dict_contains(options, "background");
}

int onCommandLine(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
        if (!impl->launched) {
            impl->launched = true;
            // Keep running while the window is hidden (quiet and helper mode).
            g_application_hold(app);
            if (impl->hooks.launched) impl->hooks.launched();
        }
        return 0;
    }
    // Another launch. The plugin's view starting us hidden is not the user
    // reopening the program, so "--background" leaves the window alone.
    if (!argsAskForBackground(cmdline) && impl->hooks.reopened) impl->hooks.reopened();
    return 0;
}

void onShutdown(GApplication*, gpointer data) { static_cast<GtkApp::Impl*>(data)->endOnce(); }

}  // namespace

GtkApp::GtkApp() : impl_(std::make_unique<Impl>()) {}

GtkApp::~GtkApp() {
    if (impl_->app) g_object_unref(impl_->app);
}

int GtkApp::run(const char* argv0, bool background, Hooks hooks) {
    impl_->hooks = std::move(hooks);
    // Our own "C" locale must survive GTK's start-up.
    gtk_disable_setlocale();
    impl_->app = gtk_application_new("audio.qrvl.premium.app", G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(onCommandLine), impl_.get());
    g_signal_connect(impl_->app, "shutdown", G_CALLBACK(onShutdown), impl_.get());
    // The program reads its own arguments (unknown ones are ignored, as they
    // always were); GApplication only needs to tell a running instance whether
    // this launch asked to stay hidden.
    static const GOptionEntry entries[] = {
        {"background", 0, 0, G_OPTION_ARG_NONE, nullptr, "Run hidden as the plugin's helper", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(impl_->app), entries);
    char* args[] = {const_cast<char*>(argv0), const_cast<char*>("--background"), nullptr};
    return g_application_run(G_APPLICATION(impl_->app), background ? 2 : 1, args);
}

void GtkApp::buildWindow(std::shared_ptr<RefClient> ui) {
    impl_->ui = std::move(ui);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window.qrvl-main { background-color: rgb(7, 9, 13); }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* win = gtk_application_window_new(impl_->app);
    gtk_widget_add_css_class(win, "qrvl-main");
    gtk_window_set_title(GTK_WINDOW(win), "Tessaway Quorvel");
    gtk_window_set_default_size(GTK_WINDOW(win), kDesignWidth, kDesignHeight);
    // Closing only hides the window; the program keeps running.
    gtk_window_set_hide_on_close(GTK_WINDOW(win), TRUE);
    impl_->window = win;
}

void GtkApp::showWindow() {
    if (!impl_->window) return;
    gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkApp::hideWindow() {
    if (impl_->window) gtk_widget_set_visible(impl_->window, FALSE);
}

void GtkApp::setActivationPolicy(bool regular) {
    impl_->regular = regular;
    if (!regular) hideWindow();
}

void GtkApp::terminate() {
    if (!impl_->app) return;
    impl_->endOnce();
    g_application_quit(G_APPLICATION(impl_->app));
}

void GtkApp::alert(const std::string& message, std::function<void()> dismissed) {
    ask(message, "", {"OK"}, [done = std::move(dismissed)](int) {
        if (done) done();
    });
}

void GtkApp::ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
                 std::function<void(int)> answered) {
    GtkWindow* parent = impl_->window && gtk_widget_get_visible(impl_->window) ? GTK_WINDOW(impl_->window) : nullptr;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "Tessaway Quorvel");
    gtk_window_set_application(GTK_WINDOW(dialog), impl_->app);
    auto* done = new std::function<void(int)>(std::move(answered));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* fn = static_cast<std::function<void(int)>*>(data);
            gtk_window_destroy(GTK_WINDOW(d));
            // Closing the alert without a button answers -1, which every
            // caller treats like its harmless button (OK, Later).
            if (*fn) (*fn)(response >= 0 ? response : -1);
        }),
        done, [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
        G_CONNECT_DEFAULT);
    RefMuteLog("alert: " + message);
    gtk_window_present(GTK_WINDOW(dialog));
}

bool GtkApp::windowVisible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

void GtkApp::openURL(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        RefMuteLog("open " + url + ": " + (error ? error->message : "no handler"));
        if (error) g_error_free(error);
    }
}

}  // namespace qrvl
