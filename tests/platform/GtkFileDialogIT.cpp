// The file chooser on the test desktop's display: GTK's own chooser dialog
// (the test desktop has no portal), answered through the chooser itself.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/linux/GtkFileDialog.h"
#include "support/Desktop.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;

const char* const kMessage = "Choose a reference track (WAV, AIFF, MP3, M4A…)";
const std::vector<std::string> kTypes {"wav", "wave", "aif", "aiff", "mp3", "m4a", "aac", "flac", "caf"};

void spinUntil(double seconds, const std::function<bool()>& done) {
    const gint64 until = g_get_monotonic_time() + gint64(seconds * 1e6);
    while (!done() && g_get_monotonic_time() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
}

// The chooser's own window among GTK's toplevels.
GtkWidget* chooserWindow() {
    GListModel* tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
        auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
        g_object_unref(w);
        if (GTK_IS_FILE_CHOOSER(w) && gtk_widget_get_visible(w)) return w;
    }
    return nullptr;
}

bool offers(GtkWidget* chooser, const char* name) {
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
    if (!filter) return true;
    GFileInfo* info = g_file_info_new();
    g_file_info_set_display_name(info, name);
    g_file_info_set_name(info, name);
    g_file_info_set_content_type(info, "application/octet-stream");
    const bool yes = gtk_filter_match(GTK_FILTER(filter), info);
    g_object_unref(info);
    return yes;
}

class FileChooser : public testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        ::setenv("HOME", home_.dir.c_str(), 1);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ASSERT_TRUE(gtk_init_check());
        // Recent files are recorded under the application's name.
        if (!g_get_application_name() || !g_get_prgname()) g_set_prgname("tessaway-quorvel");
    }
    void TearDown() override {
        spinUntil(0.2, [] { return false; });
    }

    test::TempHome home_;
};

TEST_F(FileChooser, OffersOnlyAudioFilesAndHandsBackTheTypedPath) {
    fs::path song = home_.dir / "My Song.FLAC";
    std::ofstream(song) << "x";

    GtkFileDialog dialog;
    std::optional<std::string> answer;
    int answers = 0;
    dialog.chooseFile(kMessage, kTypes, [&](const std::string& path) {
        answer = path;
        ++answers;
    });
    EXPECT_TRUE(dialog.showing());
    GtkWidget* chooser = nullptr;
    spinUntil(5, [&] { return (chooser = chooserWindow()) != nullptr; });
    ASSERT_TRUE(chooser) << "no chooser on screen";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), kMessage);

    for (const char* yes : {"a.wav", "b.WAVE", "c.aif", "d.Aiff", "e.mp3", "f.m4a", "g.aac", "h.flac", "i.caf"})
        EXPECT_TRUE(offers(chooser, yes)) << yes;
    for (const char* no : {"notes.txt", "movie.mp4", "wav", "song.wav.part", "x.ogg"})
        EXPECT_FALSE(offers(chooser, no)) << no;

    // The user picks the file and confirms. This goes through the chooser's
    // own API rather than synthetic keys: keys typed on the shared display
    // would reach whatever window other tests have focused.
    GFile* file = g_file_new_for_path(song.c_str());
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file, nullptr);
    g_object_unref(file);
    spinUntil(5, [&] {
        GFile* selected = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        bool ready = selected && g_file_peek_path(selected) == song.string();
        if (selected) g_object_unref(selected);
        return ready;
    });
    // Its Open button, which also lists the file among the recent ones.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(open);
    gtk_widget_activate(open);
    G_GNUC_END_IGNORE_DEPRECATIONS
    spinUntil(15, [&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value()) << "the chooser did not answer";
    EXPECT_EQ(*answer, song.string());
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(dialog.showing());
    spinUntil(1, [] { return chooserWindow() == nullptr; });
    EXPECT_EQ(chooserWindow(), nullptr);

    // The chooser lists the pick among the desktop's recent files; a file
    // the program then refuses (this one is not audio) leaves the list.
    GtkRecentManager* recent = gtk_recent_manager_get_default();
    gchar* uri = g_filename_to_uri(song.c_str(), nullptr, nullptr);
    auto listed = [&] {
        GtkRecentInfo* info = gtk_recent_manager_lookup_item(recent, uri, nullptr);
        if (info) gtk_recent_info_unref(info);
        return info != nullptr;
    };
    spinUntil(5, listed);
    EXPECT_TRUE(listed()) << uri;
    dialog.refused(song.string());
    EXPECT_FALSE(listed());
    g_free(uri);
}

TEST_F(FileChooser, CancellingAnswersWithNothing) {
    GtkFileDialog dialog;
    std::optional<std::string> answer;
    dialog.chooseFile(kMessage, kTypes, [&](const std::string& path) { answer = path; });
    GtkWidget* chooser = nullptr;
    spinUntil(5, [&] { return (chooser = chooserWindow()) != nullptr; });
    ASSERT_TRUE(chooser);
    gtk_window_close(GTK_WINDOW(chooser));  // the window's close button, or Escape
    spinUntil(10, [&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "");
}

TEST_F(FileChooser, ASecondRequestCancelsTheFirstAndDestroyingCleansUp) {
    std::vector<std::string> answers;
    {
        GtkFileDialog dialog;
        dialog.chooseFile(kMessage, kTypes, [&](const std::string& p) { answers.push_back("first:" + p); });
        dialog.chooseFile(kMessage, kTypes, [&](const std::string& p) { answers.push_back("second:" + p); });
        EXPECT_EQ(answers, std::vector<std::string> {"first:"});
        spinUntil(5, [] { return chooserWindow() != nullptr; });
        EXPECT_TRUE(dialog.showing());
    }  // gone with the chooser still up: nobody is called back
    spinUntil(1, [] { return chooserWindow() == nullptr; });
    EXPECT_EQ(chooserWindow(), nullptr);
    EXPECT_EQ(answers, std::vector<std::string> {"first:"});
}

}  // namespace
}  // namespace qrvl
