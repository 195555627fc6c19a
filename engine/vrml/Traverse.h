#pragma once
// Walks a scene as drawn: grouping children, Switch's chosen child, LOD's first level (no viewer),
// Inline contents, PROTO instances through their first body node, and the node-valued
// fields of other nodes (Shape.geometry, Appearance.material, ...). Script fields,
// Collision.proxy and unchosen Switch/LOD children are not followed. A node met again
// on the current path (a cycle) is skipped.
#include "Scene.h"

#include <cstdint>
#include <optional>

namespace vistaro::vrml {

class SceneVisitor {
public:
    virtual ~SceneVisitor() = default;
    // Called for every concrete node reached (PROTO instances resolved); return false
    // to skip its children.
    virtual bool enter(const Node &node) = 0;
    // Called after the children, for every node enter() was called for.
    virtual void leave(const Node &) {}
};

struct TraverseOptions {
    bool followInlines = true;
    int maxDepth = 1000;
    std::size_t maxVisits = SIZE_MAX; // stops early (DEF/USE can make the drawn tree exponential)
};

// Returns false when maxVisits stopped the walk.
bool traverse(const std::vector<NodePtr> &roots, SceneVisitor &visitor, const TraverseOptions &options = {});
inline bool traverse(const Scene &scene, SceneVisitor &visitor, const TraverseOptions &options = {})
{
    return traverse(scene.roots, visitor, options);
}

// What counts of a Switch, a LOD and the other grouping nodes is decided here alone:
// drawing, picking, collision, sensors and the counts all ask these functions.

// The chosen child of a Switch, or -1 when none is (whichChoice out of range).
int switchChoice(const Node &sw);
// The level a LOD shows for a viewer `distance` from its centre (ISO/IEC 14772-1 §6.26):
// level i when range[i-1] <= distance < range[i]. With fewer levels than ranges the last
// level stands in for the rest; with no ranges the first is shown. -1 without levels.
int lodLevel(const std::vector<float> &range, std::size_t levels, float distance);
// The same for a LOD node and the viewer's position in the LOD's coordinate system;
// level 0 without a viewer.
int lodLevel(const Node &lod, const std::optional<Vec3f> &eye);

// How a Billboard turns its children (§6.6) for a viewer at `eye` looking with `up`, both
// in the Billboard's coordinate system: where the children's x, y and z axes go. A zero
// axisOfRotation keeps the children facing the viewer, upright along `up`. The identity
// where no rotation is defined (the viewer on the axis).
struct Basis {
    Vec3f x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    friend bool operator==(const Basis &, const Basis &) = default;
};
Basis billboardRotation(const Vec3f &axisOfRotation, const Vec3f &eye, const Vec3f &up);

// The MFNode field a grouping node (Group, Transform, Anchor, Billboard, Collision) keeps
// its children in; kNoField for other nodes (a Switch's choice and a LOD's level are
// choices, not children).
int childrenField(const Node &n);

// What an Inline read, while it is shown: X3D's load set FALSE (at load or run time) takes
// it out of the world; empty for other nodes.
const std::vector<NodePtr> &shownInlineChildren(const Node &n);

// The child nodes a traversal follows from `node` (concrete), in order. `eye` is the
// viewer's position in `node`'s coordinate system (it picks a LOD's level).
void drawnChildren(const Node &node, std::vector<const Node *> &out, bool followInlines = true,
                   const std::optional<Vec3f> &eye = std::nullopt);

} // namespace vistaro::vrml
