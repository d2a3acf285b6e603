#include "platform/linux/PipeWireCapture.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/Log.h"

namespace qrvl {
namespace {

// How long a closed sink keeps its streams, so that a rebuild (closed and
// opened again at once) hands them over without a moment on the speakers.
constexpr double kRetireSeconds = 0.15;
// The loop's housekeeping tick, and how often it retries a missing server.
constexpr double kTickSeconds = 0.1;
constexpr double kReconnectSeconds = 1.0;
// After the session manager is back, how long it gets to link our streams
// before we do, and how long we keep looking.
constexpr double kRelinkGrace = 1.0;
constexpr double kRelinkWindow = 10.0;
// Rate and layout assumed for a default sink that says nothing of them.
constexpr double kDefaultRate = 48000.0;
constexpr std::uint32_t kMaxChannels = 64;

double steadyNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string propOf(const spa_dict* props, const char* key) {
    if (!props) return {};
    const char* v = spa_dict_lookup(props, key);
    return v ? v : "";
}

long long numberOf(const std::string& s, long long fallback) {
    if (s.empty()) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return (end && *end == '\0') ? v : fallback;
}

// "FL,FR" or "[ FL, FR ]" → the names.
std::vector<std::string> positionsOf(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '[' || c == ']' || c == '"') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The "name" of a metadata value such as {"name":"speakers"}.
std::string jsonName(const char* value) {
    if (!value) return {};
    std::string v = value;
    std::size_t k = v.find("\"name\"");
    if (k == std::string::npos) return {};
    std::size_t q1 = v.find('"', v.find(':', k + 6));
    if (q1 == std::string::npos) return {};
    std::string out;
    for (std::size_t i = q1 + 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            out += v[++i];
        } else if (v[i] == '"') {
            return out;
        } else {
            out += v[i];
        }
    }
    return {};
}

std::uint32_t channelId(const std::string& name) {
    static const std::map<std::string, std::uint32_t> ids = {
        {"FL", SPA_AUDIO_CHANNEL_FL},   {"FR", SPA_AUDIO_CHANNEL_FR},   {"FC", SPA_AUDIO_CHANNEL_FC},
        {"LFE", SPA_AUDIO_CHANNEL_LFE}, {"SL", SPA_AUDIO_CHANNEL_SL},   {"SR", SPA_AUDIO_CHANNEL_SR},
        {"RL", SPA_AUDIO_CHANNEL_RL},   {"RR", SPA_AUDIO_CHANNEL_RR},   {"MONO", SPA_AUDIO_CHANNEL_MONO},
        {"FLC", SPA_AUDIO_CHANNEL_FLC}, {"FRC", SPA_AUDIO_CHANNEL_FRC}, {"RC", SPA_AUDIO_CHANNEL_RC},
    };
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    if (name.rfind("AUX", 0) == 0) {
        long n = std::strtol(name.c_str() + 3, nullptr, 10);
        if (n >= 0 && n < 64) return SPA_AUDIO_CHANNEL_AUX0 + static_cast<std::uint32_t>(n);
    }
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}

// Whether a process is a PipeWire daemon (pipewire-pulse is the same
// executable): its clients are other programs' connections it relays.
bool isSoundServer(int pid) {
    char buf[512];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string exe(buf, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos) exe = exe.substr(slash + 1);
    return exe == "pipewire" || exe == "pipewire-pulse";
}

}  // namespace

struct PipeWireCapture::Impl {
    struct Node {
        Impl* impl = nullptr;
        std::uint32_t id = 0;
        std::uint64_t serial = 0;
        std::string mediaClass, name, description;
        std::uint32_t clientId = SPA_ID_INVALID;
        int pid = 0;          // the host process, as far as it can be trusted
        int reportedPid = 0;  // what the stream says of itself (a sandbox's own number)
        std::string binary, appName, appId;
        bool running = false;
        bool infoSeen = false;
        std::uint32_t channels = 0;
        std::vector<std::string> positions;
        double rate = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener {};
    };
    struct Client {
        Impl* impl = nullptr;
        std::uint32_t id = 0;
        int pid = 0;     // what the client says of itself
        int secPid = 0;  // the peer of its socket, set by the server
        bool relayed = false;  // its socket's peer is a sound server relaying for it (pipewire-pulse)
        std::string binary, appName, appId;
        pw_proxy* proxy = nullptr;
        spa_hook listener {};
    };
    struct Cap {
        Impl* impl = nullptr;
        std::string app;
        std::string tag;  // unique name part: "<pid>.<n>"
        std::uint32_t channels = 2;
        std::vector<std::uint32_t> positions;
        double rate = kDefaultRate;
        pw_stream* sink = nullptr;
        spa_hook sinkListener {};
        std::uint32_t sinkNode = SPA_ID_INVALID;
        std::uint64_t sinkSerial = 0;
        pw_stream* play = nullptr;
        spa_hook playListener {};
        std::uint32_t outChannels = 2;
        std::vector<std::uint32_t> outPositions;
        std::set<std::uint32_t> wanted;  // node ids still to move once the serial is known
        std::set<std::uint32_t> moved;   // node ids pointed at the sink
        std::set<int> pids;              // processes whose new streams follow
        bool retiring = false;
        double retireAt = 0;
        // Shared with the audio thread.
        std::atomic<CaptureProcedure*> proc {nullptr};
        std::atomic<pw_stream*> playRt {nullptr};
        std::atomic<int> status {0};
        // Audio-thread scratch, set up before the procedure is installed.
        CaptureBuffer inBuf {}, outBuf {};
    };

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener {};
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    pw_proxy* meta = nullptr;
    spa_hook metaListener {};
    std::uint32_t metaId = SPA_ID_INVALID;
    spa_source* timer = nullptr;

    bool broken = false;     // the server went away: tear down at the next tick
    bool lostMeta = false;   // the metadata went while we were connected
    // After the session manager came back: until then we link what it leaves
    // unlinked (WirePlumber does not link streams that existed before it).
    double relinkFrom = 0, relinkUntil = 0;
    struct Port {
        std::uint32_t node = 0;
        bool output = false;
        std::string channel;
    };
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;  // id → (output node, input node)
    std::vector<pw_proxy*> ownLinks;  // links we made; they go with our connection
    std::set<std::uint32_t> relinked;  // nodes we linked in this window, once each
    bool missingSaid = false;  // "no sound server" is logged once until it is back
    double nextAttempt = 0;  // steady time of the next connection attempt
    int syncSeq = -1;
    int flushSeq = -1;  // the round trip that carries our last changes out
    bool flushed = false;
    int syncRound = 0;  // 0 waiting for the registry, 1 for the metadata, 2 ready
    std::atomic<bool> ready {false};
    std::atomic<bool> attempted {false};

