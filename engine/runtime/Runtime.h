#pragma once
// The VRML97 execution model (ISO/IEC 14772-1 §4.10-4.12) over a read scene: events
// and ROUTEs, time-dependent nodes, interpolators, sensors, bindable stacks,
// scripts, picking and avatar collision. Single-threaded: call everything from
// the thread that owns the Runtime (the GUI thread in the viewer).
#include "Bvh.h"
#include "RuntimeTypes.h"
#include "ScriptLimits.h"
#include "vrml/Scene.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vistaro::runtime {

class ScriptHost;
class BrowserHost;

// Owns the parts and routes between them: it indexes the nodes a world holds (and the ones
// made at run time) into the part that runs them, and decides what a delivered event does.
class Runtime {
public:
    struct Options {
        MeshBuilder meshBuilder;        // default: geometry::buildGeometry, problems to browser
        BrowserHost *browser = nullptr; // viewer callbacks; nullptr: a silent default
        ScriptLimits scripts;           // time, memory, output and creation bounds of scripts
        // Browser.replaceWorld: the runtime the new world's nodes come from (the world
        // keeps its URL), so that they keep the files and origins they came from; read by
        // the constructor only.
        const Runtime *replacing = nullptr;
        // An Inline's content read while the world runs (X3D load set TRUE, a new url):
        // the fetcher for URLs that are not local files.
        ContentFetcherFactory contentFetcher;
    };

    explicit Runtime(std::shared_ptr<vrml::Scene> scene);
    Runtime(std::shared_ptr<vrml::Scene> scene, Options options);
    ~Runtime();
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    const std::shared_ptr<vrml::Scene> &scene() const { return scene_; }

    // Initial events: binds the first bindables, runs Script initialize(). Called by the
    // first advance() when not called before.
    void start(double worldTime);
    // One simulation step at worldTime (seconds since 1970 on the world's clock):
    // time-dependent nodes, proximity and visibility sensors, then the event cascade.
    void advance(double worldTime);
    double now() const;
    // The earliest world time at which advance() can change the world by itself (active
    // or pending TimeSensors, script work left for a later frame, playing or pending media):
    // now() while something runs, infinity for a still world.
    // Outside input (events, pointer, viewer moves) can change it at any time.
    double nextWakeTime() const;
    // ---- media (AudioClip, MovieTexture, Sound; Media.h) ----
    // A clip's state for the player that plays it (the viewer).
    using MediaInfo = runtime::MediaInfo;
    std::vector<MediaInfo> media() const;
    // The player learnt the media's length (seconds at rate 1): duration_changed, and the
    // clip may start. Negative: the media cannot be played.
    void setMediaDuration(const vrml::Node &clip, double seconds);
    // Sounds on the world's scene graph with the matrix of their coordinate system.
    using SoundAt = runtime::SoundAt;
    std::vector<SoundAt> sounds();
    // Runs the world from startTime for `seconds` in steps of `step` (offline
    // rendering, tests): every step is one advance(), after the createVrmlFromURL and
    // Inline reads of the step before have finished, so that runs repeat.
    void simulate(double startTime, double seconds, double step = 1.0 / 60);
    // Shuts scripts down (shutdown()); later calls do nothing.
    void stop();

    // Sends a value to an eventIn (or exposedField) from outside and runs the cascade.
    // False when the field is not an eventIn or the type does not match.
    bool sendEvent(const vrml::NodePtr &node, const std::string &eventIn, const vrml::FieldValue &value);
    bool sendEvent(const vrml::NodePtr &node, vrml::FieldIndex eventIn, const vrml::FieldValue &value);

    // ROUTEs at run time (Browser.addRoute, tests). Names accept set_/_changed forms.
    bool addRoute(const vrml::NodePtr &from, const std::string &eventOut, const vrml::NodePtr &to,
                  const std::string &eventIn);
    bool deleteRoute(const vrml::NodePtr &from, const std::string &eventOut, const vrml::NodePtr &to,
                     const std::string &eventIn);
    bool addRoute(const vrml::Route &r);
    bool deleteRoute(const vrml::Route &r);

