#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qrvl {

// The UI state record shared by the publisher (which fills it every 40 ms
// and takes the view's requests out of it) and the view (which draws from it
// and writes requests into it). Scalars are atomics; strings, lists, the
// command queue and the menu live behind `lock`, which nobody holds while
// calling into the application.
//
// Index conventions: sides are 0 = A, 1 = B, 2 = C; the three-element source
// arrays (slotName, slotTitle, loopOn, loopA, loopB) are 0 = B, 1 = C, 2 = A.
class RefClient {
public:
    static constexpr int kBands = 64;
    static constexpr int kSummary = 5;

    // One analysis result as the view shows it: the five summary values in
    // the analyzer's order, 64 spectrum bands in dB, and whether it is valid.
    struct AnaValues {
        std::array<float, kSummary> value;
        std::array<float, kBands> band;
        bool valid = false;
        AnaValues() {
            value.fill(-200.0f);
            band.fill(-200.0f);
        }
    };
    // The same, stored value by value, each atomically.
    struct Ana {
        std::array<std::atomic<float>, kSummary> value;
        std::array<std::atomic<float>, kBands> band;
        std::atomic<bool> valid {false};
        Ana() {
            for (auto& v : value) v.store(-200.0f);
            for (auto& v : band) v.store(-200.0f);
        }
        void store(const AnaValues& a) {
            for (int i = 0; i < kSummary; ++i) value[i].store(a.value[i], std::memory_order_relaxed);
            for (int i = 0; i < kBands; ++i) band[i].store(a.band[i], std::memory_order_relaxed);
            valid.store(a.valid);
        }
        AnaValues load() const {
            AnaValues a;
            for (int i = 0; i < kSummary; ++i) a.value[i] = value[i].load(std::memory_order_relaxed);
            for (int i = 0; i < kBands; ++i) a.band[i] = band[i].load(std::memory_order_relaxed);
            a.valid = valid.load();
            return a;
        }
    };

    using SeekA = std::function<bool(double)>;

    // --- scalars (atomic) ---------------------------------------------------
    std::atomic<double> aPos {0};
    std::atomic<bool> aPlaying {false};
    std::atomic<bool> aPosKnown {false};
    std::atomic<int> lit {0};
    // The side really on air (0 A, 1 B, 2 C), also during the blind test,
    // where `lit` is the shown tile: the dial and the analyzer follow the
    // sound from it, and the plugin silences the DAW by it. Never drawn as a
    // name. -1 while which side plays must stay hidden from the view.
    std::atomic<int> airSide {0};
    std::atomic<double> refPos {-1};
    std::atomic<double> refLen {0};
    std::atomic<bool> refPlaying {false};
    std::atomic<double> publishedAt {0};
    std::atomic<int> pressSeq {0};   // view -> application, atomic add per press
    std::atomic<int> pressSide {0};  // view -> application, side of the latest press
    std::atomic<bool> mono {false};
    std::atomic<bool> blind {false};
    std::atomic<double> refDb {-200};
    std::array<std::atomic<double>, 3> refBand {-200.0, -200.0, -200.0};
    std::atomic<double> mixDb {-200};
    std::array<std::atomic<double>, 3> mixBand {-200.0, -200.0, -200.0};
    std::atomic<int> linkUp {-1};  // -1 until the window builder sets 0; -1 in the plugin's view
    std::atomic<bool> noPlugin {false};
    std::atomic<double> aDur {0};
    std::array<std::atomic<double>, 2> slotPos {-1.0, -1.0};
    std::array<std::atomic<double>, 2> slotLen {0.0, 0.0};
    std::atomic<int> seekSide {-1};  // view -> application: 1 or 2, -1 none
    std::atomic<double> seekTo {0};
    std::atomic<bool> standalone {false};  // written by the view only
    std::atomic<float> aPeak {0};
    std::atomic<float> refLevel {0};
    std::array<std::atomic<float>, 2> dawMeter {-200.0f, -200.0f};
    std::array<std::atomic<double>, 3> lufs {-200.0, -200.0, -200.0};
    std::array<Ana, 4> ana;  // [0] A, [1] the analysis reference, [2] B, [3] C
    std::atomic<int> anaRef {-1};
    std::atomic<int> chan {0};
    std::atomic<int> band {0};
    std::atomic<int> syncLead {-1};
    std::atomic<bool> matchOn {false};
    std::atomic<bool> autoOn {false};
    std::atomic<int> capBlocked {0};
    std::atomic<int> appBuild {0};
    std::atomic<std::int64_t> linkTries {0};
    std::atomic<std::int64_t> linkConnects {0};
    std::atomic<std::int64_t> linkLines {0};
    std::atomic<int> linkErr {0};
    std::array<std::atomic<bool>, 3> loopOn {false, false, false};
    std::array<std::atomic<double>, 3> loopA {0.0, 0.0, 0.0};
    std::array<std::atomic<double>, 3> loopB {0.0, 0.0, 0.0};
    std::atomic<int> loopReq {-1};    // view -> application: 0 B, 1 C, 2 A
    std::atomic<int> toggleReq {-1};  // view -> application: side of a play/pause press
    std::atomic<bool> loopEditing {false};
    // An ABX session: the sides compared (tiles 0 and 1; tile 2 is X), the
    // trials it has and how many are answered and right. Never which side X
    // stands for.
    std::atomic<bool> abxOn {false};
    std::atomic<int> abxFirst {0};
    std::atomic<int> abxSecond {1};
    std::atomic<int> abxTrials {0};
    std::atomic<int> abxDone {0};
    std::atomic<int> abxRight {0};

