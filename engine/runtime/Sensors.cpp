// Picking scene, pointing-device sensors (§4.6.7, §6.11 Anchor, §6.16, §6.34,
// §6.44, §6.50), ProximitySensor (§6.38) and VisibilitySensor (§6.53).
#include "Runtime.h"

#include "geometry/Mesh.h"
#include "vrml/Traverse.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {

bool isPointingSensor(NodeKind k)
{
    return k == NodeKind::TouchSensor || k == NodeKind::PlaneSensor || k == NodeKind::SphereSensor ||
           k == NodeKind::CylinderSensor;
}

bool isDragSensor(NodeKind k)
{
    return k == NodeKind::PlaneSensor || k == NodeKind::SphereSensor || k == NodeKind::CylinderSensor;
}

// Version of a geometry node and the nodes it holds (Coordinate, TextureCoordinate...).
std::uint64_t deepVersion(const Node &n)
{
    // Only the node itself and its direct SFNode children are counted. The +1 makes gaining or
    // losing a child change the sum even if that child's version is 0. meshFor compares this
    // number to decide whether its cached triangles still fit.
    std::uint64_t v = n.version();
    const NodeType &t = n.type();
    for (std::size_t i = 0; i < t.fieldCount(); ++i)
        if (t.field(FieldIndex(i)).type == FieldType::SFNode)
            if (const Node *c = n.sfNodeConcrete(FieldIndex(i))) v += c->version() * 1000003u + 1;
    return v;
}

Mat4 basisMatrix(const vrml::Basis &b)
{
    // The three axes fill m[0] to m[2] with a zero fourth component, so the matrix turns without
    // moving. The rest keeps Mat4's default, which ensurePickScene also passes as the root
    // transform.
    Mat4 r;
    r.m[0] = {b.x.x, b.x.y, b.x.z, 0};
    r.m[1] = {b.y.x, b.y.y, b.y.z, 0};
    r.m[2] = {b.z.x, b.z.y, b.z.z, 0};
    return r;
}

// Turns too small to move a hit noticeably do not rebuild the picking scene.
bool nearlyEqual(const vrml::Basis &a, const vrml::Basis &b)
{
    // The tolerance applies to each component of the unit axes: a change of 0.0001 in one of them
    // shifts a point 100 units out along that axis by 0.01.
    auto close = [](const vrml::Vec3f &p, const vrml::Vec3f &q) {
        return std::abs(p.x - q.x) < 1e-4f && std::abs(p.y - q.y) < 1e-4f && std::abs(p.z - q.z) < 1e-4f;
    };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

} // namespace

// toLocal must be the inverse of the matrix above the Billboard, without the Billboard's own turn.
// The result then depends on the viewer and the axis alone, not on how the Billboard is turned
// now.
vrml::Basis Runtime::billboardBasis(const Node &billboard, const Mat4 &toLocal) const
{
    return billboardRotation(billboard.sfVec3f(Billboard::axisOfRotation), toVrml(toLocal.point(viewer_.position)),
                             toVrml(toLocal.vector(viewer_.orientation.rotate({0, 1, 0}))));
}

void Runtime::turnBillboard(ViewDependent &v, const vrml::Basis &basis)
{
    // Everything under the Billboard moves by the change of its turn, about its origin.
    const Mat4 toParent = v.toLocal.inverse();
    // With P as the parent matrix, content under the Billboard is stored as P * old * X.
    // Multiplying by P * new * inverse(old) * inverse(P) on the left leaves P * new * X, so X need
    // not be known.
    const Mat4 delta = toParent * basisMatrix(basis) * basisMatrix(v.basis).inverse() * v.toLocal;
    // buildPaths appends depth first, so everything below the Billboard lies in one half-open
    // range of paths and one of instances. View-dependent nodes inside would keep an outdated
    // toLocal, which is why ensurePickScene calls this just for entries that are not nested.
    for (std::size_t p = v.firstPath; p < v.endPath; ++p) paths_[p].world = delta * paths_[p].world;
    for (std::size_t i = v.firstInstance; i < v.endInstance; ++i)
        pickScene_.setTransform(i, delta * pickScene_.instances()[i].toWorld);
    v.basis = basis;
}

