/*
 * Flattens the drawn scene into paths (a node, its parent path and its world matrix) and mesh
 * instances for picking and collision. ensure() brings both up to date: a dirty scene is rebuilt
 * through buildPaths(), while a viewer move alone turns Billboards and switches LOD levels in
 * place where it can. Paths and instances are appended depth first, so what lies under a node is
 * one unbroken index range; the in-place updates rest on that. instancePath_, instanceTex_ and
 * instanceUse_ run parallel to the instances of bvh_, and indices hold only until the next
 * rebuild.
 */
#include "runtime/detail/PickScene.h"

#include "geometry/Mesh.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {

// Version of a geometry node and the nodes it holds (Coordinate, TextureCoordinate...).
std::uint64_t deepVersion(const Node &n)
{
    // Child versions are weighted so that changes in parent and child hardly cancel out, and the 1
    // makes attaching a child of version 0 count. Version 5 with one child of version 2 gives 5 +
    // 2 * 1000003 + 1 = 2000012.
    std::uint64_t v = n.version();
    const NodeType &t = n.type();
    for (std::size_t i = 0; i < t.fieldCount(); ++i)
        if (t.field(FieldIndex(i)).type == FieldType::SFNode)
            if (const Node *c = n.sfNodeConcrete(FieldIndex(i))) v += c->version() * 1000003u + 1;
    return v;
}

Mat4 basisMatrix(const vrml::Basis &b)
{
    Mat4 r;
    r.m[0] = {b.x.x, b.x.y, b.x.z, 0};
    r.m[1] = {b.y.x, b.y.y, b.y.z, 0};
    r.m[2] = {b.z.x, b.z.y, b.z.z, 0};
    return r;
}

// Turns too small to move a hit noticeably do not rebuild the picking scene.
bool nearlyEqual(const vrml::Basis &a, const vrml::Basis &b)
{
    // Compared with the basis last applied, so slow turns add up: two steps of 0.00006 in one
    // component pass at first, then reach 0.00012 and count as a turn.
    auto close = [](const vrml::Vec3f &p, const vrml::Vec3f &q) {
        return std::abs(p.x - q.x) < 1e-4f && std::abs(p.y - q.y) < 1e-4f && std::abs(p.z - q.z) < 1e-4f;
    };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

} // namespace

// The viewer's position and up direction are brought into the Billboard's own space, because the
// axis of rotation is given there.
vrml::Basis PickScene::billboardBasis(const Node &billboard, const Mat4 &toLocal) const
{
    return billboardRotation(billboard.sfVec3f(Billboard::axisOfRotation), toVrml(toLocal.point(viewer_.position)),
                             toVrml(toLocal.vector(viewer_.orientation.rotate({0, 1, 0}))));
}

void PickScene::turnBillboard(ViewDependent &v, const vrml::Basis &basis)
{
    // Everything under the Billboard moves by the change of its turn, about its origin.
    const Mat4 toParent = v.toLocal.inverse();
    // Read from the right: into the Billboard's space, undo the old turn, apply the new one, back
    // to the world. The old world matrices already contain the old turn, so leaving out its
    // inverse would turn the content twice. The caller refits bvh_ afterwards, once for all
    // Billboards.
    const Mat4 delta = toParent * basisMatrix(basis) * basisMatrix(v.basis).inverse() * v.toLocal;
    for (std::size_t p = v.firstPath; p < v.endPath; ++p) paths_[p].world = delta * paths_[p].world;
    for (std::size_t i = v.firstInstance; i < v.endInstance; ++i)
        bvh_.setTransform(i, delta * bvh_.instances()[i].toWorld);
    v.basis = basis;
}