    std::string defaultSink;  // node name from "default.audio.sink"
    std::map<std::uint32_t, std::string> targets;  // subject → "target.object"
    // Streams the session manager pointed at one of our sinks, by subject:
    // the metadata key it used and its value, until the stream's process
    // is known.
    std::map<std::uint32_t, std::pair<std::string, std::string>> strays;
    std::map<std::uint32_t, std::unique_ptr<Node>> nodes;
    std::map<std::uint32_t, std::unique_ptr<Client>> clients;
    std::map<Handle, std::unique_ptr<Cap>> caps;
    Handle nextHandle = 1;
    unsigned nextTag = 1;
    std::function<void()> changed;
    std::mutex changedMutex;  // guards `changed` only; never held while PipeWire runs

    // ---- helpers, all on the loop thread or under its lock ----

    void notify() {
        std::function<void()> f;
        {
            std::lock_guard<std::mutex> g(changedMutex);
            f = changed;
        }
        if (f) f();
    }

    Cap* capOf(Handle h) {
        auto it = caps.find(h);
        return it == caps.end() ? nullptr : it->second.get();
    }

    bool isOurs(const Node& n) const {
        if (n.pid == static_cast<int>(::getpid())) return true;
        for (auto& [h, c] : caps)
            if (c->sinkNode == n.id || (c->play && pw_stream_get_node_id(c->play) == n.id)) return true;
        return false;
    }

    const Node* sinkNamed(const std::string& name) const {
        for (auto& [id, n] : nodes)
            if (n->mediaClass == "Audio/Sink" && n->name == name) return n.get();
        return nullptr;
    }

    // A stream's process: the peer of its client's socket, which a sandbox
    // cannot fake (inside Flatpak and Snap "application.process.id" is the
    // sandbox's own number), unless that peer is a sound server relaying
    // for another program; then what the stream says of itself.
    void fillFromClient(Node& n) {
        n.pid = n.reportedPid;
        if (n.clientId == SPA_ID_INVALID) return;
        auto it = clients.find(n.clientId);
        if (it == clients.end()) return;
        const Client& c = *it->second;
        if (c.secPid > 0 && !c.relayed) n.pid = c.secPid;
        else if (n.pid == 0) n.pid = c.pid;
        if (n.binary.empty()) n.binary = c.binary;
        if (n.appName.empty()) n.appName = c.appName;
        if (n.appId.empty()) n.appId = c.appId;
    }

    void setTarget(std::uint32_t subject, const std::string* value) {
        if (!meta) return;
        auto* m = reinterpret_cast<pw_metadata*>(meta);
        if (value) {
            pw_metadata_set_property(m, subject, "target.object", "Spa:Id", value->c_str());
        } else {
            pw_metadata_set_property(m, subject, "target.object", nullptr, nullptr);
        }
    }

    // Points the wanted streams of a capture at its sink, once it has a serial.
    void moveWanted(Cap& c) {
        if (!c.sinkSerial || !meta) return;
        std::string serial = std::to_string(c.sinkSerial);
        for (std::uint32_t id : c.wanted) {
            auto it = nodes.find(id);
            if (it == nodes.end()) continue;
            setTarget(id, &serial);
            c.moved.insert(id);
            if (it->second->pid > 0) c.pids.insert(it->second->pid);
        }
        c.wanted.clear();
    }

    void resolveSink(Cap& c) {
        if (c.sinkSerial || !c.sink) return;
        std::uint32_t id = pw_stream_get_node_id(c.sink);
        if (id == SPA_ID_INVALID) return;
        auto it = nodes.find(id);
        if (it == nodes.end() || !it->second->serial) return;
        c.sinkNode = id;
        c.sinkSerial = it->second->serial;
        moveWanted(c);
    }

    // A new stream of a process that a capture already holds goes there too,
    // before it has played much on the speakers.
    void follow(Node& n) {
        if (n.mediaClass != "Stream/Output/Audio" || n.pid <= 0 || isOurs(n)) return;
        for (auto& [h, c] : caps) {
            if (!c->pids.count(n.pid) || c->moved.count(n.id)) continue;
            c->wanted.insert(n.id);
            moveWanted(*c);
        }
        auto stray = strays.find(n.id);
        if (stray != strays.end()) {
            const auto [key, value] = stray->second;
            strays.erase(stray);
            checkStray(n.id, key.c_str(), value.c_str());
        }
    }

    // The capture whose sink a metadata target names: a node id
    // ("target.node"), or a serial or node name ("target.object").
    Cap* capOfTarget(const char* key, const std::string& value) {
        const long long number = numberOf(value, -1);
        for (auto& [h, c] : caps) {
            if (std::strcmp(key, "target.node") == 0) {
                if (number >= 0 && c->sinkNode == static_cast<std::uint32_t>(number)) return c.get();
            } else if ((number >= 0 && c->sinkSerial == static_cast<std::uint64_t>(number)) ||
                       (c->sinkNode != SPA_ID_INVALID && nodes.count(c->sinkNode) &&
                        nodes.at(c->sinkNode)->name == value)) {
                return c.get();
            }
        }
        return nullptr;
    }