Runtime::MeshCache &Runtime::meshFor(const Node &geometry)
{
    // The cache is keyed by the geometry node's address, so Shapes that share one geometry node
    // share one BVH. A new entry has no bvh yet and falls through to the build.
    MeshCache &c = meshes_[&geometry];
    std::uint64_t v = deepVersion(geometry);
    if (c.bvh && c.version == v) return c;
    c.version = v;
    std::vector<float> positions, tex;
    std::vector<std::uint32_t> indices;
    // Without a mesh builder the arrays stay empty, the BVH has no triangles, and buildPaths
    // leaves the Shape out of the picking scene.
    if (options_.meshBuilder) {
        for (const geometry::Mesh &m : options_.meshBuilder(geometry)) {
            if (m.primitive != geometry::Primitive::Triangles) continue;
            // All meshes of the geometry are joined into one vertex list, so their indices are
            // shifted: after a first mesh of 4 vertices, index 0 of the second becomes 4.
            const std::uint32_t base = std::uint32_t(positions.size() / 3);
            positions.insert(positions.end(), m.positions.begin(), m.positions.end());
            // Texture coordinates must stay in step with the vertices, because hitTexCoord looks
            // both up with the same index. A mesh of 4 vertices has 12 position floats and needs 8
            // texture floats; with any other number, zeros are filled in for its vertices instead.
            if (m.texCoords.size() == m.positions.size() / 3 * 2) tex.insert(tex.end(), m.texCoords.begin(), m.texCoords.end());
            else tex.resize(positions.size() / 3 * 2, 0.f);
            for (std::uint32_t i : m.indices) indices.push_back(base + i);
        }
    }
    // New objects are made rather than the old ones altered, so instances still holding the
    // earlier pointers keep a matching mesh and texture table until the scene is rebuilt.
    c.bvh = std::make_shared<TriangleBvh>(positions, indices);
    c.texCoords = std::make_shared<std::vector<float>>(std::move(tex));
    return c;
}

// Walks the drawn scene depth first and appends to paths_, pickScene_, viewDependent_ and the
// tables beside them. A parent's path index is smaller than its children's, and -1 stands for the
// scene roots. The matrix m is the world transform above this node; collide turns false below a
// Collision that switches collision off or uses a proxy.
void Runtime::buildPaths(const Node &in, int parent, const Mat4 &m, bool collide, int depth)
{
    const Node *n = in.concrete();
    // The depth limit ends the recursion if a node contains itself; content nested deeper than 200
    // is left out of picking and sensing.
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
        // The path stores the matrix including this Transform, because that is the coordinate
        // system its child sensors report in.
        Mat4 w = m * transformOf(*n);
        visitDrawn(pushPath(w), w, collide);
        return;
    }
    case NodeKind::Group:
    case NodeKind::StaticGroup:
    case NodeKind::ViewpointGroup:
    case NodeKind::Anchor:
    // These groups do not change the matrix but still get a path of their own, since
    // sensorsForPath climbs the paths to find the group that holds the sensors.
    case NodeKind::Inline: visitDrawn(pushPath(m), m, collide); return;
    case NodeKind::Billboard: {
        // Picked turned as drawn; ensurePickScene turns it again when the viewer moves.
        const std::size_t self = viewDependent_.size();
        ViewDependent v;
        v.node = n;
        v.toLocal = m.inverse();
        v.basis = billboardBasis(*n, v.toLocal);
        // Both starts are taken before pushPath, so the Billboard's own path is inside the range
        // and turnBillboard updates it together with the content.
        v.firstPath = paths_.size();
        v.firstInstance = pickScene_.instances().size();
        const Mat4 w = m * basisMatrix(v.basis);
        viewDependent_.push_back(v);
        visitDrawn(pushPath(w), w, collide);
        // The entry is fetched again by index because Billboards and LODs further down push to the
        // same vector, which may have moved its elements.
        ViewDependent &done = viewDependent_[self];
        done.endPath = paths_.size();
        done.endInstance = pickScene_.instances().size();
        done.nested = viewDependent_.size() > self + 1;
        return;
    }
    case NodeKind::Collision: {
        int p = pushPath(m);
        // Once an outer Collision has turned collision off, an inner one cannot turn it back on.
        bool c = collide && n->sfBool(Collision::collide);
        const Node *proxy = n->sfNodeConcrete(Collision::proxy);
        if (c && proxy) {
            // The proxy is collided with but never drawn or picked; the children are not collided.
            std::size_t before = pickScene_.instances().size();
            buildPaths(*proxy, p, m, true, depth + 1);
            // The proxy's instances are the ones added since the count was taken. They were added
            // as pickable by the Shape case and are changed here to collision only, before
            // ensurePickScene records the flags.
            for (std::size_t i = before; i < pickScene_.instances().size(); ++i) pickScene_.setUse(i, false, true);
            visitDrawn(p, m, false);
        } else {
            visitDrawn(p, m, c);
        }
        return;
    }
    // A Switch gets no path; the chosen child hangs directly on the enclosing group's path.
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
        v.firstInstance = pickScene_.instances().size();
        viewDependent_.push_back(v);
        std::vector<std::size_t> levelPath, levelInstance;
        ++lodDepth_;
        for (const NodePtr &level : n->mfNode(LOD::level)) {
            // Each level notes where its paths and instances begin, and ends where the next one
            // begins. A null level still gets its entries and a path, so position i in these lists
            // stays level i.
            levelPath.push_back(paths_.size());
            levelInstance.push_back(pickScene_.instances().size());
            const int p = pushPath(m); // holds the level's sensors too
            if (level) buildPaths(*level, p, m, collide, depth + 1);
        }
        --lodDepth_;
        ViewDependent &done = viewDependent_[self];
        // lodDepth_ is already back to the value outside this LOD, so above 0 means another LOD
        // encloses it. Entries after self are all descendants, as later siblings have not been
        // visited yet. Billboards inside do not count here, since swapping flags leaves their
        // matrices alone.
        done.nested = lodDepth_ > 0 || std::any_of(viewDependent_.begin() + std::ptrdiff_t(self) + 1, viewDependent_.end(),
                                                    [](const ViewDependent &d) { return d.node->is(NodeKind::LOD); });
        done.levelPath = std::move(levelPath);
        done.levelInstance = std::move(levelInstance);
        done.endPath = paths_.size();
        done.endInstance = pickScene_.instances().size();
        return;
    }
    case NodeKind::Shape: {
        const Node *g = n->sfNodeConcrete(Shape::geometry);
        if (!g) return;
        MeshCache &mc = meshFor(*g);
        // Empty geometry is dropped before a path is pushed, so it leaves no trace in the tables.
        if (mc.bvh->triangleCount() == 0) return;
        int p = pushPath(m);
        InstanceBvh::Instance inst;
        inst.mesh = mc.bvh;
        inst.toWorld = m;
        inst.key = std::uint64_t(p);
        inst.collidable = collide;
        pickScene_.add(inst);
        // instancePath_ and instanceTex_ run parallel to the picking scene's instances: all three
        // grow together here, and a hit's instance number indexes each of them.
        instancePath_.push_back(p);
        instanceTex_.push_back(mc.texCoords);
        return;
    }
    default:
        if (isPointingSensor(n->kind()) || n->is(NodeKind::ProximitySensor) || n->is(NodeKind::VisibilitySensor) ||
            n->is(NodeKind::Sound)) {
            // Sensors and sounds have no path; they remember the enclosing one, or -1 among the
            // roots. A node reached by several routes keeps the one visited last.
            sensorParentPath_[n] = parent;
        }
        return;
    }
}