PickScene::MeshCache &PickScene::meshFor(const Node &geometry)
{
    // Shapes that share a geometry node share this entry, and it outlives rebuilds: moving a Shape
    // does not build its triangles again.
    MeshCache &c = meshes_[&geometry];
    std::uint64_t v = deepVersion(geometry);
    if (c.bvh && c.version == v) return c;
    c.version = v;
    std::vector<float> positions, tex;
    std::vector<std::uint32_t> indices;
    if (meshBuilder_) {
        for (const geometry::Mesh &m : meshBuilder_(geometry)) {
            if (m.primitive != geometry::Primitive::Triangles) continue;
            // All triangle meshes of the geometry merge into one, so each mesh's indices shift by
            // the vertices before it: after a mesh of 4 vertices, index 0 becomes 4.
            const std::uint32_t base = std::uint32_t(positions.size() / 3);
            positions.insert(positions.end(), m.positions.begin(), m.positions.end());
            // Texture coordinates must stay in step with the vertices, two floats for each: 4
            // vertices have 12 position floats and need 8 here. A mesh without a matching set is
            // filled up with zeros, or later meshes would read the wrong entries.
            if (m.texCoords.size() == m.positions.size() / 3 * 2) tex.insert(tex.end(), m.texCoords.begin(), m.texCoords.end());
            else tex.resize(positions.size() / 3 * 2, 0.f);
            for (std::uint32_t i : m.indices) indices.push_back(base + i);
        }
    }
    c.bvh = std::make_shared<TriangleBvh>(positions, indices);
    c.texCoords = std::make_shared<std::vector<float>>(std::move(tex));
    return c;
}