    // The session manager remembers a moved stream's target under what it
    // has in common with others (its media role, say "Music"): a stream of
    // another application that starts while a player is captured is sent
    // into the capture's sink, where nobody hears it. Such a target is
    // taken back, and the stream plays on the default output as it would
    // without us; a stream of a captured process is left for follow().
    void checkStray(std::uint32_t subject, const char* key, const char* value) {
        if (!value || !meta) return;
        // A name may come as JSON ({"name": …}), a number or a name as is.
        const std::string named = jsonName(value);
        Cap* c = capOfTarget(key, named.empty() ? std::string(value) : named);
        if (!c) return;
        for (auto& [h, other] : caps)
            if (other->moved.count(subject) || other->wanted.count(subject)) return;
        auto n = nodes.find(subject);
        if (n == nodes.end() || !n->second->infoSeen || n->second->pid <= 0) {
            strays[subject] = {key, value};  // decided once its process is known
            return;
        }
        const Node& node = *n->second;
        if (node.mediaClass != "Stream/Output/Audio" || isOurs(node)) return;
        for (auto& [h, other] : caps)
            if (other->pids.count(node.pid)) return;
        RefMuteLog("capture: the session manager sent " + (node.appName.empty() ? node.name : node.appName) +
                   " (stream " + std::to_string(subject) + ") into the capture of " + c->app +
                   "; it goes back to the default output");
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(meta), subject, key, nullptr, nullptr);
    }

    // Frees a capture's streams. The procedure is detached and the audio
    // thread passed once before anything it may touch goes away.
    void destroyPlayback(Cap& c) {
        c.proc.store(nullptr, std::memory_order_release);
        c.playRt.store(nullptr, std::memory_order_release);
        if (context) {
            if (pw_data_loop* dl = pw_context_get_data_loop(context))
                pw_data_loop_invoke(dl, [](spa_loop*, bool, std::uint32_t, const void*, size_t, void*) { return 0; },
                                    0, nullptr, 0, true, nullptr);
        }
        if (c.play) {
            spa_hook_remove(&c.playListener);
            pw_stream_destroy(c.play);
            c.play = nullptr;
        }
    }

    void destroyCap(Cap& c, bool clearTargets) {
        destroyPlayback(c);
        if (clearTargets && c.sinkSerial) {
            std::string serial = std::to_string(c.sinkSerial);
            for (std::uint32_t id : c.moved) {
                auto t = targets.find(id);
                if (t != targets.end() && t->second == serial) setTarget(id, nullptr);
            }
        }
        if (c.sink) {
            spa_hook_remove(&c.sinkListener);
            pw_stream_destroy(c.sink);
            c.sink = nullptr;
        }
    }

    // Entries left by an earlier run that point a stream at a sink that is
    // gone would keep it off the speakers for good: clear them. Only
    // application streams are touched, and only when the target is missing.
    void clearLeftovers() {
        std::vector<std::uint32_t> stale;
        for (auto& [subject, value] : targets) {
            auto n = nodes.find(subject);
            if (n == nodes.end() || n->second->mediaClass != "Stream/Output/Audio" || isOurs(*n->second)) continue;
            if (value.empty() || value == "-1") continue;
            long long serial = numberOf(value, -1);
            bool exists = false;
            if (serial >= 0) {
                for (auto& [id, node] : nodes)
                    if (node->serial == static_cast<std::uint64_t>(serial)) exists = true;
            } else if (value.rfind("quorvel-tap.", 0) == 0) {
                exists = sinkNamed(value) != nullptr;
            } else {
                continue;
            }
            if (!exists) stale.push_back(subject);
        }
        for (std::uint32_t s : stale) {
            RefMuteLog("capture: cleared a stale target of stream " + std::to_string(s));
            setTarget(s, nullptr);
        }
    }

    // ---- node and client proxies ----

    static void nodeInfo(void* data, const pw_node_info* info) {
        auto* n = static_cast<Node*>(data);
        Impl* impl = n->impl;
        n->running = info->state == PW_NODE_STATE_RUNNING;
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
            const spa_dict* p = info->props;
            n->name = propOf(p, PW_KEY_NODE_NAME);
            n->description = propOf(p, PW_KEY_NODE_DESCRIPTION);
            n->reportedPid = static_cast<int>(numberOf(propOf(p, PW_KEY_APP_PROCESS_ID), 0));
            n->binary = propOf(p, PW_KEY_APP_PROCESS_BINARY);
            n->appName = propOf(p, PW_KEY_APP_NAME);
            n->clientId = static_cast<std::uint32_t>(numberOf(propOf(p, PW_KEY_CLIENT_ID), SPA_ID_INVALID));
            if (std::string ch = propOf(p, "audio.channels"); !ch.empty())
                n->channels = static_cast<std::uint32_t>(numberOf(ch, 0));
            if (std::string pos = propOf(p, "audio.position"); !pos.empty()) n->positions = positionsOf(pos);
            if (std::string r = propOf(p, "audio.rate"); !r.empty()) n->rate = static_cast<double>(numberOf(r, 0));
            impl->fillFromClient(*n);
        }
        bool first = !n->infoSeen;
        n->infoSeen = true;
        if (first) impl->follow(*n);
        if (first && n->mediaClass == "Stream/Output/Audio") impl->notify();
    }

    static void nodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        auto* n = static_cast<Node*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        spa_audio_info_raw raw {};
        if (spa_format_audio_raw_parse(param, &raw) < 0) return;
        if (raw.rate > 0) n->rate = raw.rate;
        if (raw.channels > 0 && raw.channels <= SPA_AUDIO_MAX_CHANNELS) {
            n->channels = raw.channels;
            if (!(raw.flags & SPA_AUDIO_FLAG_UNPOSITIONED)) {
                n->positions.clear();
                for (std::uint32_t i = 0; i < raw.channels; ++i) {
                    const char* name = spa_debug_type_find_short_name(spa_type_audio_channel, raw.position[i]);
                    n->positions.push_back(name ? name : "");
                }
            }
        }
    }

    static void clientInfo(void* data, const pw_client_info* info) {
        auto* c = static_cast<Client*>(data);
        if (!(info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS)) return;
        c->pid = static_cast<int>(numberOf(propOf(info->props, PW_KEY_APP_PROCESS_ID), 0));
        c->secPid = static_cast<int>(numberOf(propOf(info->props, PW_KEY_SEC_PID), 0));
        c->relayed = c->secPid > 0 && c->secPid != c->pid && isSoundServer(c->secPid);
        c->binary = propOf(info->props, PW_KEY_APP_PROCESS_BINARY);
        c->appName = propOf(info->props, PW_KEY_APP_NAME);
        // Set by the server (or by pipewire-pulse) for a Flatpak client.
        c->appId = propOf(info->props, "pipewire.access.portal.app_id");
        bool changed = false;
        for (auto& [id, n] : c->impl->nodes) {
            if (n->clientId != c->id) continue;
            const int before = n->pid;
            c->impl->fillFromClient(*n);
            changed = changed || (n->infoSeen && n->pid != before);
            // A native client's streams learn their process from the client.
            if (n->infoSeen) c->impl->follow(*n);
        }
        // A stream whose process was known only by its own word until now.
        if (changed) c->impl->notify();
    }

    // ---- metadata ----

    static int metaProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* impl = static_cast<Impl*>(data);
        if (!key) {
            impl->targets.erase(subject);
            impl->strays.erase(subject);
            return 0;
        }
        if (std::strcmp(key, "default.audio.sink") == 0 && subject == PW_ID_CORE) {
            std::string name = jsonName(value);
            if (name != impl->defaultSink) {
                impl->defaultSink = name;
                impl->notify();
            }
        } else if (std::strcmp(key, "target.object") == 0 || std::strcmp(key, "target.node") == 0) {
            if (std::strcmp(key, "target.object") == 0) {
                if (value) impl->targets[subject] = value;
                else impl->targets.erase(subject);
            }
            if (value) impl->checkStray(subject, key, value);
            else impl->strays.erase(subject);
        }
        return 0;
    }

    // ---- registry ----

    static void registryGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) {
        auto* impl = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            std::string cls = propOf(props, PW_KEY_MEDIA_CLASS);
            if (cls != "Audio/Sink" && cls != "Stream/Output/Audio") return;
            auto n = std::make_unique<Node>();
            n->impl = impl;
            n->id = id;
            n->mediaClass = cls;
            n->serial = static_cast<std::uint64_t>(numberOf(propOf(props, PW_KEY_OBJECT_SERIAL), 0));
            n->name = propOf(props, PW_KEY_NODE_NAME);
            n->proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, PW_TYPE_INTERFACE_Node,
                                                               PW_VERSION_NODE, 0));
            if (n->proxy) {
                static const pw_node_events events = [] {
                    pw_node_events e {};
                    e.version = PW_VERSION_NODE_EVENTS;
                    e.info = nodeInfo;
                    e.param = nodeParam;
                    return e;
                }();
                pw_proxy_add_object_listener(n->proxy, &n->listener, &events, n.get());
                if (cls == "Audio/Sink") {
                    std::uint32_t ids[] = {SPA_PARAM_Format};
                    pw_node_subscribe_params(reinterpret_cast<pw_node*>(n->proxy), ids, 1);
                }
            }
            Node* raw = n.get();
            impl->nodes[id] = std::move(n);
            for (auto& [h, c] : impl->caps) impl->resolveSink(*c);
            (void)raw;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            Port port;
            port.node = static_cast<std::uint32_t>(numberOf(propOf(props, PW_KEY_NODE_ID), 0));
            port.output = propOf(props, PW_KEY_PORT_DIRECTION) == "out";
            port.channel = propOf(props, PW_KEY_AUDIO_CHANNEL);
            if (propOf(props, PW_KEY_PORT_MONITOR) != "true") impl->ports[id] = port;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            impl->links[id] = {static_cast<std::uint32_t>(numberOf(propOf(props, PW_KEY_LINK_OUTPUT_NODE), 0)),
                               static_cast<std::uint32_t>(numberOf(propOf(props, PW_KEY_LINK_INPUT_NODE), 0))};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            auto c = std::make_unique<Client>();
            c->impl = impl;
            c->id = id;
            c->proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, PW_TYPE_INTERFACE_Client,
                                                               PW_VERSION_CLIENT, 0));
            if (c->proxy) {
                static const pw_client_events events = [] {
                    pw_client_events e {};
                    e.version = PW_VERSION_CLIENT_EVENTS;
                    e.info = clientInfo;
                    return e;
                }();
                pw_proxy_add_object_listener(c->proxy, &c->listener, &events, c.get());
            }
            impl->clients[id] = std::move(c);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
            if (propOf(props, PW_KEY_METADATA_NAME) != "default" || impl->meta) return;
            impl->meta = static_cast<pw_proxy*>(pw_registry_bind(impl->registry, id, PW_TYPE_INTERFACE_Metadata,
                                                                 PW_VERSION_METADATA, 0));
            if (impl->meta) {
                impl->metaId = id;
                static const pw_metadata_events events = [] {
                    pw_metadata_events e {};
                    e.version = PW_VERSION_METADATA_EVENTS;
                    e.property = metaProperty;
                    return e;
                }();
                pw_proxy_add_object_listener(impl->meta, &impl->metaListener, &events, impl);
                impl->reapplyMoves();
            }
        }
    }

    // The "default" metadata belongs to the session manager: when it starts
    // again (WirePlumber restarted, or the server came back) the new object
    // knows nothing of our moves, and the streams would go to the speakers.
    // Every stream a capture holds is pointed at its sink once more.
    void reapplyMoves() {
        std::size_t streams = 0;
        for (auto& [h, c] : caps) {
            if (c->retiring) continue;
            streams += c->moved.size();
            c->wanted.insert(c->moved.begin(), c->moved.end());
            c->moved.clear();
            moveWanted(*c);
        }
        if (lostMeta) {
            lostMeta = false;
            relinkFrom = steadyNow() + kRelinkGrace;
            relinkUntil = relinkFrom + kRelinkWindow;
            relinked.clear();
            RefMuteLog("capture: the session manager is back; routing put back for " + std::to_string(streams) +
                       " stream(s)");
        }
    }

    static void registryRemove(void* data, std::uint32_t id) {
        auto* impl = static_cast<Impl*>(data);
        impl->ports.erase(id);
        impl->links.erase(id);
        if (auto it = impl->nodes.find(id); it != impl->nodes.end()) {
            bool stream = it->second->mediaClass == "Stream/Output/Audio";
            impl->dropNode(*it->second);
            impl->nodes.erase(it);
            for (auto& [h, c] : impl->caps) {
                c->moved.erase(id);
                c->wanted.erase(id);
            }
            impl->targets.erase(id);
            impl->strays.erase(id);
            if (stream || impl->defaultSinkGone()) impl->notify();
        } else if (auto c = impl->clients.find(id); c != impl->clients.end()) {
            spa_hook_remove(&c->second->listener);
            if (c->second->proxy) pw_proxy_destroy(c->second->proxy);
            impl->clients.erase(c);
        } else if (id == impl->metaId && impl->meta) {
            spa_hook_remove(&impl->metaListener);
            pw_proxy_destroy(impl->meta);
            impl->meta = nullptr;
            impl->metaId = SPA_ID_INVALID;
            impl->targets.clear();
            impl->lostMeta = true;
            RefMuteLog("capture: the session manager went away (no \"default\" metadata)");
        }
    }

    bool defaultSinkGone() const { return !defaultSink.empty() && !sinkNamed(defaultSink); }

    void dropNode(Node& n) {
        spa_hook_remove(&n.listener);
        if (n.proxy) pw_proxy_destroy(n.proxy);
        n.proxy = nullptr;
    }

    bool linked(std::uint32_t from, std::uint32_t to) const {
        for (auto& [id, l] : links)
            if (l.first == from && (to == SPA_ID_INVALID || l.second == to)) return true;
        return false;
    }

    // Links every output port of node `from` to the input port of `to` with
    // the same channel (a single output feeds every input).
    void link(std::uint32_t from, std::uint32_t to) {
        std::vector<std::pair<std::uint32_t, const Port*>> outs, ins;
        for (auto& [id, p] : ports) {
            if (p.node == from && p.output) outs.push_back({id, &p});
            if (p.node == to && !p.output) ins.push_back({id, &p});
        }
        if (outs.empty() || ins.empty()) return;
        for (std::size_t i = 0; i < ins.size(); ++i) {
            std::uint32_t out = outs.size() == 1 ? outs[0].first : 0;
            for (auto& [oid, op] : outs)
                if (!op->channel.empty() && op->channel == ins[i].second->channel) out = oid;
            if (!out && i < outs.size()) out = outs[i].first;
            if (!out) continue;
            pw_properties* props = pw_properties_new(nullptr, nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", from);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", out);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", to);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ins[i].first);
            // Ours alone: it goes when we go, and the player with it.
            pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
            auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                                       PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (proxy) ownLinks.push_back(proxy);
        }
    }

    // Loop thread, while the window after the session manager's return is
    // open: what it has not linked by now, we link. A captured stream goes
    // to its sink, the sink's playback stream to the default sink.
    void relinkLeftovers(double now) {
        if (relinkUntil == 0 || now < relinkFrom) return;
        if (now > relinkUntil) {
            relinkFrom = relinkUntil = 0;
            return;
        }
        const Node* out = defaultSinkNode();
        for (auto& [h, c] : caps) {
            if (c->retiring || c->sinkNode == SPA_ID_INVALID) continue;
            for (std::uint32_t id : c->moved)
                if (!linked(id, SPA_ID_INVALID) && relinked.insert(id).second) {
                    RefMuteLog("capture " + c->app + ": linked stream " + std::to_string(id) + " to its sink ourselves");
                    link(id, c->sinkNode);
                }
            std::uint32_t play = c->play ? pw_stream_get_node_id(c->play) : SPA_ID_INVALID;
            if (out && play != SPA_ID_INVALID && !linked(play, SPA_ID_INVALID) && relinked.insert(play).second) {
                RefMuteLog("capture " + c->app + ": linked its playback to " + out->name + " ourselves");
                link(play, out->id);
            }
        }
    }

    // ---- the core connection ----

    static void coreDone(void* data, std::uint32_t id, int seq) {
        auto* impl = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == impl->flushSeq) {
            impl->flushed = true;
            pw_thread_loop_signal(impl->loop, false);
            return;
        }
        if (id != PW_ID_CORE || seq != impl->syncSeq) return;
        if (impl->syncRound == 0) {
            // Registry listed and proxies bound: one more round for their
            // info and the metadata's properties.
            impl->syncRound = 1;
            impl->syncSeq = pw_core_sync(impl->core, PW_ID_CORE, 0);
        } else if (impl->syncRound == 1) {
            impl->syncRound = 2;
            RefMuteLog("capture: connected to the sound server");
            impl->missingSaid = false;
            impl->clearLeftovers();
            impl->ready.store(true);
            impl->notify();
            pw_thread_loop_signal(impl->loop, false);
        }
    }

    static void coreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* impl = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && res == -EPIPE) {
            impl->broken = true;
            // Once per loss: attempts that fail while it is away say nothing.
            if (impl->ready.load()) {
                RefMuteLog(std::string("capture: the sound server went away: ") + (message ? message : ""));
                impl->missingSaid = true;
            } else if (!impl->missingSaid) {
                RefMuteLog(std::string("capture: no sound server: ") + (message ? message : ""));
                impl->missingSaid = true;
            }
        }
    }

    void connect() {
        attempted.store(true);
        nextAttempt = steadyNow() + kReconnectSeconds;
        core = pw_context_connect(context, nullptr, 0);
        if (!core) {
            if (!missingSaid) RefMuteLog(std::string("capture: no sound server: ") + std::strerror(errno));
            missingSaid = true;
            pw_thread_loop_signal(loop, false);
            return;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events e {};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = coreDone;
            e.error = coreError;
            return e;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events regEvents = [] {
            pw_registry_events e {};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = registryGlobal;
            e.global_remove = registryRemove;
            return e;
        }();
        pw_registry_add_listener(registry, &registryListener, &regEvents, this);
        syncRound = 0;
        syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
    }

    // Everything of ours goes with the connection; the captures' handles
    // become unknown, so the engine sees them as gone and rebuilds.
    void disconnect() {
        for (auto& [h, c] : caps) destroyCap(*c, false);
        caps.clear();
        for (auto& [id, n] : nodes) dropNode(*n);
        nodes.clear();
        for (auto& [id, c] : clients) {
            spa_hook_remove(&c->listener);
            if (c->proxy) pw_proxy_destroy(c->proxy);
        }
        clients.clear();
        if (meta) {
            spa_hook_remove(&metaListener);
            pw_proxy_destroy(meta);
            meta = nullptr;
        }
        metaId = SPA_ID_INVALID;
        targets.clear();
        defaultSink.clear();
        for (pw_proxy* l : ownLinks) pw_proxy_destroy(l);
        ownLinks.clear();
        ports.clear();
        links.clear();
        relinkFrom = relinkUntil = 0;
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        ready.store(false);
        broken = false;
        nextAttempt = steadyNow() + kReconnectSeconds;
    }

    static void tick(void* data, std::uint64_t) {
        auto* impl = static_cast<Impl*>(data);
        const double now = steadyNow();
        if (impl->broken) {
            impl->disconnect();
            impl->notify();
        }
        if (!impl->core && now >= impl->nextAttempt) impl->connect();
        if (impl->core && !impl->broken) impl->relinkLeftovers(now);
        std::vector<Handle> done;
        for (auto& [h, c] : impl->caps)
            if (c->retiring && now >= c->retireAt) done.push_back(h);
        for (Handle h : done) {
            impl->destroyCap(*impl->caps[h], true);
            impl->caps.erase(h);
        }
    }

    // ---- the capture streams ----

    // Runs on the audio thread: the sink's cycle carries the captured block
    // through the procedure into the playback stream and triggers it.
    static void sinkProcess(void* data) {
        auto* c = static_cast<Cap*>(data);
        pw_buffer* in = pw_stream_dequeue_buffer(c->sink);
        pw_stream* play = c->playRt.load(std::memory_order_acquire);
        CaptureProcedure* proc = c->proc.load(std::memory_order_acquire);
        if (!play || !proc) {
            if (in) pw_stream_queue_buffer(c->sink, in);
            return;
        }
        pw_buffer* out = pw_stream_dequeue_buffer(play);
        CaptureBuffers ins {};
        std::uint32_t frames = 0;
        if (in && in->buffer->n_datas > 0 && in->buffer->datas[0].data) {
            spa_data& d = in->buffer->datas[0];
            std::uint32_t off = std::min(d.chunk->offset, d.maxsize);
            std::uint32_t size = std::min(d.chunk->size, d.maxsize - off);
            c->inBuf.data = static_cast<float*>(SPA_PTROFF(d.data, off, void));
            c->inBuf.channels = c->channels;
            c->inBuf.bytes = size;
            ins.buffers = &c->inBuf;
            ins.count = 1;
            frames = size / (4u * c->channels);
        }
        CaptureBuffers outs {};
        if (out && out->buffer->n_datas > 0 && out->buffer->datas[0].data) {
            spa_data& d = out->buffer->datas[0];
            const std::uint32_t stride = 4u * c->outChannels;
            std::uint32_t want = frames ? frames : static_cast<std::uint32_t>(out->requested);
            want = std::min(want, d.maxsize / stride);
            c->outBuf.data = static_cast<float*>(d.data);
            c->outBuf.channels = c->outChannels;
            c->outBuf.bytes = want * stride;
            outs.buffers = &c->outBuf;
            outs.count = 1;
            proc->cycle(ins, &outs);
            d.chunk->offset = 0;
            d.chunk->stride = static_cast<std::int32_t>(stride);
            d.chunk->size = want * stride;
        } else {
            proc->cycle(ins, nullptr);
        }
        if (in) pw_stream_queue_buffer(c->sink, in);
        if (out) pw_stream_queue_buffer(play, out);
        pw_stream_trigger_process(play);
    }

    static void streamState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* c = static_cast<Cap*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            c->status.store(-EIO);
            RefMuteLog("capture " + c->app + ": stream error: " + (error ? error : "?"));
        }
        c->impl->resolveSink(*c);
    }

    // The playback stream is handed to the audio thread only while it
    // streams: triggering it while it still negotiates its format (or after
    // it left the graph) runs the server's converter on buffers it has not
    // set up, which crashed under load.
    static void playState(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        auto* c = static_cast<Cap*>(data);
        c->playRt.store(state == PW_STREAM_STATE_STREAMING ? c->play : nullptr, std::memory_order_release);
        streamState(data, old, state, error);
    }

    static pw_properties* streamProps(const Cap& c, bool sink, const std::string& target) {
        pw_properties* p = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", nullptr);
        std::string group = "quorvel." + c.tag;
        pw_properties_set(p, PW_KEY_NODE_GROUP, group.c_str());
        pw_properties_set(p, PW_KEY_NODE_LINK_GROUP, group.c_str());
        pw_properties_set(p, PW_KEY_NODE_VIRTUAL, "true");
        pw_properties_set(p, PW_KEY_APP_NAME, "Tessaway Quorvel");
        if (sink) {
            pw_properties_set(p, PW_KEY_MEDIA_CLASS, "Audio/Sink");
            pw_properties_set(p, PW_KEY_NODE_NAME, ("quorvel-tap." + c.tag).c_str());
            pw_properties_set(p, PW_KEY_NODE_DESCRIPTION, ("Quorvel capture of " + c.app).c_str());
            // Never chosen as the default output, never a driver of its own.
            pw_properties_set(p, PW_KEY_PRIORITY_SESSION, "-1");
            pw_properties_set(p, PW_KEY_PRIORITY_DRIVER, "0");
            // WirePlumber must not remember our sink as a stream's target.
            pw_properties_set(p, "state.restore", "false");
        } else {
            pw_properties_set(p, PW_KEY_MEDIA_CATEGORY, "Playback");
            pw_properties_set(p, PW_KEY_MEDIA_ROLE, "Music");
            pw_properties_set(p, PW_KEY_NODE_NAME, ("quorvel-play." + c.tag).c_str());
            pw_properties_set(p, PW_KEY_NODE_DESCRIPTION, ("Quorvel playback of " + c.app).c_str());
            pw_properties_set(p, PW_KEY_TARGET_OBJECT, target.c_str());
            // Volume and routing are ours to keep, not restored from earlier runs.
            pw_properties_set(p, "state.restore-props", "false");
            pw_properties_set(p, "state.restore-target", "false");
        }
        return p;
    }

    static const spa_pod* formatPod(spa_pod_builder& b, double rate, std::uint32_t channels,
                                    const std::vector<std::uint32_t>& positions) {
        spa_audio_info_raw info {};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(rate);
        info.channels = channels;
        for (std::uint32_t i = 0; i < channels && i < SPA_AUDIO_MAX_CHANNELS; ++i)
            info.position[i] = i < positions.size() ? positions[i] : static_cast<std::uint32_t>(SPA_AUDIO_CHANNEL_AUX0) + i;
        return spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info);
    }

    const Node* defaultSinkNode() const {
        if (defaultSink.empty()) return nullptr;
        const Node* n = sinkNamed(defaultSink);
        if (!n || isOurs(*n)) return nullptr;
        return n;
    }

    static void layoutOf(const Node& n, std::uint32_t& channels, std::vector<std::uint32_t>& ids) {
        channels = n.channels ? std::min(n.channels, kMaxChannels) : 2;
        ids.clear();
        for (std::uint32_t i = 0; i < channels; ++i)
            ids.push_back(i < n.positions.size() ? channelId(n.positions[i])
                                                 : static_cast<std::uint32_t>(SPA_AUDIO_CHANNEL_UNKNOWN));
        bool known = std::none_of(ids.begin(), ids.end(), [](std::uint32_t x) { return x == SPA_AUDIO_CHANNEL_UNKNOWN; });
        if (!known) {
            if (channels == 2) ids = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
            else for (std::uint32_t i = 0; i < channels; ++i) ids[i] = static_cast<std::uint32_t>(SPA_AUDIO_CHANNEL_AUX0) + i;
        }
    }
};

