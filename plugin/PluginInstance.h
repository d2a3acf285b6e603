#pragma once

// What the plugin's UI reaches of its plugin instance through the host's
// instance-access feature. The LV2 handle the instance gives the host is a
// `PluginInstance*`, so the UI casts the feature's data back to one.
//
// The instance owns the link to the program (on a thread of its own) and the
// record that link fills from the program's state lines; the view in the UI
// draws from the record and writes its requests into it, exactly as the
// plugin view's window does. Both objects live as long as the instance.

#include <memory>

namespace qrvl {

class RefClient;
class ViewActions;

class PluginInstance {
public:
    virtual ~PluginInstance() = default;

    // The record shared by the instance's link and the UI's view.
    virtual std::shared_ptr<RefClient> record() = 0;
    // What the view's buttons ask of the desktop (open the sound settings,
    // start the program, quit an old copy), done without GTK: the host may
    // run a toolkit of its own.
    virtual std::shared_ptr<ViewActions> actions() = 0;
    // The view queued requests (a press, a command): send them now rather
    // than at the link's next status period. Never blocks.
    virtual void requestsPending() = 0;
};

}  // namespace qrvl
