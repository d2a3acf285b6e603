// Revealing a note in the file manager, against a file manager of the test's
// own on a private session bus: one that holds its answer back, one that
// refuses. The program must never wait for it.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/linux/FileReveal.h"
#include "support/Desktop.h"
#include "support/TestPlayer.h"

namespace qrvl {
namespace {

const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// org.freedesktop.FileManager1 on its own connection, served on the test's
// main context: every ShowItems call is kept unanswered until the test
// answers it.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) {
            ADD_FAILURE() << (error ? error->message : "no bus");
            if (error) g_error_free(error);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* call, gpointer self) {
                const gchar** uris = nullptr;
                const gchar* startup = nullptr;
                g_variant_get(params, "(^a&s&s)", &uris, &startup);
                auto* fm = static_cast<FakeFileManager*>(self);
                fm->uris.push_back(uris && uris[0] ? uris[0] : "");
                g_free(uris);
                fm->held.push_back(call);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              [](GDBusConnection*, const gchar*, gpointer self) {
                                                  static_cast<FakeFileManager*>(self)->owned = true;
                                              },
                                              nullptr, this, nullptr);
    }
    ~FakeFileManager() {
        answerAll(false);
        if (owner_) g_bus_unown_name(owner_);
        if (bus_) g_object_unref(bus_);
    }
    void answerAll(bool ok) {
        for (GDBusMethodInvocation* call : held) {
            if (ok) g_dbus_method_invocation_return_value(call, nullptr);
            else g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no window");
        }
        held.clear();
    }

    bool owned = false;
    std::vector<std::string> uris;
    std::vector<GDBusMethodInvocation*> held;

private:
    GDBusConnection* bus_ = nullptr;
    guint owner_ = 0;
};

// Runs the main context until `pred` holds (10 s at most).
template <class Pred>
bool spinUntil(Pred pred) {
    return test::waitUntil(10, [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return pred();
    });
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FileRevealIT, ASilentFileManagerNeverHoldsTheLoopAndSeesOneRevealAtATime) {
    QRVL_REQUIRE_DESKTOP();
    std::string dir = test::tempDir("reveal");
    // No handler for folders either, so the fallback fails as well.
    ::setenv("XDG_DATA_DIRS", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    test::PrivateBus bus(dir);
    ASSERT_TRUE(bus.ok());
    FakeFileManager fm("unix:path=" + dir + "/bus");
    ASSERT_TRUE(spinUntil([&] { return fm.owned; }));
    std::string note = dir + "/Quorvel 2026-12-20 12.00.txt";
    std::ofstream(note) << "note\n";

    // A file manager that takes longer to answer than the test may run: a
    // reveal that waited for it could not come back at all.
    FileReveal reveal(600000);
    for (int i = 0; i < 10; ++i) reveal.show(note);
    EXPECT_TRUE(reveal.pending());
    ASSERT_TRUE(spinUntil([&] { return fm.uris.size() == 1; }));
    for (int i = 0; i < 10; ++i) reveal.show(note);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(fm.uris.size(), 1u);  // no second reveal while one is under way
    EXPECT_EQ(fm.uris[0], "file://" + dir + "/Quorvel%202026-12-20%2012.00.txt");

    // It refuses, and nothing opens the folder: logged once, however often.
    fm.answerAll(false);
    ASSERT_TRUE(spinUntil([&] { return !reveal.pending(); }));
    reveal.show(note);
    ASSERT_TRUE(spinUntil([&] { return fm.held.size() == 1; }));
    fm.answerAll(false);
    ASSERT_TRUE(spinUntil([&] { return !reveal.pending(); }));
    std::ifstream in(QRVLLogPath());
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(countOf(log, "reveal " + note + ": no file manager"), 1u) << log;

    // One that answers: the reveal is done and the next one goes out.
    reveal.show(note);
    ASSERT_TRUE(spinUntil([&] { return fm.held.size() == 1; }));
    fm.answerAll(true);
    ASSERT_TRUE(spinUntil([&] { return !reveal.pending(); }));
    EXPECT_EQ(fm.uris.size(), 3u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qrvl
