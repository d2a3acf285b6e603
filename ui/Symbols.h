#pragma once

// The view's symbols: our own vector icons under the symbol names the panels
// ask for, tinted and cached per name and colour.

#include <cairo.h>

#include <map>
#include <string>
#include <unordered_map>

#include "ui/Kit.h"

namespace qrvl::ui {

// The natural size of a named icon, design units; false for an unknown name.
bool symbolSize(const std::string& name, double* w, double* h);

// Draws the icon's shapes in the current source inside (0, 0, w, h) of its
// natural size; false (and nothing drawn) for an unknown name.
bool drawIcon(cairo_t* cr, const std::string& name);

class SymbolCache {
public:
    SymbolCache() = default;
    ~SymbolCache();
    SymbolCache(const SymbolCache&) = delete;
    SymbolCache& operator=(const SymbolCache&) = delete;

    // "name|r|g|b|a" with three decimals per component.
    static std::string key(const std::string& name, Rgba c);

    // Draws the named symbol tinted with c, fitted and centred in r. Nothing
    // is drawn, and nothing cached, for a name we have no icon for.
    bool draw(cairo_t* cr, const std::string& name, Rect r, Rgba c);

    size_t size() const { return entries_.size(); }
    bool has(const std::string& key) const { return entries_.count(key) != 0; }

private:
    // One tinted symbol; its pixels are kept per device size, since the
    // same symbol is shown at one size per place and scale.
    struct Entry {
        std::map<std::pair<int, int>, cairo_surface_t*> images;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qrvl::ui
