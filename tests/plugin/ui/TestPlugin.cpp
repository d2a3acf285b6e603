// A stand-in for the plugin, for running the UI inside a real LV2 host
// (jalv) before and apart from the real plugin: the same URI and ports,
// audio passed through, and an instance whose record a thread keeps fresh,
// as the link would, with two references named. What the UI did to the
// record is written to $QRVL_TESTPLUGIN_DUMP ("pressSeq pressSide lit
// pending", replaced whole) every 50 ms.

#include <lv2/core/lv2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "TestInstance.h"
#include "platform/Clock.h"

namespace qrvl::test {
namespace {

class TestPlugin final : public TestInstance {
public:
    TestPlugin() {
        rc->setSlotName(0, "Spotify");
        rc->setSlotName(1, "Music");
        rc->setSlotName(2, "Your DAW");
        rc->publishedAt = systemClock().steady();
        if (const char* d = std::getenv("QRVL_TESTPLUGIN_DUMP")) dump_ = d;
        link_ = std::thread([this] {
            while (!stop_) {
                rc->publishedAt = systemClock().steady();
                writeDump();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~TestPlugin() {
        stop_ = true;
        link_.join();
    }
    void writeDump() const {
        if (dump_.empty()) return;
        const std::string tmp = dump_ + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d %d %d %d\n", rc->pressSeq.load(), rc->pressSide.load(), rc->lit.load(),
                         pending.load());
            if (std::fclose(f) == 0) std::rename(tmp.c_str(), dump_.c_str());
        }
    }

    const float* in[2] {};
    float* out[2] {};

private:
    std::string dump_;
    std::atomic<bool> stop_ {false};
    std::thread link_;
};

// The handle is the PluginInstance, as the UI's instance access expects.
TestPlugin* of(LV2_Handle h) { return static_cast<TestPlugin*>(static_cast<PluginInstance*>(h)); }

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return static_cast<PluginInstance*>(new TestPlugin());
}

void connect(LV2_Handle h, uint32_t port, void* data) {
    TestPlugin* p = of(h);
    if (port < 2) p->in[port] = static_cast<const float*>(data);
    else if (port < 4) p->out[port - 2] = static_cast<float*>(data);
}

void run(LV2_Handle h, uint32_t frames) {
    TestPlugin* p = of(h);
    for (int c = 0; c < 2; ++c)
        if (p->in[c] && p->out[c] && p->in[c] != p->out[c]) std::memcpy(p->out[c], p->in[c], frames * sizeof(float));
}

void cleanup(LV2_Handle h) { delete of(h); }

const LV2_Descriptor kDescriptor {"https://tessaway.audio/lv2/quorvel", instantiate, connect, nullptr, run,
                                  nullptr, cleanup, nullptr};

}  // namespace
}  // namespace qrvl::test

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &qrvl::test::kDescriptor : nullptr;
}