// Must run before anything reads paths_, instances or sensor paths. A changed structure rebuilds
// everything; a moved viewer alone just turns Billboards and switches LOD levels in place, unless
// a nested Billboard forces the rebuild; otherwise nothing is done.
void Runtime::ensurePickScene()
{
    const Quat &o = viewer_.orientation;
    const bool viewerMoved = !(viewer_.position == checkedPosition_) || o.x != checkedOrientation_.x ||
                             o.y != checkedOrientation_.y || o.z != checkedOrientation_.z || o.w != checkedOrientation_.w;
    // The pose is stored before the early return, so each viewer position is examined once,
    // however many picks and ticks follow it.
    checkedPosition_ = viewer_.position;
    checkedOrientation_ = o;
    if (!structureDirty_ && !viewerMoved) return;
    if (!structureDirty_) {
        bool turned = false, relevelled = false;
        for (ViewDependent &v : viewDependent_) {
            if (v.node->is(NodeKind::LOD)) {
                const int level = lodLevel(*v.node, toVrml(v.toLocal.point(viewer_.position)));
                if (level == v.level) continue;
                // Alone (no LOD around or inside it), a LOD swaps its two levels' flags.
                if (!v.nested && !relevelled) {
                    // The old level is hidden while v.level still holds it; the new number is
                    // stored below. Once one nested LOD has changed, the swaps are skipped, since
                    // useLodLevels then works out every flag from the stored levels.
                    useLodLevel(v, v.level, false);
                    useLodLevel(v, level, true);
                } else {
                    relevelled = true;
                }
                v.level = level;
            } else if (const vrml::Basis b = billboardBasis(*v.node, v.toLocal); !nearlyEqual(b, v.basis)) {
                // Turning the outer Billboard would leave the toLocal of the nodes inside it out
                // of date, so the whole scene is rebuilt and the remaining entries need no check.
                if (v.nested) {
                    structureDirty_ = true;
                    break;
                }
                turnBillboard(v, b);
                turned = true;
            }
        }
        if (!structureDirty_) {
            // One refit after the loop covers all the Billboards that turned.
            if (turned) pickScene_.refit();
            if (relevelled) useLodLevels();
            return;
        }
    }
    structureDirty_ = false;
    paths_.clear();
    viewDependent_.clear();
    sensorParentPath_.clear();
    instancePath_.clear();
    instanceTex_.clear();
    pickScene_.clear();
    if (scene_)
        for (const NodePtr &r : scene_->roots)
            if (r) buildPaths(*r, -1, Mat4{}, true, 0);
    pickScene_.build();
    // Remembers each instance's own flags before any LOD hides it, as the source for showing it
    // again: bit 1 is pickable, bit 2 collidable. An ordinary shape has 3, a Collision proxy 2,
    // and the children it replaces 1.
    instanceUse_.clear();
    for (const InstanceBvh::Instance &in : pickScene_.instances())
        instanceUse_.push_back(std::uint8_t((in.pickable ? 1 : 0) | (in.collidable ? 2 : 0)));
    useLodLevels();
}