    // Called for every event sent from an eventOut (after loop breaking).
    using EventObserver = runtime::EventObserver;
    void setEventObserver(EventObserver f);

    // Bindable stacks (Viewpoint, NavigationInfo, Background, Fog): the bound node or null.
    vrml::NodePtr bound(vrml::NodeKind kind) const;
    // Binds a node as if it received set_bind TRUE (the viewer's viewpoint menu).
    void bind(const vrml::NodePtr &node);
    // Called when the top of a bindable stack changes (new node or null).
    std::function<void(vrml::NodeKind, const vrml::NodePtr &)> onBindChanged;

    // Camera for proximity/visibility sensors; set before advance().
    void setViewer(const ViewerState &v);
    const ViewerState &viewer() const;

    // Pointer: the pick ray in world coordinates and whether the (first) button is down.
    PointerResult pointer(const Ray &ray, bool buttonDown);
    // Pointer left the window: isOver FALSE for everything.
    void pointerLeft();

    // Keyboard: true when an enabled KeySensor or StringSensor took the key. The viewer
    // navigates with the keys no sensor takes.
    bool key(const KeyInput &input);
    bool wantsKeys() const;

    // LoadSensor (ISO/IEC 19775-1 §9.4.3): the viewer reports that a watched node's content
    // (an ImageTexture's image) was read or failed. Inlines are known from the scene,
    // AudioClips and MovieTextures from setMediaDuration.
    void setContentLoaded(const vrml::Node &node, bool ok);

    // Avatar collision (§4.13.4 / Collision node): from the current eye position, the
    // proposed new one becomes the allowed one. WALK adds gravity and step climbing.
    MoveResult constrainMove(Vec3 from, Vec3 to, const AvatarSize &avatar, MoveMode mode);
    AvatarSize avatarSize() const; // from the bound NavigationInfo
    // Nearest geometry hit by a world ray (collision geometry when forCollision).
    std::optional<InstanceBvh::Hit> pick(const Ray &ray, bool forCollision = false);

    // Scripts (console output goes to BrowserHost::print).
    BrowserHost &browser();
    std::size_t scriptCount() const;
    // True when a script was stopped (error or a limit) and no longer runs.
    bool scriptDisabled(const vrml::Node &script) const;
    const ScriptHost &scriptHost() const;

    // Counts for benchmarks and diagnostics.
    std::uint64_t eventCount() const;

    // The URL of the file a Script or Anchor came from (an Inline's, an EXTERNPROTO
    // file's, a createVrmlFromURL's); the world's URL for the others.
    const std::string &baseOf(const vrml::Node &node) const;

private:
    class ScriptSide;
    // The parts (runtime/detail/), built with the runtime; the cascade's receiver.
    struct Parts;

    // base: the URL of the file the node came from (nullptr: the world's).
    void indexNode(const vrml::NodePtr &n, const std::string *base = nullptr);
    void indexRoutes(const std::vector<vrml::Route> &routes);
    // Rebuilds the node index after nodes were created at run time (createVrml*);
    // base is the URL they were read from (their relative URLs and origin).
    void adoptNodes(const std::vector<vrml::NodePtr> &roots, const std::string &base);
    // Writes a field of another node (directOutput), as an event to its eventIn.
    bool deliverExternal(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    // What a delivered event does to its node.
    void deliver(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void roundDone();
    void handleGrouping(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    // Inline content at run time: an event to an Inline's url or load
    // asks for a read; what was read (or nothing, after a failure) replaces the old
    // content at the start of a frame, outside the cascade.
    void inlineChanged(const vrml::NodePtr &inl, vrml::FieldIndex field, bool changed);
    void requestContent(const vrml::NodePtr &inl);
    void takeContent();
    void replaceContent(const vrml::NodePtr &inl, std::shared_ptr<vrml::Scene> content);

    std::shared_ptr<vrml::Scene> scene_;
    Options options_;
    std::unique_ptr<BrowserHost> defaultBrowser_;
    bool started_ = false, stopped_ = false;
    std::unique_ptr<Parts> p_;
};

} // namespace vistaro::runtime
