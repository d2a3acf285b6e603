#pragma once

// The plugin window's simulated DAW: a transport that plays and stops and a
// generated mix whose level moves like a song's.

#include "pluginview/DawSide.h"

namespace qrvl {

class DawSim final : public DawSide {
public:
    explicit DawSim(double levelDb = -14) : level_(levelDb) {}
    void setPlaying(bool on, double now);
    bool playing() const override { return playing_; }
    void setPos(double pos, double now);
    double pos(double now) const override;

    // What the plugin measures at `now`: nothing while the transport stands.
    Levels levels(double now) const override;
    RefClient::AnaValues analysis(double now) override;

private:
    bool playing_ = false;
    double pos_ = 0;
    double since_ = 0;  // when pos_ was taken
    double level_;
    // Running figures of the analysis while playing.
    double sum_ = 0, count_ = 0, maxPeakDb = -200, minShort_ = 200, maxShort_ = -200;
};

}  // namespace qrvl
