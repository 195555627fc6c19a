#pragma once
// Walks a scene as drawn: grouping children, Switch's chosen child, LOD's first level,
// Inline contents, PROTO instances through their first body node, and the node-valued
// fields of other nodes (Shape.geometry, Appearance.material, ...). Script fields,
// Collision.proxy and unchosen Switch/LOD children are not followed. A node met again
// on the current path (a cycle) is skipped.
#include "Scene.h"

#include <cstdint>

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

// The child nodes a traversal follows from `node` (concrete), in order.
void drawnChildren(const Node &node, std::vector<const Node *> &out, bool followInlines = true);

} // namespace vistaro::vrml
