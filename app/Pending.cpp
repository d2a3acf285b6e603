// Operations whose parts are not in the controller yet: level reading and
// matching. Each answers what
// "nothing known yet" means to its callers (no level, no tap, no analysis),
// so the switching, the link and the publisher already call them in their
// places.

#include "app/AppDelegate.h"

namespace qrvl {

void AppDelegate::matchLevel() {}
void AppDelegate::applyMatch() {}
void AppDelegate::matchSummary() {}
void AppDelegate::holdLufs() {}
void AppDelegate::resetAnalysis(int) {}

double AppDelegate::rawDb(Slot*, std::array<double, 3>& bands) {
    bands = {-200.0, -200.0, -200.0};
    return -200.0;
}

float AppDelegate::refLevel() { return 0.0f; }
RefClient::AnaValues AppDelegate::analysisOf(int) { return RefClient::AnaValues {}; }
const AnaOut* AppDelegate::liveAnalysisOf(int) { return nullptr; }

}  // namespace qrvl
