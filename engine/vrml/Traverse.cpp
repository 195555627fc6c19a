/*
 * Decides which children of a node count as drawn and walks the tree on that basis. The walk asks
 * for a node's drawn children, which in turn depend on the Switch, LOD and Inline rules here, and
 * visits them depth first between the visitor's enter and leave calls. It passes no viewer
 * position, so a LOD contributes its first level; callers with a viewer can ask for the children
 * themselves.
 */
#include "Traverse.h"

#include <algorithm>
#include <cmath>

namespace vistaro::vrml {

namespace {
void add(const NodePtr &p, std::vector<const Node *> &out)
{
    if (!p) return;
    if (const Node *c = p->concrete()) out.push_back(c);
}
void addAll(const std::vector<NodePtr> &l, std::vector<const Node *> &out)
{
    for (const NodePtr &p : l) add(p, out);
}
} // namespace

// With three choices, whichChoice 2 gives 2, while 3 or -1 gives -1. A result of 0 or more can
// therefore index the choice field directly.
int switchChoice(const Node &sw)
{
    const int which = sw.sfInt32(Switch::whichChoice);
    return which >= 0 && static_cast<std::size_t>(which) < sw.mfNode(Switch::choice).size() ? which : -1;
}

// With range {10, 20} and three levels, distance 10 gives level 1, since a bound belongs to the
// farther level, and 25 gives level 2. With only two levels, 25 is clamped to 1.
int lodLevel(const std::vector<float> &range, std::size_t levels, float distance)
{
    if (levels == 0) return -1;
    std::size_t level = 0;
    while (level < range.size() && distance >= range[level]) ++level;
    return static_cast<int>(std::min(level, levels - 1));
}

int lodLevel(const Node &lod, const std::optional<Vec3f> &eye)
{
    const std::size_t levels = lod.mfNode(LOD::level).size();
    if (!eye) return levels ? 0 : -1;
    const Vec3f c = lod.sfVec3f(LOD::center);
    const float dx = eye->x - c.x, dy = eye->y - c.y, dz = eye->z - c.z;
    return lodLevel(lod.mfFloat(LOD::range), levels, std::sqrt(dx * dx + dy * dy + dz * dz));
}

namespace {
// Scales by the reciprocal (not math::normalize's division) and keeps a zero vector.
Vec3f normalized(Vec3f a)
{
    const float l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}
} // namespace

Basis billboardRotation(const Vec3f &axisOfRotation, const Vec3f &eye, const Vec3f &up)
{
    // Compares a squared length, so an axis shorter than about 1e-6 counts as zero.
    if (dot(axisOfRotation, axisOfRotation) < 1e-12f) {
        // Local z towards the viewer, local y along the viewer's up.
        const Vec3f z = normalized(eye);
        Vec3f x = cross(normalized(up), z);
        // No basis exists when the viewer is at the origin or looks along the up vector; the
        // default Basis is the identity.
        if (dot(z, z) < 1e-12f || dot(x, x) < 1e-12f) return {};
        x = normalized(x);
        return {x, cross(z, x), z};
    }
    // Turn about the axis until local z points at the viewer's projection on the plane normal to it.
    const Vec3f a = normalized(axisOfRotation);
    // Removes the part of the eye vector along the axis; the next line does the same for local z,
    // whose dot product with the axis is just a.z.
    const Vec3f v = eye - a * dot(eye, a);
    const Vec3f z0 = Vec3f{0, 0, 1} - a * a.z;
    if (dot(v, v) < 1e-12f || dot(z0, z0) < 1e-12f) return {};
    // Both arguments carry the same factor, the product of the two lengths, so neither vector
    // needs normalizing. For axis (0, 1, 0) and eye (5, 3, 0), v is (5, 0, 0) and atan2(5, 0) is a
    // quarter turn, which takes z to x.
    const float angle = std::atan2(dot(a, cross(z0, v)), dot(z0, v));
    const float c = std::cos(angle), s = std::sin(angle);
    return {math::rotate({1, 0, 0}, a, c, s), math::rotate({0, 1, 0}, a, c, s), math::rotate({0, 0, 1}, a, c, s)};
}

int childrenField(const Node &n)
{
    switch (n.kind()) {
    case NodeKind::Group: return Group::children;
    case NodeKind::Transform: return Transform::children;
    case NodeKind::Anchor: return Anchor::children;
    case NodeKind::Billboard: return Billboard::children;
    case NodeKind::Collision: return Collision::children;
    default: return kNoField;
    }
}

const std::vector<NodePtr> &shownInlineChildren(const Node &n)
{
    // A shared empty list, so that a reference can be returned when nothing is shown.
    static const std::vector<NodePtr> none;
    return n.is(NodeKind::Inline) && n.sfBool(Inline::load) ? n.inlineChildren() : none;
}

void drawnChildren(const Node &node, std::vector<const Node *> &out, bool followInlines, const std::optional<Vec3f> &eye)
{
    switch (node.kind()) {
    case NodeKind::Switch:
        if (int which = switchChoice(node); which >= 0) add(node.mfNode(Switch::choice)[std::size_t(which)], out);
        return;
    case NodeKind::LOD:
        if (int level = lodLevel(node, eye); level >= 0) add(node.mfNode(LOD::level)[std::size_t(level)], out);
        return;
    case NodeKind::Inline:
        if (followInlines) addAll(shownInlineChildren(node), out);
        return;
    case NodeKind::Script:
    case NodeKind::ProtoInstance:
    case NodeKind::LoadSensor: // watches nodes drawn elsewhere
        return;
    case NodeKind::Collision:
        // Handled apart because the general loop below would also pick up the proxy.
        addAll(node.mfNode(Collision::children), out);
        return;
    default: break;
    }
    const NodeType &t = node.type();
    for (std::size_t i = 0; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(static_cast<FieldIndex>(i));
        if (f.access == Access::EventIn || f.access == Access::EventOut) continue;
        if (f.type == FieldType::SFNode) add(node.sfNode(static_cast<FieldIndex>(i)), out);
        else if (f.type == FieldType::MFNode) addAll(node.mfNode(static_cast<FieldIndex>(i)), out);
    }
}

namespace {
struct Walker {
    SceneVisitor &visitor;
    const TraverseOptions &options;
    std::vector<const Node *> path;
    std::size_t visits = 0;
    bool stopped = false;

    void visit(const Node &n)
    {
        // Too deep only prunes this branch; it does not set stopped, so traverse() can still
        // return true.
        if (static_cast<int>(path.size()) >= options.maxDepth) return;
        if (visits >= options.maxVisits) {
            stopped = true;
            return;
        }
        ++visits;
        // Only ancestors are compared, so a node USEd in two places is visited twice. A node
        // skipped here has used up a visit but gets neither enter() nor leave().
        if (std::find(path.begin(), path.end(), &n) != path.end()) return;
        if (!visitor.enter(n)) {
            visitor.leave(n);
            return;
        }
        path.push_back(&n);
        std::vector<const Node *> children;
        drawnChildren(n, children, options.followInlines);
        for (const Node *c : children) visit(*c);
        path.pop_back();
        visitor.leave(n);
    }
};
} // namespace

bool traverse(const std::vector<NodePtr> &roots, SceneVisitor &visitor, const TraverseOptions &options)
{
    Walker w{visitor, options, {}};
    for (const NodePtr &r : roots)
        if (r)
            if (const Node *c = r->concrete()) w.visit(*c);
    return !w.stopped;
}

} // namespace vistaro::vrml
