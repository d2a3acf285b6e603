/*
 * Guards the record's strings, menu, command queue and seek callback with one mutex, so that each
 * call reads or changes them as a whole. Readers get copies, which stay usable after the lock is
 * released. The mutex is not recursive: a thread already holding it must not call these methods.
 */
#include "link/RefClient.h"

namespace qrvl {

void RefClient::setSlotName(int i, const std::string& s) {
    if (i < 0 || i > 2) return;
    std::lock_guard<std::mutex> g(lock);
    slotName[i] = s;
}

void RefClient::setSlotTitle(int i, const std::string& s) {
    if (i < 0 || i > 2) return;
    std::lock_guard<std::mutex> g(lock);
    slotTitle[i] = s;
}

std::string RefClient::slotNameAt(int i) const {
    if (i < 0 || i > 2) return {};
    std::lock_guard<std::mutex> g(lock);
    return slotName[i];
}

std::string RefClient::slotTitleAt(int i) const {
    if (i < 0 || i > 2) return {};
    std::lock_guard<std::mutex> g(lock);
    return slotTitle[i];
}

void RefClient::setMenu(int slot, int selected, std::vector<std::string> items) {
    std::lock_guard<std::mutex> g(lock);
    menuSlot = slot;
    menuSel = selected;
    menuItems = std::move(items);
    // A new number for each call lets a reader tell a menu set again with the same items from the
    // one before; closeMenu leaves it as it is.
    ++menuSeq;
}

void RefClient::cmd(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    cmdQueue.push_back(text);
}

std::vector<std::string> RefClient::takeCommands() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(cmdQueue);
    return out;
}

std::string RefClient::get(const std::string RefClient::*field) const {
    std::lock_guard<std::mutex> g(lock);
    return this->*field;
}

void RefClient::set(std::string RefClient::*field, const std::string& value) {
    std::lock_guard<std::mutex> g(lock);
    this->*field = value;
}

RefClient::Menu RefClient::menu() const {
    std::lock_guard<std::mutex> g(lock);
    return Menu {menuSlot, menuSel, menuSeq, menuItems};
}

void RefClient::closeMenu() {
    std::lock_guard<std::mutex> g(lock);
    menuSlot = -1;
}

void RefClient::setSeekA(SeekA f) {
    std::lock_guard<std::mutex> g(lock);
    seekA = std::move(f);
}

bool RefClient::hasSeekA() const {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<bool>(seekA);
}

bool RefClient::callSeekA(double t) const {
    // The call runs on a copy, so the callback may itself take the lock, and setSeekA can replace
    // the stored one meanwhile without destroying the one running.
    SeekA f;
    {
        std::lock_guard<std::mutex> g(lock);
        f = seekA;
    }
    return f ? f(t) : false;
}

}  // namespace qrvl
