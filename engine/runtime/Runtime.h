#pragma once
// The VRML97 execution model (ISO/IEC 14772-1 §4.10-4.12) over a read scene: events
// and ROUTEs, time-dependent nodes, interpolators, sensors, bindable stacks,
// scripts, picking and avatar collision. Single-threaded: call everything from
// the thread that owns the Runtime (the GUI thread in the viewer).
#include "Bvh.h"
#include "Math.h"
#include "ScriptLimits.h"
#include "vrml/Scene.h"
#include "vrml/Traverse.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vistaro::geometry {
struct Mesh;
}

namespace vistaro::runtime {

class ScriptHost;
class BrowserHost;

// Triangles of one geometry node (Box, IndexedFaceSet, ...) in its own coordinates.
using MeshBuilder = std::function<std::vector<geometry::Mesh>(const vrml::Node &geometry)>;

// What the viewer knows about the camera each frame (world coordinates).
struct ViewerState {
    Vec3 position{0, 0, 10};
    Quat orientation;          // camera looks down its -Z, up is +Y
    float fieldOfView = 0.785398f; // vertical or the smaller extent, radians
    float aspect = 4.f / 3.f;  // width / height
    float nearDistance = 0.1f, farDistance = 10000.f;
};

struct PointerResult {
    bool hit = false;             // the ray met pickable geometry
    Vec3 point, normal;           // world space
    bool overSensor = false;      // a pointing-device sensor or Anchor is under the pointer
    bool sensorActive = false;    // a sensor has the pointer grabbed (drag in progress)
    // The Anchor under the pointer (or the one released over, see anchorActivated).
    const vrml::Node *anchor = nullptr;
    std::string anchorDescription;
    std::vector<std::string> anchorUrl, anchorParameter;
    bool anchorActivated = false; // button released over the Anchor it was pressed on
    std::string anchorBase;       // the URL its url is relative to (its file's)
};

// Avatar dimensions from NavigationInfo.avatarSize (§6.29).
struct AvatarSize {
    float radius = 0.25f;     // collision distance
    float height = 1.6f;      // eye above the floor
    float stepHeight = 0.75f; // tallest object one can walk over
};

enum class MoveMode { Fly, Walk };

// One key going down or up, for the X3D key device sensors (ISO/IEC 19775-1 §21).
struct KeyInput {
    enum class Modifier : std::uint8_t { None, Shift, Control, Alt };
    bool press = true;
    std::string text;  // the character typed, UTF-8; empty for action and modifier keys
    int actionKey = 0; // F1-F12 1-12, HOME 13, END 14, PGUP 15, PGDN 16, UP 17, DOWN 18, LEFT 19, RIGHT 20
    Modifier modifier = Modifier::None; // the key itself is Shift, Control or Alt
    bool repeat = false; // a held key's repeated press (no release comes between)
};

struct MoveResult {
    Vec3 position;          // allowed eye position
    bool collided = false;  // something blocked or deflected the move
    bool onGround = false;  // WALK: standing on geometry
};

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
    double now() const { return now_; }
    // The earliest world time at which advance() can change the world by itself (active
    // or pending TimeSensors, script work left for a later frame, playing or pending media):
    // now() while something runs, infinity for a still world.
    // Outside input (events, pointer, viewer moves) can change it at any time.
    double nextWakeTime() const;
    // ---- media (AudioClip, MovieTexture, Sound; Media.cpp) ----
    // A clip's state for the player that plays it (the viewer): where in the media it
    // is now, whether it runs, at which rate.
    struct MediaInfo {
        vrml::NodePtr node;     // AudioClip or MovieTexture
        bool active = false;
        double position = 0;    // seconds into the media
        double rate = 1;        // pitch or speed
        double duration = -1;   // as set by setMediaDuration
        const std::string *base = nullptr; // the URL its url is relative to
    };
    std::vector<MediaInfo> media() const;
    // The player learnt the media's length (seconds at rate 1): duration_changed, and the
    // clip may start. Negative: the media cannot be played.
    void setMediaDuration(const vrml::Node &clip, double seconds);
    // Sounds on the world's scene graph with the matrix of their coordinate system.
    struct SoundAt {
        vrml::NodePtr sound;
        Mat4 toWorld;
    };
    std::vector<SoundAt> sounds();
    // Runs the world from startTime for `seconds` in steps of `step` (offline
    // rendering, tests): every step is one advance(), after the createVrmlFromURL
    // reads of the step before have finished, so that runs repeat.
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
    using EventObserver =
        std::function<void(const vrml::Node &, vrml::FieldIndex, const vrml::FieldValue &, double time)>;
    void setEventObserver(EventObserver f) { observer_ = std::move(f); }

    // Bindable stacks (Viewpoint, NavigationInfo, Background, Fog): the bound node or null.
    vrml::NodePtr bound(vrml::NodeKind kind) const;
    // Binds a node as if it received set_bind TRUE (the viewer's viewpoint menu).
    void bind(const vrml::NodePtr &node);
    // Called when the top of a bindable stack changes (new node or null).
    std::function<void(vrml::NodeKind, const vrml::NodePtr &)> onBindChanged;