void Runtime::useLodLevels()
{
    // What is under an unshown level of any LOD is neither picked, collided with nor sensed.
    for (std::size_t i = 0; i < instanceUse_.size(); ++i)
        pickScene_.setUse(i, instanceUse_[i] & 1, instanceUse_[i] & 2);
    // Everything is switched on first and the unshown levels are then switched off. As the loop
    // only hides, a shown level inside a hidden one ends up hidden whatever the order of the
    // entries.
    pathLive_.assign(paths_.size(), 1);
    for (const ViewDependent &v : viewDependent_)
        for (std::size_t l = 0; l < v.levelPath.size(); ++l)
            if (int(l) != v.level) useLodLevel(v, int(l), false);
}

void Runtime::useLodLevel(const ViewDependent &v, int level, bool on)
{
    // An LOD without levels, or a level number outside the list, changes nothing.
    if (level < 0 || std::size_t(level) >= v.levelPath.size()) return;
    const std::size_t l = std::size_t(level);
    const bool last = l + 1 == v.levelPath.size();
    // With levelInstance {4, 7, 7} and endInstance 9, level 0 owns instances 4 to 6, level 1 none,
    // and level 2 owns 7 and 8. Showing a level gives back its recorded flags, so a proxy does not
    // become pickable.
    for (std::size_t i = v.levelInstance[l], e = last ? v.endInstance : v.levelInstance[l + 1]; i < e; ++i)
        pickScene_.setUse(i, on && (instanceUse_[i] & 1), on && (instanceUse_[i] & 2));
    std::fill(pathLive_.begin() + std::ptrdiff_t(v.levelPath[l]),
              pathLive_.begin() + std::ptrdiff_t(last ? v.endPath : v.levelPath[l + 1]), on ? 1 : 0);
}

Vec2f Runtime::hitTexCoord(const InstanceBvh::Hit &hit) const
{
    const auto &tex = instanceTex_[hit.instance];
    if (!tex || tex->empty()) return {};
    auto c = pickScene_.instances()[hit.instance].mesh->corners(hit.local.triangle);
    // Barycentric weights of the three corners, adding up to 1: u = 0.25 and v = 0.5 give 0.25,
    // 0.25 and 0.5. The texture coordinate is the corners' coordinates mixed in those shares.
    const float w[3] = {1 - hit.local.u - hit.local.v, hit.local.u, hit.local.v};
    Vec2f r{};
    for (int k = 0; k < 3; ++k) {
        r.x += (*tex)[2 * c[k]] * w[k];
        r.y += (*tex)[2 * c[k] + 1] * w[k];
    }
    return r;
}

// Refreshes the scene for the current viewer and then intersects without a distance limit. No
// events are sent. The hit's instance number is valid until the next rebuild.
std::optional<InstanceBvh::Hit> Runtime::pick(const Ray &ray, bool forCollision)
{
    ensurePickScene();
    return pickScene_.intersect(ray, std::numeric_limits<float>::infinity(), forCollision);
}

// Returns the enabled pointing sensors that apply to a hit on the given path, and through the out
// parameters the nearest Anchor, if the search reached one, and the path whose coordinates the
// sensors use. Both out parameters are set on every return.
std::vector<NodePtr> Runtime::sensorsForPath(int path, const Node **anchor, int *sensorPath) const
{
    *anchor = nullptr;
    auto enabledSensors = [](const std::vector<NodePtr> &kids, std::vector<NodePtr> &out) {
        for (const NodePtr &c : kids) {
            const Node *cc = c ? c->concrete() : nullptr;
            if (!cc || !isPointingSensor(cc->kind())) continue;
            // The field is looked up by name because this code serves four sensor types. The
            // pointer stored is the one from the child list, so callers go through concrete()
            // before reading fields.
            if (cc->sfBool(FieldIndex(cc->type().find("enabled")))) out.push_back(c);
        }
    };
    std::vector<NodePtr> found;
    // The lowest group holding enabled sensors wins (§4.6.7.2); an Anchor counts as one.
    for (int p = paths_[path].parent; p >= 0; p = paths_[p].parent) {
        const Node *g = paths_[p].node;
        if (g->is(NodeKind::Inline)) enabledSensors(g->inlineChildren(), found);
        else if (int cf = childrenField(*g); cf >= 0) enabledSensors(g->mfNode(FieldIndex(cf)), found);
        if (g->is(NodeKind::Anchor)) *anchor = g;
        if (!found.empty() || *anchor) {
            *sensorPath = p;
            return found;
        }
    }
    // No group on the way up had sensors or was an Anchor, so sensors among the scene roots apply,
    // with -1 as their path.
    if (scene_) enabledSensors(scene_->roots, found);
    *sensorPath = -1;
    return found;
}

