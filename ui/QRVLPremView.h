#pragma once

// The one custom-drawn view of the comparison tool. It owns no controls:
// every frame it reads the shared state record and paints the whole window
// in design units (620 wide, 456 high, 718 with the analyzer open) into the
// cairo context it is given; the host maps design units to its frame.
//
// The host (a GTK widget in the application, the plugin's window elsewhere)
// calls tick() from a 20 Hz timer and drawRect() when it paints, forwards
// frame changes through setFrameSize() and resizes itself when
// onHeightChanged fires.

#include <cairo.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/RefClient.h"
#include "platform/HostedView.h"
#include "ui/Kit.h"
#include "ui/Layout.h"
#include "ui/ViewActions.h"

namespace qrvl {

class Clock;
class WorkQueue;

class QRVLPremView {
public:
    // initWithClient: frame (0, 0, 620, design height), the record, the
    // initial values. The refresh timer belongs to the host.
    explicit QRVLPremView(std::shared_ptr<RefClient> client);
    ~QRVLPremView();
    QRVLPremView(const QRVLPremView&) = delete;
    QRVLPremView& operator=(const QRVLPremView&) = delete;

    // Frame and scale. The bounds always equal the design size.
    void setFrameSize(double w, double h);
    double frameWidth() const { return frameW_; }
    double frameHeight() const { return frameH_; }
    // Clamps s to [0.6, 2.5] and sets the frame to the design size times s.
    void setUiScale(double s);
    double designHeight() const;
    double bodyHeight() const { return designHeight() - 12; }
    // Opens or closes the analyzer panel at the current scale, then tells
    // the host through onHeightChanged.
    void toggleAnalyzer();
    static bool anaOpen();

    // "QRVLViewHeightChanged": the design height changed; the host resizes.
    std::function<void(QRVLPremView&)> onHeightChanged;
    // The resize grip set a new scale: the host brings its window to the
    // view's new frame size.
    std::function<void(QRVLPremView&)> onScaleChanged;
    // The view wants to be redrawn (after tick(), a frame change, input).
    std::function<void()> onNeedsDisplay;
    void setNeedsDisplay();

    // The parts of the frame whose inputs are followed apart: while music
    // plays only the parts whose inputs moved are drawn again. `kWhole` is
    // everything that changes seldom (names, menus, modes, size); when it
    // changes, every part is drawn.
    enum Region { kWhole, kDial, kTileA, kTileB, kTileC, kAnaBar, kAnalysis, kCapture, kRegions };
    using Digests = std::array<std::uint64_t, kRegions>;
    // What each part reads, one number a part.
    Digests regionDigests() const;
    // Where a part draws, in view coordinates; everything its fast inputs
    // move lies inside.
    ui::Rect regionRect(int region) const;
    // Brings a frame that cr's target holds (drawn through this call, with
    // the same matrix, unless `full`) up to date, drawing only the parts
    // whose inputs moved; adds the device rectangles drawn to `changed`.
    void drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed);

    // One firing of the 20 Hz refresh timer: the stand-alone step, then a
    // redraw request unless the frame would come out as the last one did.
    // True when the host should redraw.
    bool tick();
    // What a frame reads, as one number; a frame is due when it differs from
    // what the last frame left, or when that frame moved with the clock.
    std::uint64_t frameDigest() const;
    bool frameDue() const;
    // The stand-alone step run before each redraw; the view inside the
    // plugin uses it to run without the application.
    void localTick();

    // Paints everything; cr maps design units of the bounds (0, 0, 620,
    // design height) to the device.
    void drawRect(cairo_t* cr);
    // Paints into a target of pw x ph pixels showing the whole bounds.
    void drawScaled(cairo_t* cr, int pw, int ph);

    // Pointer input in view coordinates (design units, y down).
    void mouseDown(double x, double y);
    void mouseDragged(double x, double y);
    void mouseUp(double x, double y);
    // Escape: closes the menu on show, as every menu on the desktop does.
    // False when no menu was shown.
    bool cancelMenu();

    // The clock (absolute and steady seconds); the system clock by default.
    void setClock(const Clock* clock);
    // The localized name of the application hosting a plugin view.
    void setHostName(const std::string& name) { hostName_ = name; }
    // What the banner's buttons and the stand-alone mode ask of the desktop.
    // Without it those buttons only say that nothing could be opened.
    void setActions(std::shared_ptr<ViewActions> actions) { actions_ = std::move(actions); }
    // viewWillMoveToWindow: a view out of its window stops starting the
    // program in stand-alone mode.
    void setInWindow(bool inWindow) { inWindow_ = inWindow; }
    // The settings file the stand-alone mode reads "BApp" from; by default
    // the program's own ($XDG_CONFIG_HOME/audio.qrvl.premium.app/settings.ini).
    void setSettingsPath(const std::string& path) { settingsPath_ = path; }
    std::string settingsPath() const;
    // The reference of the stand-alone mode: "BApp" of the program's
    // settings, else Spotify. Read from the file each time.
    std::string localRef() const;

