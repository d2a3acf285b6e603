#pragma once

#include <memory>
#include <string>

namespace qrvl {

// Shows a file selected in the file manager (the file managers' common
// D-Bus interface, org.freedesktop.FileManager1), else opens its folder with
// whatever handles folders. Everything is asynchronous, on the main loop's
// context: the program never waits for a file manager that is slow or does
// not answer. A reveal asked for while one is under way is skipped, and a
// failure is logged once, so a flood of notes neither stalls nor floods.
class FileReveal {
public:
    // `timeoutMs`: how long the file manager has to answer before the
    // folder is opened instead.
    explicit FileReveal(int timeoutMs = 3000);
    ~FileReveal();
    FileReveal(const FileReveal&) = delete;
    FileReveal& operator=(const FileReveal&) = delete;

    void show(const std::string& path);
    bool pending() const;

    struct State;

private:
    std::shared_ptr<State> s_;  // shared with the calls in flight
};

}  // namespace qrvl