namespace {

// Point on a ray closest to the origin-centred sphere, or its first intersection.
bool raySphere(const Ray &r, float radius, Vec3 &out)
{
    // A unit direction makes the quadratic's leading factor 1, so the roots are -b plus or minus
    // sqrt(b * b - c). From (0, 0, 5) towards -Z with radius 2: b = -5, c = 21, disc = 4, t = 3,
    // and the point is (0, 0, 2).
    Vec3 d = normalize(r.direction);
    float b = dot(r.origin, d);
    float c = dot(r.origin, r.origin) - radius * radius;
    float disc = b * b - c;
    if (disc < 0) {
        // Missed: use the nearest point of the ray, pushed onto the sphere.
        Vec3 p = r.origin - d * b;
        out = normalize(p) * radius;
        return false;
    }
    float t = -b - std::sqrt(disc);
    // A negative near root lies behind the ray's origin, as when the viewer is inside the sphere,
    // so the far side is taken.
    if (t < 0) t = -b + std::sqrt(disc);
    out = r.origin + d * t;
    return true;
}

bool rayPlaneZ(const Ray &r, float z, Vec3 &out)
{
    // A ray parallel to the plane has no usable crossing, and the division below would blow up.
    // With origin z 10, direction z -2 and plane z 4, t is 3; a negative t means the plane is
    // behind the ray.
    if (std::abs(r.direction.z) < 1e-9f) return false;
    float t = (z - r.origin.z) / r.direction.z;
    if (t < 0) return false;
    out = r.origin + r.direction * t;
    return true;
}

bool rayPlaneY(const Ray &r, float y, Vec3 &out)
{
    if (std::abs(r.direction.y) < 1e-9f) return false;
    float t = (y - r.origin.y) / r.direction.y;
    if (t < 0) return false;
    out = r.origin + r.direction * t;
    return true;
}

float clampRange(float v, float lo, float hi)
{
    // min > max means unclamped in that component (§6.34, §6.16).
    if (lo > hi) return v;
    // std::clamp requires lo <= hi, which the return above ensures. Equal limits pin the value.
    return std::clamp(v, lo, hi);
}

} // namespace

void Runtime::startDrag(const NodePtr &sensorPtr, int path, const InstanceBvh::Hit &hit, const Ray &ray)
{
    auto d = std::make_unique<DragState>();
    d->sensor = sensorPtr;
    Node &s = *sensorPtr->concrete();
    // Both matrices are kept for the whole drag, so tracking stays in the coordinates of the
    // moment of the press even if the sensor's group moves meanwhile.
    d->toWorld = pathMatrix(path);
    d->toLocal = d->toWorld.inverse();
    d->start = d->toLocal.point(hit.point);
    Ray local{d->toLocal.point(ray.origin), d->toLocal.vector(ray.direction)};
    switch (s.kind()) {
    // The sphere is centred on the local origin and passes through the point that was hit.
    case NodeKind::SphereSensor: d->radius = length(d->start); break;
    case NodeKind::CylinderSensor: {
        // Looking along the axis (within diskAngle) turns the cylinder into a disk.
        Vec3 dir = normalize(local.direction);
        // Rounding can leave a unit vector's component slightly above 1, where acos gives NaN,
        // hence the min. A dir.y of 0.99 is about 0.14 radians off the axis.
        float angleToAxis = std::acos(std::min(1.f, std::abs(dir.y)));
        d->disk = angleToAxis < s.sfFloat(CylinderSensor::diskAngle);
        d->radius = std::sqrt(d->start.x * d->start.x + d->start.z * d->start.z);
        break;
    }
    default: break;
    }
    if (s.is(NodeKind::PlaneSensor)) d->lastTranslation = toVec3(s.sfVec3f(PlaneSensor::offset));
    if (s.is(NodeKind::SphereSensor)) d->lastRotation = toRotation(s.sfRotation(SphereSensor::offset));
    if (s.is(NodeKind::CylinderSensor)) d->lastAngle = s.sfFloat(CylinderSensor::offset);
    sendOut(s, FieldIndex(s.type().find("isActive")), true);
    // Setting drag_ marks the drag as under way; the loop in pointer then starts no second one, so
    // the first drag sensor in the list wins.
    drag_ = std::move(d);
}