    // A short message of the view's own (an action that could not be carried
    // out), shown where the program's flash messages appear. In the program
    // the publisher rewrites the record's message every 40 ms, so the view
    // keeps its own.
    void flash(const std::string& text, double seconds = 6);
    std::string flashShown() const;

    // Blocks until the scripts the view queued for its stand-alone
    // reference have run, and takes in their results (tests, shutdown).
    void waitScripts();

    // The current side colour of the last frame (0xRRGGBB).
    static std::uint32_t gOn();

    // Layout of the last frame, content coordinates unless noted.
    ui::Rect tileRect(int i) const { return _tileRect[i]; }
    ui::Rect rowBar(int i) const { return _rowBar[i]; }
    ui::Rect barRect(int i) const { return _barRect[i]; }
    ui::Rect loopStrip(int li) const { return _loopStrip[li]; }
    ui::Rect ppRect() const { return _ppRect; }
    ui::Rect skipRect(int i) const { return _skipRect[i]; }
    ui::Rect toolRect(int i) const { return _toolRect[i]; }
    ui::Rect listenRect() const { return _listenRect; }
    ui::Rect bandRect() const { return _bandRect; }
    ui::Rect anaBar() const { return _anaBar; }
    ui::Rect anaChip(int i) const { return _anaChip[i]; }
    ui::Rect anaReset() const { return _anaReset; }
    ui::Rect pickRect(int i) const { return _pickRect[i]; }  // view coordinates
    ui::Rect capRect() const { return _capRect; }
    int why() const { return _why; }
    ui::Rect menuRect() const { return _menuRect; }
    int drag() const { return _drag; }
    double dragFrac() const { return _dragFrac; }
    double openTried() const { return _openTried; }
    bool anaOn(int i) const { return _anaOn[i]; }
    int dialSide() const { return _dialSide; }
    double dialDur() const { return _dialDur; }
    double v2Lvl() const { return _v2Lvl; }
    float v2Hold(int i) const { return _v2Hold[i]; }
    double dawPeak() const { return _dawPeak; }
    // The caches, for checks on what the frames keep.
    ui::Kit& kit() { return *kit_; }

    // Where the header text starts (after the mark), and the status dot.
    double headerTextX() const { return headerX_; }
    ui::Rect statusDot() const { return statusDot_; }

private:
    // Panels, each in the order drawRect paints them.
    void drawHeader(cairo_t* cr, std::uint32_t on);
    void drawSources(cairo_t* cr);
    void drawCircleV2(cairo_t* cr, double frac, double pos, double dur, int side, bool blind);
    void drawPetals(cairo_t* cr, ui::Point c, int side, std::uint32_t col);
    void drawTileRow(cairo_t* cr, const ui::Display& d, bool fresh);
    void drawSlider(cairo_t* cr, int i, ui::Rect tile, std::uint32_t tint, bool onAir, bool blind);
    void drawTools(cairo_t* cr);
    void drawToolTiles(cairo_t* cr);
    void toolTile(cairo_t* cr, ui::Rect r, const std::string& symbol, const std::string& name,
                  const std::string& detail, std::uint32_t tint, bool on);
    void segBar(cairo_t* cr, ui::Rect r, const char* const* items, int n, int selected, std::uint32_t tint);
    void drawAnalysis(cairo_t* cr);
    void drawCurve(cairo_t* cr, const RefClient::AnaValues& r, ui::Rgba colour, bool fill, ui::Rect box);
    void drawAnaBar(cairo_t* cr);
    void drawCapture(cairo_t* cr);
    void drawMenu(cairo_t* cr);
    void drawGrip(cairo_t* cr);

public:
    // Pointer routing helpers (public for the tests of the hit testing).
    bool canPick() const;
    void openSourceMenu(int side);
    bool toolsClick(ui::Point p);
    bool analysisClick(ui::Point p);
    bool menuClick(ui::Point p);
    double dialFracAt(ui::Point p) const;
    void pickSide(int side);
    void seekSide(int side, double t);

private:
    void startLoopDrag(int li, double x);
    double loopTimeAt(int li, double x) const;
    void endDrag(bool commit);
    void captureAction(int code);
    void openApp(bool background);
    void drawDiagnostics(cairo_t* cr, ui::Rect button);
    // The pointer in pixels of the view's frame, which stays put on the
    // screen while the grip resizes the frame under it.
    ui::Point framePoint(double x, double y) const;