    // --- guarded by `lock` --------------------------------------------------
    mutable std::mutex lock;
    std::string diagText;
    std::string linkLast;
    std::string refDisplay;
    std::array<std::string, 3> slotName;
    std::array<std::string, 3> slotTitle;
    std::string matchText;
    std::string flashText;
    // How the global shortcuts are reached on this desktop, for the tools
    // header; empty: the view's own words for Ctrl+Alt+1, 2 and 3.
    std::string keysHint;
    std::vector<std::string> cmdQueue;
    std::vector<std::string> menuItems;
    int menuSlot = -1;
    int menuSel = -1;
    int menuSeq = 0;
    SeekA seekA;  // set while side A is a player application

    // --- operations (each takes the lock for its whole duration) -----------
    void setSlotName(int i, const std::string& s);
    void setSlotTitle(int i, const std::string& s);
    std::string slotNameAt(int i) const;  // `slotName` of the record's operation list
    std::string slotTitleAt(int i) const;
    void setMenu(int slot, int selected, std::vector<std::string> items);
    void cmd(const std::string& text);

    // Moves the whole command queue out, leaving it empty.
    std::vector<std::string> takeCommands();
    // String fields copied under the lock, for drawing and tests.
    std::string get(const std::string RefClient::*field) const;
    void set(std::string RefClient::*field, const std::string& value);
    struct Menu {
        int slot = -1, sel = -1, seq = 0;
        std::vector<std::string> items;
    };
    Menu menu() const;
    void closeMenu();  // menuSlot = -1, as the view does when a menu closes

    void setSeekA(SeekA f);
    bool hasSeekA() const;
    // Calls the side-A seek outside the lock; false when none is set.
    bool callSeekA(double t) const;

    // Exchange-style taking of the view's requests: take and reset in one step.
    int takeSeekSide() { return seekSide.exchange(-1); }
    int takeLoopReq() { return loopReq.exchange(-1); }
    int takeToggleReq() { return toggleReq.exchange(-1); }
    // The view's side press: one atomic add, then the side.
    void press(int side) {
        pressSide.store(side);
        pressSeq.fetch_add(1);
    }
};

}  // namespace qrvl