    // Camera for proximity/visibility sensors; set before advance().
    void setViewer(const ViewerState &v) { viewer_ = v; }
    const ViewerState &viewer() const { return viewer_; }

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
    const ScriptHost &scriptHost() const { return *scripts_; }

    // Counts for benchmarks and diagnostics.
    std::uint64_t eventCount() const { return eventCount_; }

    // ---- used by the script host ----
    void emitFromScript(vrml::Node &script, vrml::FieldIndex eventOut, const vrml::FieldValue &value);
    // Writes a field of another node (directOutput), as an event to its eventIn.
    bool deliverExternal(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void markStructureChanged() { structureDirty_ = true; }
    // Rebuilds the node index after nodes were created at run time (createVrml*);
    // base is the URL they were read from (their relative URLs and origin).
    void adoptNodes(const std::vector<vrml::NodePtr> &roots, const std::string &base);
    // The URL of the file a Script or Anchor came from (an Inline's, an EXTERNPROTO
    // file's, a createVrmlFromURL's); the world's URL for the others.
    const std::string &baseOf(const vrml::Node &node) const;

private:
    struct NodeRec;
    struct Pending {
        vrml::NodePtr node;
        NodeRec *rec;
        vrml::FieldIndex field;
        vrml::FieldValue value;
    };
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
    struct TimeSensorState;
    struct MediaState;
    struct PathNode {
        const vrml::Node *node;
        int parent;
        Mat4 world; // transform applying to this node's children
    };
    struct SensorAt {
        vrml::NodePtr sensor;
        int path; // PathNode of the sensor's parent group (-1 for the root)
    };
    struct DragState {
        vrml::NodePtr sensor;
        Mat4 toLocal, toWorld;
        Vec3 start;            // initial hit, sensor coordinates
        float radius = 0;      // Sphere/Cylinder
        bool disk = false;     // CylinderSensor acting as a disk
        Vec3 lastTranslation;  // PlaneSensor
        Rotation lastRotation; // Sphere
        float lastAngle = 0;   // Cylinder
        bool moved = false;
    };

    // base: the URL of the file the node came from (nullptr: the world's).
    void indexNode(const vrml::NodePtr &n, const std::string *base = nullptr);
    void indexRoutes(const std::vector<vrml::Route> &routes);
    void queue(const vrml::NodePtr &node, vrml::FieldIndex field, vrml::FieldValue value, NodeRec *rec = nullptr);
    void sendOut(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void runCascade();
    void beginCascade();
    void deliver(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void setAndEmit(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void handleInterpolator(vrml::Node &node, float fraction);
    // X3D event utilities and 2D interpolators; false when the event is not theirs to handle.
    bool handleEventUtility(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void handleGrouping(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void handleBind(const vrml::NodePtr &node, bool on);
    void tickTimeSensors();
    void tickMedia();
    // False when a media event is ignored (§4.6.9 rules while active).
    bool mediaAccepts(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void indexMedia(const vrml::NodePtr &n);
    double nextMediaWake() const;
    void tickProximity();
    void tickVisibility();
    void tickLoadSensors();
    // A watched node: 1 loaded, -1 failed, 0 not yet.
    int contentState(const vrml::Node &node) const;
    void bindFirst();

    // Picking / sensors (Sensors.cpp)
    void ensurePickScene();
    void buildPaths(const vrml::Node &node, int parent, const Mat4 &m, bool collide, int depth);
    std::vector<vrml::NodePtr> sensorsForPath(int path, const vrml::Node **anchor, int *sensorPath) const;
    void startDrag(const vrml::NodePtr &sensor, int path, const InstanceBvh::Hit &hit, const Ray &ray);
    void dragTo(const Ray &ray);
    void endDrag();
    Mat4 pathMatrix(int path) const { return path < 0 ? Mat4{} : paths_[path].world; }

    std::shared_ptr<vrml::Scene> scene_;
    Options options_;
    std::unique_ptr<BrowserHost> defaultBrowser_;
    double now_ = 0;
    bool started_ = false, stopped_ = false;

    std::unordered_set<const vrml::Node *> known_;
    std::unordered_map<const vrml::Node *, std::string> bases_; // Scripts and Anchors not from the world's file
    // Per node taking part in events: its ROUTEs out, IS links out of a PROTO body,
    // and the cascade each eventOut last fired in (loop breaking).
    struct NodeRec {
        std::vector<RouteTarget> routes;
        std::vector<IsLink> isOut;
        std::vector<std::uint32_t> fired;
        TimeSensorState *timeSensor = nullptr;
        MediaState *media = nullptr;
        std::int64_t sequencerStep = -1; // Boolean/IntegerSequencer: the last value sent
    };
    NodeRec &rec(const vrml::Node &n);
    std::unordered_map<const vrml::Node *, NodeRec> recs_;
    const vrml::Node *lastRecNode_ = nullptr; // one-entry cache: events come in runs per node
    NodeRec *lastRec_ = nullptr;
    std::vector<std::unique_ptr<TimeSensorState>> timeSensors_;
    std::vector<std::unique_ptr<MediaState>> media_;
    std::vector<vrml::NodePtr> sounds_;
    std::vector<vrml::NodePtr> proximitySensors_, visibilitySensors_;
    std::vector<vrml::NodePtr> keySensors_; // KeySensors and StringSensors
    std::unordered_map<const vrml::Node *, std::string> typed_; // StringSensor text so far
    int keysDown_ = 0;
    struct LoadWatch {
        vrml::NodePtr sensor;
        double since = 0;  // when it became active
        bool active = false, done = false;
        float progress = -1;
    };
    std::vector<LoadWatch> loadSensors_;
    std::unordered_map<const vrml::Node *, bool> contentLoaded_;
    std::unordered_map<const vrml::Node *, bool> sensorInside_;
    std::unordered_map<const vrml::Node *, std::pair<Vec3, Rotation>> proximityLast_;
    std::unordered_map<vrml::NodeKind, std::vector<vrml::NodePtr>> bindStacks_;
    std::unordered_map<vrml::NodeKind, std::vector<vrml::NodePtr>> bindables_;
    std::vector<vrml::NodePtr> firstBindables_; // bound by start()

    std::vector<Pending> pending_;
    std::uint32_t cascade_ = 1;
    int cascadeDepth_ = 0;
    std::uint64_t eventCount_ = 0;
    EventObserver observer_;

    // Picking scene
    bool structureDirty_ = true;
    std::vector<PathNode> paths_;
    std::unordered_map<const vrml::Node *, int> sensorParentPath_; // sensors: path of their parent
    // LODs and Billboards, whose picking depends on where the viewer is.
    struct ViewDependent {
        const vrml::Node *node = nullptr;
        Mat4 toLocal;      // world -> the node's coordinate system
        int level = 0;     // LOD: the level the pick scene holds
        vrml::Basis basis; // Billboard: the turn the pick scene holds
        // The paths and instances made under it. Billboard: nested when other LODs or
        // Billboards are among them (a turn rebuilds, as it moves their frames). LOD: nested
        // when LODs are around or inside it (a level change then resets every flag).
        std::size_t firstPath = 0, endPath = 0, firstInstance = 0, endInstance = 0;
        bool nested = false;
        // LOD: where each level's paths and instances begin (a level ends where the next begins).
        std::vector<std::size_t> levelPath, levelInstance;
    };
    std::vector<ViewDependent> viewDependent_;
    void turnBillboard(ViewDependent &billboard, const vrml::Basis &basis);
    void useLodLevels();
    Vec3 checkedPosition_;    // the viewer the LODs and Billboards were last checked for
    Quat checkedOrientation_;
    void useLodLevel(const ViewDependent &lod, int level, bool on);
    int lodDepth_ = 0; // while building: LODs around the node
    std::vector<std::uint8_t> instanceUse_; // as built: 1 pickable, 2 collidable
    std::vector<std::uint8_t> pathLive_;    // 0 under a LOD level not shown
    bool pathLive(int path) const { return path < 0 || pathLive_[std::size_t(path)]; }
    vrml::Basis billboardBasis(const vrml::Node &billboard, const Mat4 &toLocal) const;
    InstanceBvh pickScene_;
    std::vector<int> instancePath_; // instance -> PathNode of its Shape
    std::vector<std::shared_ptr<const std::vector<float>>> instanceTex_;
    vrml::Vec2f hitTexCoord(const InstanceBvh::Hit &hit) const;
    struct MeshCache {
        std::uint64_t version = 0;
        std::shared_ptr<const TriangleBvh> bvh;
        std::shared_ptr<const std::vector<float>> texCoords; // per vertex of the bvh's source
    };
    MeshCache &meshFor(const vrml::Node &geometry);
    std::unordered_map<const vrml::Node *, MeshCache> meshes_;

    // Pointer state
    std::vector<vrml::NodePtr> overSensors_;
    std::unique_ptr<DragState> drag_;
    const vrml::Node *pressedAnchor_ = nullptr;
    bool buttonWasDown_ = false;

    ViewerState viewer_;
    std::unique_ptr<ScriptHost> scripts_;
    friend class ScriptHost;
};

// Conversions between the scene model's value types and the runtime's maths.
inline Vec3 toVec3(const vrml::Vec3f &v) { return {v.x, v.y, v.z}; }
inline vrml::Vec3f toVrml(Vec3 v) { return {v.x, v.y, v.z}; }
inline Rotation toRotation(const vrml::Rotation &r) { return {{r.x, r.y, r.z}, r.angle}; }
inline vrml::Rotation toVrml(const Rotation &r) { return {r.axis.x, r.axis.y, r.axis.z, r.angle}; }
Mat4 transformOf(const vrml::Node &transform);

} // namespace vistaro::runtime
