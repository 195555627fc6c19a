#pragma once
// What the runtime's callers hand in and get back: the values of Runtime's interface.
#include "Math.h"
#include "ViewerState.h"
#include "vrml/Node.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistaro::geometry {
struct Mesh;
}
namespace vistaro::vrml {
class Fetcher;
}

namespace vistaro::runtime {

// Triangles of one geometry node (Box, IndexedFaceSet, ...) in its own coordinates.
using MeshBuilder = std::function<std::vector<geometry::Mesh>(const vrml::Node &geometry)>;

// Makes the Fetcher one run-time read of Inline content uses for URLs that are not local
// files (called on the runtime's thread, used on the reader's); the read stops when cancel
// is set. nullptr, or no factory: such URLs fail.
using ContentFetcherFactory =
    std::function<std::shared_ptr<vrml::Fetcher>(std::shared_ptr<const std::atomic<bool>> cancel)>;

// Called for every event sent from an eventOut (after loop breaking).
using EventObserver =
    std::function<void(const vrml::Node &, vrml::FieldIndex, const vrml::FieldValue &, double time)>;

// Avatar dimensions from NavigationInfo.avatarSize (§6.29).
struct AvatarSize {
    float radius = 0.25f;     // collision distance
    float height = 1.6f;      // eye above the floor
    float stepHeight = 0.75f; // tallest object one can walk over
};

enum class MoveMode { Fly, Walk };

struct MoveResult {
    Vec3 position;          // allowed eye position
    bool collided = false;  // something blocked or deflected the move
    bool onGround = false;  // WALK: standing on geometry
};

// One key going down or up.
struct KeyInput {
    enum class Modifier : std::uint8_t { None, Shift, Control, Alt };
    bool press = true;
    std::string text;  // the character typed, UTF-8; empty for action and modifier keys
    int actionKey = 0; // F1-F12 1-12, HOME 13, END 14, PGUP 15, PGDN 16, UP 17, DOWN 18, LEFT 19, RIGHT 20
    Modifier modifier = Modifier::None; // the key itself is Shift, Control or Alt
    bool repeat = false; // a held key's repeated press (no release comes between)
};

// A clip's state for the player that plays it (the viewer): where in the media it is now,
// whether it runs, at which rate.
struct MediaInfo {
    vrml::NodePtr node;     // AudioClip or MovieTexture
    bool active = false;
    double position = 0;    // seconds into the media
    double rate = 1;        // pitch or speed
    double duration = -1;   // as set by setDuration
    const std::string *base = nullptr; // the URL its url is relative to
};

// A Sound on the world's scene graph with the matrix of its coordinate system.
struct SoundAt {
    vrml::NodePtr sound;
    Mat4 toWorld;
};

// What the pointer is over, and what a press or release did.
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

} // namespace vistaro::runtime
