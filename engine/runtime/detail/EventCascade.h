#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// The event cascade (ISO/IEC 14772-1 §4.10): ROUTEs and IS links out of every node, the
// events waiting for delivery, fan-out, and loop breaking (one event per eventOut per
// timestamp, §4.10.4). What a delivered event does to its node is the receiver's.
#include "runtime/RuntimeTypes.h"
#include "vrml/Scene.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vistaro::runtime {

struct TimeSensorState;
struct MediaState;

// Nodes that left the world (an Inline's old content): every part lets go of them.
using NodeSet = std::unordered_set<const vrml::Node *>;


// Per node taking part in events: its ROUTEs out, IS links out of a PROTO body, and the
// cascade each eventOut last fired in. The parts keeping per-node state hang it here, so
// that an event finds it with the one lookup it makes anyway.
struct NodeRec {
    struct RouteTarget {
        vrml::FieldIndex fromField;
        vrml::NodePtr to;
        NodeRec *toRec;
        vrml::FieldIndex toField;
    };
    struct IsLink {
        vrml::FieldIndex innerField;
        vrml::Node *instance;
        vrml::FieldIndex interfaceField;
    };
    std::vector<RouteTarget> routes;
    std::vector<IsLink> isOut;
    std::vector<std::uint32_t> fired;
    TimeSensorState *timeSensor = nullptr;
    MediaState *media = nullptr;
    std::int64_t sequencerStep = -1; // Boolean/IntegerSequencer: the last value sent
};

class EventCascade {
public:
    // Where queued events go, and who learns of the nodes ROUTEs reach (the runtime).
    class Receiver {
    public:
        virtual void deliver(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value) = 0;
        // Every queued event of one round was delivered (scripts' eventsProcessed()).
        virtual void roundDone() = 0;
        virtual void reached(const vrml::NodePtr &node) = 0;

    protected:
        ~Receiver() = default;
    };

    explicit EventCascade(Receiver &receiver) : receiver_(receiver) {}

    // The timestamp of the events sent now.
    double now() const { return now_; }
    void setNow(double t) { now_ = t; }

    NodeRec &rec(const vrml::Node &n);
    NodeRec *find(const vrml::Node &n);
    // The node whose events come next: spares the lookup for a run of them.
    void hint(const vrml::Node &n, NodeRec &r)
    {
        lastRecNode_ = &n;
        lastRec_ = &r;
    }

    bool addRoute(const vrml::Route &r);
    bool deleteRoute(const vrml::Route &r);

    // A new timestamp: every eventOut may fire once more.
    void begin() { ++cascade_; }
    // Inside a cascade, run() returns at once and the outer one delivers what is queued.
    bool running() const { return depth_ > 0; }
    void enter() { ++depth_; }
    void leave() { --depth_; }
    void queue(const vrml::NodePtr &node, vrml::FieldIndex field, vrml::FieldValue value, NodeRec *rec = nullptr);
    void sendOut(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void setAndEmit(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    // Delivers the queue, and what the deliveries queue, until nothing is left.
    void run();

    // Nodes that left the world (an Inline's old content): their records, the ROUTEs to
    // them and the events waiting for them go. Not while the cascade runs.
    void forget(const NodeSet &gone);

    std::uint64_t eventCount() const { return eventCount_; }
    // A change no event carries (content an Inline read): the count moves, so that the
    // viewer, which looks at the world again when it does, sees it.
    void noteChange() { ++eventCount_; }
    void setObserver(EventObserver f) { observer_ = std::move(f); }

private:
    struct Pending {
        vrml::NodePtr node;
        NodeRec *rec;
        vrml::FieldIndex field;
        vrml::FieldValue value;
    };

    Receiver &receiver_;
    double now_ = 0;
    std::unordered_map<const vrml::Node *, NodeRec> recs_;
    const vrml::Node *lastRecNode_ = nullptr; // one-entry cache: events come in runs per node
    NodeRec *lastRec_ = nullptr;
    std::vector<Pending> pending_;
    std::uint32_t cascade_ = 1;
    int depth_ = 0;
    std::uint64_t eventCount_ = 0;
    EventObserver observer_;
};

} // namespace vistaro::runtime