PipeWireCapture::PipeWireCapture() : d_(std::make_unique<Impl>()) {
    pw_init(nullptr, nullptr);
    d_->loop = pw_thread_loop_new("qrvl-capture", nullptr);
    if (!d_->loop) return;
    d_->context = pw_context_new(pw_thread_loop_get_loop(d_->loop), nullptr, 0);
    if (!d_->context) return;
    pw_thread_loop_lock(d_->loop);
    pw_loop* l = pw_thread_loop_get_loop(d_->loop);
    d_->timer = pw_loop_add_timer(l, Impl::tick, d_.get());
    timespec first {0, 1};
    timespec every {0, static_cast<long>(kTickSeconds * 1e9)};
    pw_loop_update_timer(l, d_->timer, &first, &every, false);
    pw_thread_loop_unlock(d_->loop);
    pw_thread_loop_start(d_->loop);
}

PipeWireCapture::~PipeWireCapture() {
    if (!d_->loop) return;
    pw_thread_loop_lock(d_->loop);
    // A normal end gives every captured stream back at once: targets cleared
    // and the change carried to the server before the connection closes.
    if (d_->core && !d_->broken) {
        for (auto& [h, c] : d_->caps) d_->destroyCap(*c, true);
        d_->caps.clear();
        d_->flushed = false;
        d_->flushSeq = pw_core_sync(d_->core, PW_ID_CORE, 0);
        const double until = steadyNow() + 1.0;
        while (!d_->flushed && !d_->broken && steadyNow() < until) pw_thread_loop_timed_wait(d_->loop, 1);
    }
    if (d_->context) d_->disconnect();
    if (d_->timer) pw_loop_destroy_source(pw_thread_loop_get_loop(d_->loop), d_->timer);
    pw_thread_loop_unlock(d_->loop);
    pw_thread_loop_stop(d_->loop);
    if (d_->context) pw_context_destroy(d_->context);
    pw_thread_loop_destroy(d_->loop);
}