void Runtime::dragTo(const Ray &ray)
{
    if (!drag_) return;
    DragState &d = *drag_;
    Node &s = *d.sensor->concrete();
    Ray local{d.toLocal.point(ray.origin), d.toLocal.vector(ray.direction)};
    switch (s.kind()) {
    case NodeKind::PlaneSensor: {
        Vec3 p;
        // When the ray misses the plane no event is sent and the last translation stands.
        if (!rayPlaneZ(local, d.start.z, p)) return;
        sendOut(s, PlaneSensor::trackPoint_changed, toVrml(p));
        Vec3 off = toVec3(s.sfVec3f(PlaneSensor::offset));
        // Measured from the press point rather than the previous move, so errors do not add up.
        // Offset 1, start 0.5 and current 2 give 2.5, which a maximum of 2 cuts to 2;
        // trackPoint_changed has already gone out uncut.
        Vec3 t = off + (p - d.start);
        Vec2f mn = s.sfVec2f(PlaneSensor::minPosition), mx = s.sfVec2f(PlaneSensor::maxPosition);
        t.x = clampRange(t.x, mn.x, mx.x);
        t.y = clampRange(t.y, mn.y, mx.y);
        d.lastTranslation = t;
        d.moved = true;
        sendOut(s, PlaneSensor::translation_changed, toVrml(t));
        break;
    }
    case NodeKind::SphereSensor: {
        Vec3 p;
        // The result can be ignored: on a miss p is still set, to the sphere point nearest the
        // ray, so the rotation keeps following the pointer.
        raySphere(local, d.radius, p);
        sendOut(s, SphereSensor::trackPoint_changed, toVrml(p));
        // The stored offset is applied first and the turn from the press point to the current
        // point after it.
        Quat q = Quat::fromTo(d.start, p) * toRotation(s.sfRotation(SphereSensor::offset)).quat();
        d.lastRotation = Rotation::fromQuat(q);
        d.moved = true;
        sendOut(s, SphereSensor::rotation_changed, toVrml(d.lastRotation));
        break;
    }
    case NodeKind::CylinderSensor: {
        Vec3 p;
        if (d.disk) {
            if (!rayPlaneY(local, d.start.y, p)) return;
        } else {
            // Intersect with the cylinder about local Y through the initial hit;
            // a miss takes the ray's closest approach to the axis.
            Vec3 o = local.origin, dir = normalize(local.direction);
            float a = dir.x * dir.x + dir.z * dir.z;
            float b = 2 * (o.x * dir.x + o.z * dir.z);
            float c = o.x * o.x + o.z * o.z - d.radius * d.radius;
            float disc = b * b - 4 * a * c;
            float t;
            // A ray almost parallel to the axis never crosses the side of the cylinder, and a
            // divides every t below.
            if (a < 1e-12f) return;
            if (disc >= 0) {
                t = (-b - std::sqrt(disc)) / (2 * a);
                if (t < 0) t = (-b + std::sqrt(disc)) / (2 * a);
            } else {
                t = -b / (2 * a);
            }
            p = o + dir * t;
        }
        sendOut(s, CylinderSensor::trackPoint_changed, toVrml(p));
        // Angles about Y are measured from +Z towards +X, and height and distance from the axis
        // drop out. A press at x 0, z 1 dragged to x 1, z 0 goes from 0 to about 1.57, which is
        // added to the offset.
        float a0 = std::atan2(d.start.x, d.start.z);
        float a1 = std::atan2(p.x, p.z);
        float angle = s.sfFloat(CylinderSensor::offset) + (a1 - a0);
        float lo = s.sfFloat(CylinderSensor::minAngle), hi = s.sfFloat(CylinderSensor::maxAngle);
        angle = clampRange(angle, lo, hi);
        d.lastAngle = angle;
        d.moved = true;
        sendOut(s, CylinderSensor::rotation_changed, vrml::Rotation{0, 1, 0, angle});
        break;
    }
    default: break;
    }
}

void Runtime::endDrag()
{
    if (!drag_) return;
    DragState &d = *drag_;
    Node &s = *d.sensor->concrete();
    sendOut(s, FieldIndex(s.type().find("isActive")), false);
    // A press without a successful move leaves the offset alone. Otherwise the last value sent,
    // already clamped for planes and cylinders, becomes the offset from which the next drag
    // continues.
    if (d.moved && s.sfBool(FieldIndex(s.type().find("autoOffset")))) {
        switch (s.kind()) {
        case NodeKind::PlaneSensor: setAndEmit(s, PlaneSensor::offset, toVrml(d.lastTranslation)); break;
        case NodeKind::SphereSensor: setAndEmit(s, SphereSensor::offset, toVrml(d.lastRotation)); break;
        case NodeKind::CylinderSensor: setAndEmit(s, CylinderSensor::offset, d.lastAngle); break;
        default: break;
        }
    }
    // Comes last because d and the sensor node are reached through drag_.
    drag_.reset();
}