    // Stand-alone forms of switching, positioning and play/pause.
    void localPick(int side);
    void localSeek(double t);
    void localPlayPause();
    void queueScript(std::function<void()> task);
    void takeLocalRead();

    double now() const;
    double steady() const;
    bool fresh() const;
    // The side whose sound the dial and the analyzer show, `shown` outside
    // the blind test; during it the side really on air, which the shown tile
    // hides, or -1 while the view may not know it.
    int heardSide(int shown) const;
    std::string hostName() const;

    std::shared_ptr<RefClient> _c;
    const Clock* clock_ = nullptr;
    std::unique_ptr<ui::Kit> kit_;
    std::string hostName_;
    double frameW_ = 620, frameH_ = 456;
    double headerX_ = 34;
    ui::Rect statusDot_;
    ui::Display display_;

    double _dawPeak = 0;
    double _silentSince = 0;
    int _why = 0;
    ui::Rect _anaBar, _capRect;
    std::array<ui::Rect, 3> _tileRect {}, _rowBar {}, _barRect {}, _pickRect {}, _loopStrip {};
    double _loopAnchor = 0, _loopSaveA = 0, _loopSaveB = 0, _loopDownX = 0;
    bool _loopMoved = false, _loopInside = false;
    ui::Point _dialC {115, 138};
    int _dialSide = 0;
    double _dialDur = 0;
    ui::Rect _ppRect;
    std::array<ui::Rect, 2> _skipRect {};
    ui::Point _gripDown;
    double _gripW = 0;
    std::array<bool, 3> _anaShown {}, _anaOn {};
    std::array<ui::Rect, 3> _anaChip {};
    ui::Rect _anaReset;
    std::array<ui::Rect, 5> _toolRect {};
    ui::Rect _listenRect, _bandRect, _menuRect;
    ui::Point _menuAt;
    bool _menuUp = false;
    double _v2Lvl = 0;
    // The petals' flattened outline, its room kept from frame to frame.
    std::vector<cairo_path_data_t> petalPath_;
    std::array<float, 2> _v2Hold {-90.0f, -90.0f};
    int _v2HoldSide = 0;
    double _v2HoldAt = 0;
    int _drag = -1;
    double _dragFrac = 0;
    double _dawSpan = 0;
    double _lPos = -1, _lAt = 0, _openTried = 0;
    bool _lBusy = false;

    // The last frame: what it left, and whether drawing it again with the
    // same inputs would give the same pixels (it did not change the view's
    // state and nothing in it moved with the clock).
    std::uint64_t lastDigest_ = 0;
    bool frameSettled_ = false;
    unsigned timeDependent_ = 0;  // a bit a region
    void dependsOnTime(Region r) { timeDependent_ |= 1u << r; }
    // The regions of the last frame: what they read before and after it.
    Digests drawnBefore_ {}, drawnAfter_ {};
    // After a frame: what it left, and whether it settled.
    void frameDrawn(bool diagBefore);
    static std::uint64_t fold(const Digests& d);
    // The frame the last drawChanges left in its target: the regions'
    // digests after it, those that would not come out the same when drawn
    // again with the same inputs, and the matrix.
    struct Retained {
        bool valid = false;
        Digests after {};
        unsigned unsettled = 0;
        cairo_matrix_t matrix {};
    } retained_;
    bool inPasses_ = false;  // drawChanges draws the frame in passes
    // The parts of drawRect, each drawing only inside its rectangle (view
    // coordinates, with everything its glows spread, in every state): a
    // pass whose pixels a part does not touch leaves it out.
    enum Section { kSecTop = 1, kSecDial, kSecTiles, kSecTools, kSecAnalysis, kSecAnaBar, kSecLast };
    ui::Rect sectionRect(int section) const;
    bool drawsSection(cairo_t* cr, Section s);
    unsigned sectionsDrawn_ = 0;  // a bit a section, in the current pass
    bool bannerShown_ = false;  // the last frame showed the capture banner
    bool diagShown_ = false;  // the last frame showed the link's diagnostics

    std::shared_ptr<ViewActions> actions_;
    bool inWindow_ = true;
    bool lastOpenFailed_ = false;
    std::string settingsPath_;
    std::string flashText_;
    double flashUntil_ = 0;
    // The result of the latest read of the stand-alone reference, handed
    // from the script queue to the main thread (taken by localTick).
    struct LocalRead;
    std::shared_ptr<LocalRead> localRead_;
    // The view's own script queue, made on first use: only a plugin view
    // that runs without the program ever needs one.
    std::unique_ptr<WorkQueue> scriptQ_;
};

// Allocates the view with the record (shared with the application).
std::unique_ptr<QRVLPremView> QRVLCreateView(std::shared_ptr<RefClient> client);

}  // namespace qrvl