bool PipeWireCapture::waitReady(double seconds) {
    const double until = steadyNow() + seconds;
    while (steadyNow() < until) {
        if (d_->ready.load()) return true;
        if (d_->attempted.load()) {
            pw_thread_loop_lock(d_->loop);
            bool none = !d_->core;
            pw_thread_loop_unlock(d_->loop);
            if (none) return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return d_->ready.load();
}

bool PipeWireCapture::connected() {
    if (!d_->loop) return false;
    pw_thread_loop_lock(d_->loop);
    bool ok = d_->core && !d_->broken && d_->ready.load();
    pw_thread_loop_unlock(d_->loop);
    return ok;
}

OutputSink PipeWireCapture::defaultOutput() {
    OutputSink s;
    if (!d_->loop) return s;
    pw_thread_loop_lock(d_->loop);
    if (const Impl::Node* n = d_->core && !d_->broken ? d_->defaultSinkNode() : nullptr) {
        s.ok = true;
        s.uid = n->name;
        s.name = n->description.empty() ? n->name : n->description;
        s.rate = n->rate > 0 ? n->rate : kDefaultRate;
        s.channels = n->channels ? n->channels : 2;
        for (std::size_t i = 0; i < n->positions.size() && i < s.channels; ++i) {
            if (n->positions[i] == "FL" && s.left < 0) s.left = static_cast<int>(i);
            if (n->positions[i] == "FR" && s.right < 0) s.right = static_cast<int>(i);
        }
    }
    pw_thread_loop_unlock(d_->loop);
    return s;
}

std::vector<PlaybackStream> PipeWireCapture::playbackStreams() {
    std::vector<PlaybackStream> out;
    if (!d_->loop) return out;
    pw_thread_loop_lock(d_->loop);
    if (d_->core && !d_->broken) {
        for (auto& [id, n] : d_->nodes) {
            if (n->mediaClass != "Stream/Output/Audio" || !n->infoSeen || d_->isOurs(*n)) continue;
            PlaybackStream s;
            s.key = static_cast<std::uint32_t>(n->serial);
            s.pid = n->pid;
            s.reportedPid = n->reportedPid;
            s.appId = n->appId;
            s.binary = n->binary;
            s.appName = n->appName;
            s.running = n->running;
            out.push_back(s);
        }
    }
    pw_thread_loop_unlock(d_->loop);
    return out;
}

int PipeWireCapture::openSink(const std::string& app, const std::vector<std::uint32_t>& streams,
                              std::uint32_t channels, Handle& handle) {
    handle = 0;
    if (!d_->loop) return -ENOTCONN;
    pw_thread_loop_lock(d_->loop);
    Impl& d = *d_;
    int res = 0;
    std::vector<std::uint32_t> ids;
    for (auto& [id, n] : d.nodes)
        if (n->mediaClass == "Stream/Output/Audio" &&
            std::find(streams.begin(), streams.end(), static_cast<std::uint32_t>(n->serial)) != streams.end())
            ids.push_back(id);
    const Impl::Node* out = d.defaultSinkNode();
    if (!d.core || d.broken || !d.ready.load()) {
        res = -ENOTCONN;
    } else if (!d.meta) {
        res = -ENOTSUP;  // no session manager: nothing could move the streams
    } else {
        // A sink of this application closed a moment ago takes the streams
        // over again, so they never pass by the speakers.
        Handle reuse = 0;
        for (auto& [h, c] : d.caps)
            if (c->retiring && c->app == app && c->channels == channels && c->sinkSerial) reuse = h;
        if (reuse) {
            std::unique_ptr<Impl::Cap> c = std::move(d.caps[reuse]);
            d.caps.erase(reuse);
            c->retiring = false;
            c->status.store(0);
            for (std::uint32_t id : ids)
                if (!c->moved.count(id)) c->wanted.insert(id);
            handle = d.nextHandle++;
            d.moveWanted(*c);
            d.caps[handle] = std::move(c);
        } else {
            auto c = std::make_unique<Impl::Cap>();
            c->impl = &d;
            c->app = app;
            c->tag = std::to_string(::getpid()) + "." + std::to_string(d.nextTag++);
            c->rate = out && out->rate > 0 ? out->rate : kDefaultRate;
            c->channels = channels ? std::min(channels, kMaxChannels) : 2;
            if (c->channels == 2) {
                c->positions = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
            } else if (out) {
                std::uint32_t n = 0;
                Impl::layoutOf(*out, n, c->positions);
                c->positions.resize(c->channels, SPA_AUDIO_CHANNEL_UNKNOWN);
            }
            c->sink = pw_stream_new(d.core, "Quorvel capture", Impl::streamProps(*c, true, {}));
            if (!c->sink) {
                res = errno ? -errno : -ENOMEM;
            } else {
                static const pw_stream_events events = [] {
                    pw_stream_events e {};
                    e.version = PW_VERSION_STREAM_EVENTS;
                    e.state_changed = Impl::streamState;
                    e.process = Impl::sinkProcess;
                    return e;
                }();
                pw_stream_add_listener(c->sink, &c->sinkListener, &events, c.get());
                std::uint8_t buf[1024];
                spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
                const spa_pod* params[1] = {Impl::formatPod(b, c->rate, c->channels, c->positions)};
                res = pw_stream_connect(c->sink, PW_DIRECTION_INPUT, PW_ID_ANY,
                                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                                     PW_STREAM_FLAG_RT_PROCESS),
                                        params, 1);
                if (res < 0) {
                    spa_hook_remove(&c->sinkListener);
                    pw_stream_destroy(c->sink);
                    c->sink = nullptr;
                } else {
                    res = 0;
                    c->wanted.insert(ids.begin(), ids.end());
                    handle = d.nextHandle++;
                    d.resolveSink(*c);
                    d.caps[handle] = std::move(c);
                }
            }
        }
    }
    pw_thread_loop_unlock(d_->loop);
    return res;
}

double PipeWireCapture::sinkRate(Handle handle) {
    if (!d_->loop) return 0;
    pw_thread_loop_lock(d_->loop);
    Impl::Cap* c = d_->capOf(handle);
    double r = c ? c->rate : 0;
    pw_thread_loop_unlock(d_->loop);
    return r;
}

int PipeWireCapture::openPlayback(Handle handle, const std::string& outputUid) {
    if (!d_->loop) return -ENOTCONN;
    pw_thread_loop_lock(d_->loop);
    Impl& d = *d_;
    int res = 0;
    Impl::Cap* c = d.capOf(handle);
    const Impl::Node* out = d.sinkNamed(outputUid);
    if (!c || !d.core) {
        res = -ENOENT;
    } else if (!out || d.isOurs(*out)) {
        res = -ENODEV;
    } else {
        if (c->play) d.destroyPlayback(*c);
        Impl::layoutOf(*out, c->outChannels, c->outPositions);
        c->play = pw_stream_new(d.core, "Quorvel playback", Impl::streamProps(*c, false, outputUid));
        if (!c->play) {
            res = errno ? -errno : -ENOMEM;
        } else {
            static const pw_stream_events events = [] {
                pw_stream_events e {};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.state_changed = Impl::playState;
                return e;
            }();
            pw_stream_add_listener(c->play, &c->playListener, &events, c);
        }
    }
    pw_thread_loop_unlock(d_->loop);
    return res;
}

int PipeWireCapture::start(Handle handle, CaptureProcedure* procedure) {
    if (!d_->loop) return -ENOTCONN;
    pw_thread_loop_lock(d_->loop);
    int res = 0;
    Impl::Cap* c = d_->capOf(handle);
    if (!c || !c->play) {
        res = -ENOENT;
    } else {
        std::uint8_t buf[2048];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
        const spa_pod* params[1] = {Impl::formatPod(b, c->rate, c->outChannels, c->outPositions)};
        res = pw_stream_connect(c->play, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                             PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_TRIGGER),
                                params, 1);
        if (res >= 0) {
            res = 0;
            // The audio thread gets the stream once it streams (playState).
            c->proc.store(procedure, std::memory_order_release);
            if (pw_stream_get_state(c->play, nullptr) == PW_STREAM_STATE_STREAMING)
                c->playRt.store(c->play, std::memory_order_release);
        }
    }
    pw_thread_loop_unlock(d_->loop);
    return res;
}

int PipeWireCapture::status(Handle handle) {
    if (!d_->loop) return -ENOTCONN;
    pw_thread_loop_lock(d_->loop);
    Impl::Cap* c = d_->capOf(handle);
    int s = c ? c->status.load() : -ENOENT;
    pw_thread_loop_unlock(d_->loop);
    return s;
}

void PipeWireCapture::stop(Handle handle) {
    if (!d_->loop) return;
    pw_thread_loop_lock(d_->loop);
    if (Impl::Cap* c = d_->capOf(handle)) d_->destroyPlayback(*c);
    pw_thread_loop_unlock(d_->loop);
}

void PipeWireCapture::closeSink(Handle handle) {
    if (!d_->loop) return;
    pw_thread_loop_lock(d_->loop);
    if (Impl::Cap* c = d_->capOf(handle)) {
        d_->destroyPlayback(*c);
        c->retiring = true;
        c->retireAt = steadyNow() + kRetireSeconds;
    }
    pw_thread_loop_unlock(d_->loop);
}

void PipeWireCapture::setChangeListener(std::function<void()> changed) {
    std::lock_guard<std::mutex> g(d_->changedMutex);
    d_->changed = std::move(changed);
}

}  // namespace qrvl
