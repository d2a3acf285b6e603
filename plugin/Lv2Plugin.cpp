// The LV2 face of the plugin: the host's callbacks mapped onto
// QuorvelPlugin and its PluginDsp, a few lines each.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <new>

#include "plugin/QuorvelPlugin.h"

namespace qrvl {
namespace {

constexpr const char* kUri = "https://tessaway.audio/lv2/quorvel";

enum Port : std::uint32_t { kInL = 0, kInR = 1, kOutL = 2, kOutR = 3, kControl = 4 };

struct Urids {
    LV2_URID atomBlank, atomObject, atomLong, atomInt, atomFloat, atomDouble;
    LV2_URID timePosition, timeFrame, timeSpeed;
};

// The instance with what the host connected to its ports.
struct Lv2Instance : QuorvelPlugin {
    Urids u {};
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* control = nullptr;
    explicit Lv2Instance(double rate) : QuorvelPlugin(rate, {}) {}
};

// A number of any of the atom types a host may use for it.
bool number(const Urids& u, const LV2_Atom* a, double& out) {
    if (!a) return false;
    if (a->type == u.atomLong && a->size >= sizeof(int64_t)) out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
    else if (a->type == u.atomInt && a->size >= sizeof(int32_t)) out = reinterpret_cast<const LV2_Atom_Int*>(a)->body;
    else if (a->type == u.atomFloat && a->size >= sizeof(float)) out = reinterpret_cast<const LV2_Atom_Float*>(a)->body;
    else if (a->type == u.atomDouble && a->size >= sizeof(double)) out = reinterpret_cast<const LV2_Atom_Double*>(a)->body;
    else return false;
    return true;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (!map) return nullptr;  // a required feature: the host refuses the plugin
    auto* self = new (std::nothrow) Lv2Instance(rate);
    if (!self) return nullptr;
    Urids& u = self->u;
    auto m = [map](const char* uri) { return map->map(map->handle, uri); };
    u.atomBlank = m(LV2_ATOM__Blank);
    u.atomObject = m(LV2_ATOM__Object);
    u.atomLong = m(LV2_ATOM__Long);
    u.atomInt = m(LV2_ATOM__Int);
    u.atomFloat = m(LV2_ATOM__Float);
    u.atomDouble = m(LV2_ATOM__Double);
    u.timePosition = m(LV2_TIME__Position);
    u.timeFrame = m(LV2_TIME__frame);
    u.timeSpeed = m(LV2_TIME__speed);
    // The UI reaches the instance through instance-access as a PluginInstance.
    return static_cast<PluginInstance*>(self);
}

Lv2Instance* of(LV2_Handle h) { return static_cast<Lv2Instance*>(static_cast<PluginInstance*>(h)); }

// Runs on the audio thread.
void connectPort(LV2_Handle h, uint32_t port, void* data) {
    Lv2Instance* self = of(h);
    switch (port) {
    case kInL: self->in[0] = static_cast<const float*>(data); break;
    case kInR: self->in[1] = static_cast<const float*>(data); break;
    case kOutL: self->out[0] = static_cast<float*>(data); break;
    case kOutR: self->out[1] = static_cast<float*>(data); break;
    case kControl: self->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    default: break;
    }
}

void activate(LV2_Handle h) { of(h)->activate(); }

// Runs on the audio thread.
void run(LV2_Handle h, uint32_t frames) {
    Lv2Instance* self = of(h);
    const Urids& u = self->u;
    // The host's transport, where it sends one; the latest in the cycle holds.
    if (const LV2_Atom_Sequence* seq = self->control) {
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const LV2_Atom* body = &ev->body;
            if (body->type != u.atomObject && body->type != u.atomBlank) continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(body);
            if (obj->body.otype != u.timePosition) continue;
            const LV2_Atom* frame = nullptr;
            const LV2_Atom* speed = nullptr;
            lv2_atom_object_get(obj, u.timeFrame, &frame, u.timeSpeed, &speed, 0);
            double f = 0, s = 0;
            const bool hasFrame = number(u, frame, f);
            const bool hasSpeed = number(u, speed, s);
            if (hasFrame || hasSpeed) self->dsp().transport(hasFrame, f, hasSpeed, s);
        }
    }
    self->dsp().run(self->in[0], self->in[1], self->out[0], self->out[1], frames);
}

void deactivate(LV2_Handle h) { of(h)->deactivate(); }

void cleanup(LV2_Handle h) { delete of(h); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {kUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};

}  // namespace
}  // namespace qrvl

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &qrvl::kDescriptor : nullptr;
}