// Appends what is drawn at and below the node. The parent is an index into paths_, -1 at a root; m
// is the world matrix so far, and collide turns false for good below a Collision that switches it
// off.
void PickScene::buildPaths(const Node &in, int parent, const Mat4 &m, bool collide, int depth)
{
    const Node *n = in.concrete();
    // The depth limit ends the recursion in a scene that contains itself.
    if (!n || depth > 200) return;
    auto pushPath = [&](const Mat4 &world) {
        paths_.push_back({n, parent, world});
        return int(paths_.size()) - 1;
    };
    // The children that count are the ones drawn: the scene library decides.
    auto visitDrawn = [&](int path, const Mat4 &world, bool c) {
        std::vector<const Node *> kids;
        drawnChildren(*n, kids);
        for (const Node *k : kids) buildPaths(*k, path, world, c, depth + 1);
    };
    switch (n->kind()) {
    case NodeKind::Transform: {
        Mat4 w = m * transformOf(*n);
        visitDrawn(pushPath(w), w, collide);
        return;
    }
    case NodeKind::Group:
    case NodeKind::StaticGroup:
    case NodeKind::ViewpointGroup:
    case NodeKind::Anchor:
    case NodeKind::Inline: visitDrawn(pushPath(m), m, collide); return;
    case NodeKind::Billboard: {
        // Picked turned as drawn; ensure() turns it again when the viewer moves.
        const std::size_t self = viewDependent_.size();
        ViewDependent v;
        v.node = n;
        v.toLocal = m.inverse();
        v.basis = billboardBasis(*n, v.toLocal);
        // Taken before the Billboard's own path is pushed, so turnBillboard() moves that path
        // along with the content.
        v.firstPath = paths_.size();
        v.firstInstance = bvh_.instances().size();
        const Mat4 w = m * basisMatrix(v.basis);
        viewDependent_.push_back(v);
        visitDrawn(pushPath(w), w, collide);
        // Looked up again by index: the children may have added entries and moved the vector's
        // storage.
        ViewDependent &done = viewDependent_[self];
        done.endPath = paths_.size();
        done.endInstance = bvh_.instances().size();
        // Entries added below hold a toLocal that depends on this turn, so ensure() has to rebuild
        // when it changes.
        done.nested = viewDependent_.size() > self + 1;
        return;
    }
    case NodeKind::Collision: {
        int p = pushPath(m);
        bool c = collide && n->sfBool(Collision::collide);
        const Node *proxy = n->sfNodeConcrete(Collision::proxy);
        if (c && proxy) {
            // The proxy is collided with but never drawn or picked; the children are not collided.
            std::size_t before = bvh_.instances().size();
            buildPaths(*proxy, p, m, true, depth + 1);
            for (std::size_t i = before; i < bvh_.instances().size(); ++i) bvh_.setUse(i, false, true);
            visitDrawn(p, m, false);
        } else {
            visitDrawn(p, m, c);
        }
        return;
    }
    case NodeKind::Switch: visitDrawn(parent, m, collide); return;
    case NodeKind::LOD: {
        // Every level is in the picking scene and the one lodLevel shows is live
        // (useLodLevels): a viewer crossing a range flips flags instead of rebuilding.
        const std::size_t self = viewDependent_.size();
        ViewDependent v;
        v.node = n;
        v.toLocal = m.inverse();
        v.level = lodLevel(*n, toVrml(v.toLocal.point(viewer_.position)));
        v.firstPath = paths_.size();
        v.firstInstance = bvh_.instances().size();
        viewDependent_.push_back(v);
        std::vector<std::size_t> levelPath, levelInstance;
        ++lodDepth_;
        for (const NodePtr &level : n->mfNode(LOD::level)) {
            levelPath.push_back(paths_.size());
            levelInstance.push_back(bvh_.instances().size());
            // Pushed for a null level too, so that positions in levelPath match level numbers.
            const int p = pushPath(m); // holds the level's sensors too
            if (level) buildPaths(*level, p, m, collide, depth + 1);
        }
        --lodDepth_;
        ViewDependent &done = viewDependent_[self];
        // Nested means another LOD around or inside this one; lodDepth_ is already back to the
        // count of LODs around it. Flipping one level on its own would then be wrong.
        done.nested = lodDepth_ > 0 || std::any_of(viewDependent_.begin() + std::ptrdiff_t(self) + 1, viewDependent_.end(),
                                                    [](const ViewDependent &d) { return d.node->is(NodeKind::LOD); });
        done.levelPath = std::move(levelPath);
        done.levelInstance = std::move(levelInstance);
        done.endPath = paths_.size();
        done.endInstance = bvh_.instances().size();
        return;
    }
    case NodeKind::Shape: {
        const Node *g = n->sfNodeConcrete(Shape::geometry);
        if (!g) return;
        MeshCache &mc = meshFor(*g);
        // Geometry without triangles can be neither hit nor collided with, so it gets no path or
        // instance.
        if (mc.bvh->triangleCount() == 0) return;
        int p = pushPath(m);
        InstanceBvh::Instance inst;
        inst.mesh = mc.bvh;
        inst.toWorld = m;
        // The path index travels with the instance.
        inst.key = std::uint64_t(p);
        inst.collidable = collide;
        bvh_.add(inst);
        instancePath_.push_back(p);
        instanceTex_.push_back(mc.texCoords);
        return;
    }
    default:
        if (isPointingSensor(n->kind()) || n->is(NodeKind::ProximitySensor) || n->is(NodeKind::VisibilitySensor) ||
            n->is(NodeKind::Sound)) {
            // Sensors and sounds take the space of their parent path. Those that buildPaths() does
            // not reach, as under an unchosen Switch, have no entry.
            sensorParentPath_[n] = parent;
        }
        return;
    }
}