// Turns one pointer sample into sensor events. The work depends on what the previous call left
// behind: the button state, the sensors the pointer was over, the pressed Anchor and any drag.
// Events are sent between beginCascade and runCascade.
PointerResult Runtime::pointer(const Ray &ray, bool buttonDown)
{
    PointerResult res;
    if (!started_) start(now_);
    ensurePickScene();
    beginCascade();
    auto hit = pickScene_.intersect(ray);
    std::vector<NodePtr> sensors;
    const Node *anchor = nullptr;
    int sensorPath = -1;
    if (hit) {
        res.hit = true;
        res.point = hit->point;
        res.normal = hit->normal;
        sensors = sensorsForPath(instancePath_[hit->instance], &anchor, &sensorPath);
    }
    // Press and release are changes against the previous call, so holding the button counts as
    // neither.
    const bool pressed = buttonDown && !buttonWasDown_;
    const bool released = !buttonDown && buttonWasDown_;
    buttonWasDown_ = buttonDown;

    // isOver follows the pointer for TouchSensors (§6.50).
    std::vector<NodePtr> touch;
    for (const NodePtr &s : sensors)
        if (s->concrete()->is(NodeKind::TouchSensor)) touch.push_back(s);
    // Sensors the pointer has left are told before the new ones are entered. touch is empty when
    // nothing was hit, so moving onto the background clears them all.
    for (const NodePtr &s : overSensors_)
        if (std::find(touch.begin(), touch.end(), s) == touch.end() && s->concrete()->sfBool(TouchSensor::isOver))
            sendOut(*s->concrete(), TouchSensor::isOver, false);
    for (const NodePtr &s : touch) {
        Node &t = *s->concrete();
        if (!t.sfBool(TouchSensor::isOver)) sendOut(t, TouchSensor::isOver, true);
        // Hit point and normal are reported in the coordinates of the group holding the sensor.
        // Using *hit is valid here because touch has entries only after a hit.
        Mat4 toLocal = pathMatrix(sensorPath).inverse();
        sendOut(t, TouchSensor::hitPoint_changed, toVrml(toLocal.point(hit->point)));
        sendOut(t, TouchSensor::hitNormal_changed, toVrml(toLocal.normal(hit->normal)));
        sendOut(t, TouchSensor::hitTexCoord_changed, hitTexCoord(*hit));
    }

    if (pressed) {
        for (const NodePtr &s : touch) sendOut(*s->concrete(), TouchSensor::isActive, true);
        for (const NodePtr &s : sensors)
            if (isDragSensor(s->concrete()->kind()) && !drag_) startDrag(s, sensorPath, *hit, ray);
        pressedAnchor_ = anchor;
    } else if (buttonDown) {
        // Runs without regard to the current hit, so a drag goes on when the pointer slides off
        // the geometry that started it.
        dragTo(ray);
    }
    if (released) {
        // overSensors_ still holds the previous call's list here, including active sensors the
        // pointer has left. Each gets isActive FALSE, but touchTime goes just to those under the
        // pointer at release.
        for (const NodePtr &s : overSensors_) {
            Node &t = *s->concrete();
            if (t.sfBool(TouchSensor::isActive)) {
                sendOut(t, TouchSensor::isActive, false);
                if (std::find(touch.begin(), touch.end(), s) != touch.end()) sendOut(t, TouchSensor::touchTime, vrml::timeValue(now_));
            }
        }
        endDrag();
        // A click on an Anchor counts when press and release find the same Anchor; pressing
        // elsewhere and sliding onto it does not.
        if (anchor && anchor == pressedAnchor_) res.anchorActivated = true;
        pressedAnchor_ = nullptr;
    }
    // Active touch sensors stay in the list until release so isActive can be cleared.
    std::vector<NodePtr> keep = touch;
    if (buttonDown)
        for (const NodePtr &s : overSensors_)
            if (s->concrete()->sfBool(TouchSensor::isActive) && std::find(keep.begin(), keep.end(), s) == keep.end())
                keep.push_back(s);
    overSensors_ = std::move(keep);

    res.overSensor = !sensors.empty() || anchor;
    res.sensorActive = drag_ != nullptr;
    // Filled in before runCascade, so the result describes the Anchor as it was when clicked,
    // ahead of changes that cascade makes.
    if (anchor) {
        res.anchor = anchor;
        res.anchorDescription = anchor->sfString(Anchor::description);
        res.anchorUrl = anchor->mfString(Anchor::url);
        res.anchorBase = baseOf(*anchor);
        res.anchorParameter = anchor->mfString(Anchor::parameter);
    }
    runCascade();
    return res;
}

// Ends isOver for the sensors last under the pointer. It leaves drag_ and the remembered button
// state as they are.
void Runtime::pointerLeft()
{
    beginCascade();
    for (const NodePtr &s : overSensors_)
        if (s->concrete()->sfBool(TouchSensor::isOver)) sendOut(*s->concrete(), TouchSensor::isOver, false);
    overSensors_.clear();
    runCascade();
}

// ---------------------------------------------------------------- proximity / visibility

