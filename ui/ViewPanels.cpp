// The source boxes over the tiles, the capture banner over the tools, the
// in-view menus and the resize grip of a plugin view.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/Glow.h"
#include "ui/Layout.h"
#include "ui/QRVLPremView.h"

namespace qrvl {

using namespace ui;

namespace {

// The view's own build, shown beside the program's in the diagnostics of an
// old copy.
constexpr const char* kViewBuild = "41";

// Drawing and menu placement both take their geometry from here, so a menu opens under the box it
// belongs to. Side i lies i * kTileStep to the right of the first; top and height are the same for
// all three.
Rect sourceBox(int i) { return {kTileX + i * kTileStep, 58, kTileW, 28}; }

}  // namespace

// With standalone set, drawSources leaves all three pick rects empty and draws no arrows.
bool QRVLPremView::canPick() const { return !_c->standalone.load(); }

void QRVLPremView::openSourceMenu(int side) {
    if (side < 0 || side > 2) return;
    // The box's bottom is at 58 + 28 = 86; two units of gap and the 12 taken off for content
    // coordinates put the menu at y = 76.
    const Rect box = sourceBox(side);
    // Two units under the box, in content coordinates.
    _menuAt = {box.x, box.y + box.h + 2 - 12};
    // toolsClick sets this to true for the sync menu, so it has to be put back here or a source
    // menu would open upwards.
    _menuUp = false;
    _c->cmd("menu " + std::to_string(side));
    setNeedsDisplay();
}

void QRVLPremView::drawSources(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    fillRect(cr, {230, 46, 1, 12}, pal::divider);
    const std::string host = hostName();
    const bool hidden = display_.hidden;
    const int current = display_.side;
    static const char* const letters[3] = {"A", "B", "C"};
    bool pickable[3];
    for (int i = 0; i < 3; ++i) {
        // Side A can be picked only while noPlugin is set; B and C need no such condition. Hidden
        // names or standalone rule out all three.
        pickable[i] = !hidden && (i != 0 || c.noPlugin.load()) && canPick();
        // Stored before the damage test below, so the rects stay current even in a frame that
        // skips drawing the boxes.
        _pickRect[i] = pickable[i] ? sourceBox(i) : Rect {};
    }
    if (!kit_->damage.touches(cr, {sourceBox(0).x, 58, sourceBox(2).x + kTileW - sourceBox(0).x, 28})) return;
    for (int i = 0; i < 3; ++i) {
        const Rect r = sourceBox(i);
        std::string name;
        // Slots are numbered differently from sides: B and C read slots 0 and 1, while A reads
        // slot 2, and that only when linkUp is not -1. Otherwise A's name stays empty and the
        // label falls back to the host's name.
        if (i == 0)
            name = c.linkUp.load() == -1 ? std::string() : c.slotNameAt(2);
        else
            name = c.slotNameAt(i - 1);
        std::string label;
        if (hidden)
            label = "Hidden";
        else if (!name.empty())
            label = name;
        else if (i == 0)
            label = host.empty() ? "Your DAW" : host;
        else
            label = pickable[i] ? "Choose" : "Reference";
        const bool emptySlot = i != 0 && !hidden && name.empty() && pickable[i];

        const Rect box = r.inset(0.5);
        fillRounded(cr, *kit_->glows, box, 7, pal::tileFill);
        if (emptySlot) {
            const double dash[2] = {3, 3};
            cairo_set_dash(cr, dash, 2, 0);
            strokeRounded(cr, box, 7, 1, white(0.32));
            // The dash pattern stays in the cairo context until changed, so it is cleared before
            // anything else is stroked.
            cairo_set_dash(cr, nullptr, 0, 0);
        } else {
            strokeRounded(cr, *kit_->glows, box, 7, 1, pal::outline);
        }

        const std::uint32_t col = sideColour(i);
        const Rect badge {r.x + 5, r.y + 5.5, 17, 17};
        // While hidden, all badges share one white fill: neither the side's colour nor the
        // stronger 0.3 of the current side may show.
        fillRounded(cr, *kit_->glows, badge, 4.5, hidden ? white(0.1) : hex(col, i == current ? 0.3 : 0.18));
        const Attr la {sys(10, Weight::Bold), hidden ? white(0.7) : hex(col), 0};
        const double lh = t.height(letters[i], la);
        t.drawCentred(cr, letters[i], badge.x + badge.w / 2, badge.y + (badge.h - lh) / 2, la);

        // The 27 on the left clears the badge (5 + 17, and a gap of 5). On the right, 16 units are
        // kept for the arrow of a pickable box, 6 otherwise.
        const Rect text {r.x + 27, r.y + 7, r.w - 27 - (pickable[i] ? 16 : 6), 15};
        t.drawLine(cr, label, text, sys(10.5, Weight::Semibold), white(emptySlot ? 0.75 : 0.9), false);
        if (pickable[i]) t.draw(cr, "\u25be", r.x + r.w - 13, r.y + 6.5, {sys(10), white(0.45), 0});
    }
}

// Decides in three steps: whether there is trouble at all, whether it has lasted long enough, and
// which reason to show. The press rect and the shown flag are cleared first, so every early return
// leaves no banner behind.
void QRVLPremView::drawCapture(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    _capRect = {};
    bannerShown_ = false;
    const int lit = c.lit.load();
    const int code = c.capBlocked.load();
    const bool standalone = c.standalone.load();
    // Without a sound server nothing plays on any side: that shows at once.
    const bool noServer = code == RefClient::kNoSoundServer && !standalone;
    // Apart from a missing server, trouble needs side B or C lit and a code of 0 or more. Code 0
    // counts only while the reference plays and, unless standalone, its level is under 0.00001:
    // playing at level 0.2 with code 0 is fine. A code of 1 or more counts whatever the level.
    const bool trouble = noServer || ((lit == 1 || lit == 2) && code >= 0 &&
                                      (c.refPlaying.load() || code == 6 || code == 14 ||
                                       code == RefClient::kUnmatchedSound) &&
                                      (standalone || c.refLevel.load() < 0.00001f || code >= 1));
    if (!trouble) {
        // Zero means no trouble is being timed, so the next one gets its full six seconds again.
        _silentSince = 0;
        return;
    }
    const double now = this->now();
    if (_silentSince == 0) _silentSince = now;
    // Six seconds of continuous trouble before anything shows: a reference
    // that is just starting is often silent for a moment.
    if (!noServer && now - _silentSince <= 6 && !std::getenv("QRVL_SNAPWHY")) {
        dependsOnTime(kCapture);  // the banner shows once the six seconds are up
        return;
    }

    // The first match wins, so standalone and link reasons hide the capture code. Code 14 is left
    // out on purpose: with the link up it ends as 0 and takes the "isn't playing" banner below.
    int why = 0;
    const int linkUp = c.linkUp.load();
    if (standalone) {
        why = 9;
    } else if (linkUp == -1 && c.linkConnects.load() == 0) {
        // The link is down and has never connected. Tested before the build number, so 12 is
        // reached only after at least one connect.
        why = 13;
    } else if (linkUp == -1 && c.appBuild.load() <= 40) {
        why = 12;
    } else if (code > 0 && code != 14) {
        why = code;
    }
    // With the analyzer open the banner covers the spectrum and figures boxes; closed, it covers
    // the tools.
    const double y = anaOpen() ? 422 : 298;

    bannerShown_ = true;
    if (why == 0) {
        // Recorded as 14 rather than 0. _capRect stays empty, as this banner has no button.
        _why = 14;
        // Under the blind test neither line may give the source away.
        const std::string slotName = c.blind.load() ? std::string() : c.slotNameAt(lit - 1);
        const std::string name = slotName.empty() ? std::string("The reference") : slotName;
        const Rect box {22, y, 576, 56};
        fillRounded(cr, box, 10, rgb(17, 26, 36, 0.98));
        strokeRounded(cr, box.inset(0.5), 10, 1, hex(kSideA));
        t.drawIn(cr, name + " isn't playing", {38, y + 10, 544, 16}, {sys(12.5, Weight::Bold), hex(kSideA), 0},
                 Text::Align::Left, Trunc::Tail);
        t.drawIn(cr,
                 "Press play in " + (slotName.empty() ? std::string("the reference app") : slotName) +
                     " (or the play button here).",
                 {38, y + 30, 544, 16}, {sys(10.5), pal::bright, 0}, Text::Align::Left, Trunc::Tail);
        return;
    }

    _why = why;
    const Rect box {22, y, 576, 112};
    fillRounded(cr, box, 10, rgb(26, 20, 8, 0.97));
    strokeRounded(cr, box.inset(0.5), 10, 1, pal::amber);
    t.drawIn(cr, "No sound from the reference", {38, y + 12, 544, 16}, {sys(12.5, Weight::Bold), pal::amber, 0},
             Text::Align::Left, Trunc::Tail);
    t.drawWrapped(cr, captureMessage(why), {38, y + 32, 544, 36}, {sys(10.5), pal::bright, 0}, false);
    _capRect = {38, y + 72, 170, 28};
    fillRounded(cr, _capRect, 7, pal::amber);
    const Attr ba {sys(11.5, Weight::Semibold), rgb(17, 17, 17), 0};
    const Rect title = _capRect.inset(4, 7);
    // The height of "Ag", with its ascender and descender, centres the title, so the baseline does
    // not depend on which letters a title contains.
    t.drawIn(cr, captureButton(why), {title.x, title.y + (title.h - t.height("Ag", ba)) / 2, title.w, title.h}, ba,
             Text::Align::Centre, Trunc::Tail);
    if (why == 12) drawDiagnostics(cr, _capRect);
}

void QRVLPremView::drawDiagnostics(cairo_t* cr, Rect button) {
    RefClient& c = *_c;
    diagShown_ = true;
    // The copies found running are looked up anew for every frame.
    dependsOnTime(kWhole);
    std::string running;
    // Without actions_ the list stays empty and reads "none found".
    if (actions_) {
        for (const ViewActions::Copy& copy : actions_->runningCopies()) {
            if (!running.empty()) running += "; ";
            running += "build " + (copy.version.empty() ? std::string("?") : copy.version) + " at " +
                       (copy.path.empty() ? std::string("?") : copy.path);
        }
    }
    if (running.empty()) running = "none found";
    const std::string last = c.get(&RefClient::linkLast);
    // Holds just the numbers and the build. The last link message, whose length is not known, is
    // appended as a string below and cannot be cut off by this buffer.
    char tail[320];
    std::snprintf(tail, sizeof tail, "  \u00b7  app build %d / plugin %s  \u00b7  link: %lld tries, %lld connects, %lld lines, err %d, last \u201c",
                  c.appBuild.load(), kViewBuild, static_cast<long long>(c.linkTries.load()),
                  static_cast<long long>(c.linkConnects.load()), static_cast<long long>(c.linkLines.load()),
                  c.linkErr.load());
    const std::string text = "Running: " + running + tail + last + "\u201d";
    kit_->text.drawWrapped(cr, text, {button.x + 180, button.y - 2, 364, 32}, {sys(9), pal::light, 0}, true);
}

void QRVLPremView::drawMenu(cairo_t* cr) {
    // Cleared before the early return, so a closed menu leaves no rect for menuClick to hit.
    _menuRect = {};
    const RefClient::Menu m = _c->menu();
    if (m.slot < 0 || m.items.empty()) return;
    const int n = static_cast<int>(m.items.size());
    const MenuBox f = menuFrame(_menuAt.x, _menuAt.y, _menuUp, n, bodyHeight());
    _menuRect = {f.x, f.y, f.w, f.h};
    const Rect& r = _menuRect;

    Glow(cr, *kit_->glows, rgb(0, 0, 0, 0.7), 14, r,
         [&](cairo_t* g) { fillRounded(g, r, 9, pal::menuFill); });
    strokeRounded(cr, r.inset(0.5), 9, 1, pal::outline);

    const std::uint32_t on = gOn();
    Text& t = kit_->text;
    for (int i = 0; i < n; ++i) {
        // Entries start 5 units down and are 24 high, so entry 2 begins at r.y + 53. menuClick
        // finds the entry through menuEntryAt, which has to use the same spacing.
        const double top = r.y + 5 + 24.0 * i;
        const bool sel = i == m.sel;
        if (sel) fillRounded(cr, {r.x + 5, top + 1, 240, 22}, 5, hex(on, 0.12));
        t.drawLine(cr, m.items[i], {r.x + 27, top + 5, 212, 15}, sys(11.5, sel ? Weight::Semibold : Weight::Medium),
                   sel ? hex(on) : pal::menuText, false);
        if (sel) t.draw(cr, "\u2713", r.x + 12, top + 4.5, {sys(11, Weight::Bold), hex(on), 0});
    }
}

bool QRVLPremView::menuClick(Point p) {
    // Taken as a copy before closeMenu, because the slot and the entries are still needed
    // afterwards. False tells the caller that no menu was open and the press is still free.
    const RefClient::Menu m = _c->menu();
    if (m.slot < 0 || m.items.empty()) return false;
    // Any press while a menu is shown closes it.
    _c->closeMenu();
    if (_menuRect.contains(p.x, p.y)) {
        const int n = static_cast<int>(m.items.size());
        const int f = menuEntryAt(_menuRect.y, p.y);
        // Guards against a press inside the frame but on no entry, which closes the menu without a
        // choice.
        if (f >= 0 && f < n) {
            // Slot 3 is the sync menu. Its entry 0 stands for -1, sync off, and entry 1 for side
            // 0, hence f - 1. The store lets the tile change before the program answers.
            if (m.slot == 3) {
                _c->syncLead.store(f - 1);
                _c->cmd("sync " + std::to_string(f - 1));
            } else {
                _c->cmd("pick " + std::to_string(m.slot) + " " + std::to_string(f));
            }
        }
    }
    setNeedsDisplay();
    return true;
}

// Closes the menu without choosing. False means there was nothing to cancel.
bool QRVLPremView::cancelMenu() {
    const RefClient::Menu m = _c->menu();
    if (m.slot < 0 || m.items.empty()) return false;
    _c->closeMenu();
    setNeedsDisplay();
    return true;
}

// Drawn only while linkUp is -1. Both strokes are measured from the bottom edge, so they follow
// the height as the analyzer opens and closes.
void QRVLPremView::drawGrip(cairo_t* cr) {
    if (_c->linkUp.load() != -1) return;
    const double H = designHeight();
    setSource(cr, withAlpha(pal::secondary, 0.9));
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 606, H - 4);
    cairo_line_to(cr, 616, H - 14);
    cairo_move_to(cr, 611, H - 4);
    cairo_line_to(cr, 616, H - 9);
    cairo_stroke(cr);
    // Puts back cairo's default cap, since later strokes use the same context.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

}  // namespace qrvl