void PickScene::ensure()
{
    const Quat &o = viewer_.orientation;
    const bool viewerMoved = !(viewer_.position == checkedPosition_) || o.x != checkedOrientation_.x ||
                             o.y != checkedOrientation_.y || o.z != checkedOrientation_.z || o.w != checkedOrientation_.w;
    // Remembered before any return, so a second call with the viewer at rest does no work.
    checkedPosition_ = viewer_.position;
    checkedOrientation_ = o;
    if (!dirty_ && !viewerMoved) return;
    if (!dirty_) {
        bool turned = false, relevelled = false;
        for (ViewDependent &v : viewDependent_) {
            if (v.node->is(NodeKind::LOD)) {
                const int level = lodLevel(*v.node, toVrml(v.toLocal.point(viewer_.position)));
                if (level == v.level) continue;
                // Alone (no LOD around or inside it), a LOD swaps its two levels' flags.
                if (!v.nested && !relevelled) {
                    // After a relevelled LOD the flags are all redone below, so later ones need no
                    // swap of their own.
                    useLodLevel(v, v.level, false);
                    useLodLevel(v, level, true);
                } else {
                    relevelled = true;
                }
                // Set in either case, as useLodLevels() reads the level after the loop.
                v.level = level;
            } else if (const vrml::Basis b = billboardBasis(*v.node, v.toLocal); !nearlyEqual(b, v.basis)) {
                if (v.nested) {
                    // Leaves the loop half done; the rebuild below computes every turn and level
                    // afresh.
                    dirty_ = true;
                    break;
                }
                turnBillboard(v, b);
                turned = true;
            }
        }
        if (!dirty_) {
            // One refit serves all the Billboards turned in this pass.
            if (turned) bvh_.refit();
            if (relevelled) useLodLevels();
            return;
        }
    }
    // These lists refer to each other by index, so they are emptied together. meshes_ stays: its
    // entries check their own versions.
    dirty_ = false;
    paths_.clear();
    viewDependent_.clear();
    sensorParentPath_.clear();
    instancePath_.clear();
    instanceTex_.clear();
    bvh_.clear();
    if (scene_)
        for (const NodePtr &r : scene_->roots)
            if (r) buildPaths(*r, -1, Mat4{}, true, 0);
    bvh_.build();
    // Keeps the flags as built, before LOD levels switch any off, so a level shown again gets its
    // own back: bit 1 for picking, bit 2 for collision. A proxy's instance has 2 and comes back as
    // collided with only.
    instanceUse_.clear();
    for (const InstanceBvh::Instance &in : bvh_.instances())
        instanceUse_.push_back(std::uint8_t((in.pickable ? 1 : 0) | (in.collidable ? 2 : 0)));
    useLodLevels();
}

void PickScene::useLodLevels()
{
    // What is under an unshown level of any LOD is neither picked, collided with nor sensed.
    for (std::size_t i = 0; i < instanceUse_.size(); ++i)
        bvh_.setUse(i, instanceUse_[i] & 1, instanceUse_[i] & 2);
    pathLive_.assign(paths_.size(), 1);
    for (const ViewDependent &v : viewDependent_)
        for (std::size_t l = 0; l < v.levelPath.size(); ++l)
            if (int(l) != v.level) useLodLevel(v, int(l), false);
}

void PickScene::useLodLevel(const ViewDependent &v, int level, bool on)
{
    // A level out of range shows nothing, so there is nothing to switch.
    if (level < 0 || std::size_t(level) >= v.levelPath.size()) return;
    const std::size_t l = std::size_t(level);
    const bool last = l + 1 == v.levelPath.size();
    // A level ends where the next begins, the last one at the LOD's end. With levelInstance {4, 7}
    // and endInstance 9, level 0 covers 4 to 6 and level 1 covers 7 and 8.
    for (std::size_t i = v.levelInstance[l], e = last ? v.endInstance : v.levelInstance[l + 1]; i < e; ++i)
        bvh_.setUse(i, on && (instanceUse_[i] & 1), on && (instanceUse_[i] & 2));
    std::fill(pathLive_.begin() + std::ptrdiff_t(v.levelPath[l]),
              pathLive_.begin() + std::ptrdiff_t(last ? v.endPath : v.levelPath[l + 1]), on ? 1 : 0);
}

Vec2f PickScene::hitTexCoord(const InstanceBvh::Hit &hit) const
{
    const auto &tex = instanceTex_[hit.instance];
    if (!tex || tex->empty()) return {};
    auto c = bvh_.instances()[hit.instance].mesh->corners(hit.local.triangle);
    // The weights of the three corners add up to 1: u = 0.25 and v = 0.5 give 0.25, 0.25 and 0.5.
    // The corner numbers count vertices of the merged mesh, as the texture coordinates from
    // meshFor() do.
    const float w[3] = {1 - hit.local.u - hit.local.v, hit.local.u, hit.local.v};
    Vec2f r{};
    for (int k = 0; k < 3; ++k) {
        r.x += (*tex)[2 * c[k]] * w[k];
        r.y += (*tex)[2 * c[k] + 1] * w[k];
    }
    return r;
}

} // namespace vistaro::runtime