void Runtime::tickProximity()
{
    ensurePickScene();
    for (const NodePtr &sp : proximitySensors_) {
        Node &s = *sp;
        auto pit = sensorParentPath_.find(&s);
        // A sensor that is not in the built scene, or sits under an unshown LOD level, counts as
        // disabled; if the viewer was inside, the exit events follow.
        bool enabled = s.sfBool(ProximitySensor::enabled) && pit != sensorParentPath_.end() && pathLive(pit->second);
        bool &inside = sensorInside_[&s];
        Vec3 local{}, size = toVec3(s.sfVec3f(ProximitySensor::size));
        Rotation orient;
        bool now = false;
        if (enabled) {
            Mat4 toWorld = pathMatrix(pit->second);
            Mat4 toLocal = toWorld.inverse();
            local = toLocal.point(viewer_.position);
            Vec3 d = local - toVec3(s.sfVec3f(ProximitySensor::center));
            // Faces belong to the box: with size 10 around 0, x = 5 is inside. A zero or negative
            // size in any direction means nothing is inside.
            now = size.x > 0 && size.y > 0 && size.z > 0 && std::abs(d.x) <= size.x / 2 &&
                  std::abs(d.y) <= size.y / 2 && std::abs(d.z) <= size.z / 2;
            // Orientation relative to the sensor: world orientation with the sensor's rotation removed.
            Vec3 fwd = normalize(toLocal.vector(viewer_.orientation.rotate({0, 0, -1})));
            Vec3 up = normalize(toLocal.vector(viewer_.orientation.rotate({0, 1, 0})));
            // The orientation is built in two steps. q1 is the turn taking the default view
            // direction -Z to fwd, which leaves the roll open; ang is then the signed angle about
            // fwd from q1's up vector to the real one. A viewer looking along -Z and rolled by 0.3
            // has an identity q1 and ang 0.3.
            Quat q1 = Quat::fromTo({0, 0, -1}, fwd);
            Vec3 up1 = q1.rotate({0, 1, 0});
            float ang = std::atan2(dot(cross(up1, up), fwd), dot(up1, up));
            orient = Rotation::fromQuat(Quat::fromAxisAngle(fwd, ang) * q1);
        }
        if (now && !inside) {
            inside = true;
            sendOut(s, ProximitySensor::isActive, true);
            sendOut(s, ProximitySensor::enterTime, vrml::timeValue(now_));
        } else if (!now && inside) {
            inside = false;
            sendOut(s, ProximitySensor::isActive, false);
            sendOut(s, ProximitySensor::exitTime, vrml::timeValue(now_));
        }
        if (now) {
            auto &last = proximityLast_[&s];
            // The comparison is exact, so a viewer standing still sends nothing while the smallest
            // movement is reported.
            if (!(last.first == local)) sendOut(s, ProximitySensor::position_changed, toVrml(local));
            if (!(last.second.axis == orient.axis && last.second.angle == orient.angle))
                sendOut(s, ProximitySensor::orientation_changed, toVrml(orient));
            last = {local, orient};
        }
    }
}

void Runtime::tickVisibility()
{
    ensurePickScene();
    // For a unit quaternion the conjugate is the inverse, so this turns world directions into
    // camera space.
    const Quat toCam = viewer_.orientation.conjugate();
    // fieldOfView is used as the full vertical angle; the horizontal half-width follows from the
    // aspect, which is kept above zero.
    const float tanY = std::tan(viewer_.fieldOfView / 2);
    const float tanX = tanY * std::max(viewer_.aspect, 1e-3f);
    for (const NodePtr &sp : visibilitySensors_) {
        Node &s = *sp;
        auto pit = sensorParentPath_.find(&s);
        bool &inside = sensorInside_[&s];
        bool visible = false;
        if (s.sfBool(VisibilitySensor::enabled) && pit != sensorParentPath_.end() && pathLive(pit->second)) {
            Vec3 c = toVec3(s.sfVec3f(VisibilitySensor::center)), h = toVec3(s.sfVec3f(VisibilitySensor::size)) * 0.5f;
            Mat4 toWorld = pathMatrix(pit->second);
            // Box corners in camera space; invisible when all lie outside one frustum plane.
            int outside[6] = {0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 8; ++i) {
                // The three low bits of i choose the sign for each axis, giving the 8 corners.
                Vec3 p = c + Vec3{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z};
                Vec3 e = toCam.rotate(toWorld.point(p) - viewer_.position);
                // The camera looks along -Z, so points in front have positive depth. At depth 10
                // with tanX 0.5, a corner with e.x above 5 is outside on that side.
                float depth = -e.z;
                outside[0] += depth < viewer_.nearDistance;
                outside[1] += depth > viewer_.farDistance;
                outside[2] += e.x > depth * tanX;
                outside[3] += -e.x > depth * tanX;
                outside[4] += e.y > depth * tanY;
                outside[5] += -e.y > depth * tanY;
            }
            // The box is hidden when all 8 corners fail the same plane, so one near a frustum
            // corner can count as visible though no part shows. Geometry in front is not
            // considered. A size of zero is accepted, unlike in tickProximity.
            visible = h.x >= 0 && h.y >= 0 && h.z >= 0 && std::none_of(outside, outside + 6, [](int n) { return n == 8; });
        }
        // Events go out on a change alone. A sensor that becomes disabled or loses its live path
        // has visible false and so sends its exit here.
        if (visible != inside) {
            inside = visible;
            sendOut(s, VisibilitySensor::isActive, visible);
            sendOut(s, visible ? VisibilitySensor::enterTime : VisibilitySensor::exitTime, vrml::timeValue(now_));
        }
    }
}

} // namespace vistaro::runtime
