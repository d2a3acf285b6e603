// The settings the program keeps: side A's application, and the two slots,
// which are written on every change of a source or gain (but never read
// back: a new run starts with empty references).

#include "app/AppDelegate.h"
#include "platform/Apps.h"
#include "platform/Preferences.h"

namespace qrvl {

void AppDelegate::save() {
    if (!p_.prefs) return;
    const char* prefixes[2] = {"B", "C"};
    for (int i = 0; i < 2; ++i) {
        const Slot& s = _slots[i];
        std::string p = prefixes[i];
        p_.prefs->setInt(p + "Kind", s.kind);
        p_.prefs->setString(p + "Track", s.trackId);
        p_.prefs->setString(p + "Title", "");  // slots carry no title of their own
        p_.prefs->setString(p + "File", s.filePath);
        // The application stays under its old key; which of its instances,
        // when it runs several, goes beside it (0 for the application as a whole).
        int instance = 0;
        p_.prefs->setString(p + "App", AppOfInstance(s.app, &instance));
        p_.prefs->setInt(p + "AppInstance", instance);
        p_.prefs->setDouble(p + "Gain", s.gainDb);
    }
}

void AppDelegate::storeABundle(const std::string& bundle) {
    if (!p_.prefs) return;
    if (bundle.empty()) p_.prefs->remove("ABundle");
    else p_.prefs->setString("ABundle", bundle);
}

}  // namespace qrvl
