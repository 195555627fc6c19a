#include "Build.h"

#include "Budget.h"
#include "geometry/detail/FaceSet.h"
#include "geometry/detail/Grid.h"
#include "geometry/detail/Geometry2D.h"
#include "geometry/detail/LineSet.h"
#include "geometry/detail/TriangleSets.h"

#include <algorithm>
#include <span>

namespace vistaro::geometry {

using namespace vrml;

namespace {

static_assert(sizeof(Vec3f) == 3 * sizeof(float) && sizeof(Vec2f) == 2 * sizeof(float) &&
              sizeof(ColorRGB) == 3 * sizeof(float) && sizeof(Rotation) == 4 * sizeof(float));

template <class T> std::span<const float> floats(const std::vector<T> &v)
{
    return {reinterpret_cast<const float *>(v.data()), v.size() * sizeof(T) / sizeof(float)};
}

// The node in an SFNode field when it is of the expected kind.
const Node *child(const Node &node, FieldIndex field, NodeKind kind)
{
    const Node *n = node.sfNodeConcrete(field);
    // X3D MultiTextureCoordinate: its first set is the one texture drawn uses.
    if (n && kind == NodeKind::TextureCoordinate && n->is(NodeKind::MultiTextureCoordinate)) {
        const auto &sets = n->mfNode(vrml::MultiTextureCoordinate::texCoord);
        n = sets.empty() || !sets.front() ? nullptr : sets.front()->concrete();
    }
    return n && n->kind() == kind ? n : nullptr;
}

std::span<const float> points(const Node &n, FieldIndex f)
{
    const Node *c = child(n, f, NodeKind::Coordinate);
    return c ? floats(c->mfVec3f(Coordinate::point)) : std::span<const float>{};
}
std::span<const float> colors(const Node &n, FieldIndex f)
{
    const Node *c = child(n, f, NodeKind::Color);
    return c ? floats(c->mfColor(Color::color)) : std::span<const float>{};
}
// Color or ColorRGBA; the alpha of ColorRGBA is not drawn (rgb goes to scratch).
std::span<const float> anyColors(const Node &n, FieldIndex f, std::vector<float> &scratch)
{
    if (const Node *c = child(n, f, NodeKind::ColorRGBA)) {
        const auto &rgba = c->as<vrml::FieldType::MFColorRGBA>(ColorRGBA::color);
        scratch.clear();
        scratch.reserve(rgba.size() * 3);
        for (const vrml::RGBA &v : rgba) scratch.insert(scratch.end(), {v.r, v.g, v.b});
        return scratch;
    }
    return colors(n, f);
}
std::span<const float> normals(const Node &n, FieldIndex f)
{
    const Node *c = child(n, f, NodeKind::Normal);
    return c ? floats(c->mfVec3f(Normal::vector)) : std::span<const float>{};
}
std::span<const float> texPoints(const Node &n, FieldIndex f)
{
    const Node *c = child(n, f, NodeKind::TextureCoordinate);
    return c ? floats(c->mfVec2f(TextureCoordinate::point)) : std::span<const float>{};
}

FaceSetInput faceSetInput(const Node &n, const BuildOptions &options)
{
    using F = vrml::IndexedFaceSet;
    FaceSetInput in;
    in.coords = points(n, F::coord);
    in.coordIndex = n.mfInt32(F::coordIndex);
    in.colors = colors(n, F::color);
    in.colorIndex = n.mfInt32(F::colorIndex);
    in.colorPerVertex = n.sfBool(F::colorPerVertex);
    in.normals = normals(n, F::normal);
    in.normalIndex = n.mfInt32(F::normalIndex);
    in.normalPerVertex = n.sfBool(F::normalPerVertex);
    if (options.texCoords) {
        in.texCoords = texPoints(n, F::texCoord);
        in.texCoordIndex = n.mfInt32(F::texCoordIndex);
    }
    in.defaultTexCoords = options.texCoords;
    in.ccw = n.sfBool(F::ccw);
    in.solid = n.sfBool(F::solid);
    in.convex = n.sfBool(F::convex);
    in.creaseAngle = n.sfFloat(F::creaseAngle);
    in.facetNormals = options.facetNormals;
    return in;
}

LineSetInput lineSetInput(const Node &n)
{
    using L = vrml::IndexedLineSet;
    LineSetInput in;
    in.coords = points(n, L::coord);
    in.coordIndex = n.mfInt32(L::coordIndex);
    in.colors = colors(n, L::color);
    in.colorIndex = n.mfInt32(L::colorIndex);
    in.colorPerVertex = n.sfBool(L::colorPerVertex);
    return in;
}

PointSetInput pointSetInput(const Node &n)
{
    PointSetInput in;
    in.coords = points(n, vrml::PointSet::coord);
    in.colors = colors(n, vrml::PointSet::color);
    return in;
}

// The X3D triangle sets through the IndexedFaceSet builder, with their faces as
// coordIndex. Without normals they are smooth per vertex, flat per face.
template <class T>
Mesh triangleSet(const Node &n, const std::vector<std::int32_t> &faces, vrml::DiagnosticSink &warnings,
                 const BuildOptions &options, std::size_t *count)
{
    std::vector<float> rgb;
    FaceSetInput in;
    in.coords = points(n, T::coord);
    in.coordIndex = faces;
    in.colors = anyColors(n, T::color, rgb);
    in.colorPerVertex = n.sfBool(T::colorPerVertex);
    in.normals = normals(n, T::normal);
    in.normalPerVertex = n.sfBool(T::normalPerVertex);
    if (options.texCoords) in.texCoords = texPoints(n, T::texCoord);
    in.defaultTexCoords = options.texCoords;
    in.ccw = n.sfBool(T::ccw);
    in.solid = n.sfBool(T::solid);
    in.creaseAngle = in.normalPerVertex ? 3.14159265f : 0.0f;
    in.facetNormals = options.facetNormals;
    in.countTriangles = count;
    in.nodeName = n.typeName().c_str();
    return buildIndexedFaceSet(in, warnings);
}

std::size_t pointCount(const Node &n, FieldIndex coord) { return points(n, coord).size() / 3; }

Mesh x3dLineSet(const Node &n, vrml::DiagnosticSink &warnings)
{
    using L = vrml::LineSet;
    std::vector<float> rgb;
    const std::vector<std::int32_t> polylines = lineSetPolylines(n.mfInt32(L::vertexCount), pointCount(n, L::coord));
    LineSetInput in;
    in.coords = points(n, L::coord);
    in.coordIndex = polylines;
    in.colors = anyColors(n, L::color, rgb);
    return buildIndexedLineSet(in, warnings);
}

ElevationGridInput elevationGridInput(const Node &n, const BuildOptions &options)
{
    using E = vrml::ElevationGrid;
    ElevationGridInput in;
    in.xDimension = n.sfInt32(E::xDimension);
    in.zDimension = n.sfInt32(E::zDimension);
    in.xSpacing = n.sfFloat(E::xSpacing);
    in.zSpacing = n.sfFloat(E::zSpacing);
    in.height = n.mfFloat(E::height);
    in.colors = colors(n, E::color);
    in.colorPerVertex = n.sfBool(E::colorPerVertex);
    in.normals = normals(n, E::normal);
    in.normalPerVertex = n.sfBool(E::normalPerVertex);
    if (options.texCoords) in.texCoords = texPoints(n, E::texCoord);
    in.makeTexCoords = options.texCoords;
    in.ccw = n.sfBool(E::ccw);
    in.solid = n.sfBool(E::solid);
    in.creaseAngle = n.sfFloat(E::creaseAngle);
    in.facetNormals = options.facetNormals;
    return in;
}

ExtrusionInput extrusionInput(const Node &n, const BuildOptions &options)
{
    using X = vrml::Extrusion;
    ExtrusionInput in;
    in.crossSection = floats(n.mfVec2f(X::crossSection));
    in.spine = floats(n.mfVec3f(X::spine));
    in.scale = floats(n.mfVec2f(X::scale));
    in.orientation = floats(n.mfRotation(X::orientation));
    in.beginCap = n.sfBool(X::beginCap);
    in.endCap = n.sfBool(X::endCap);
    in.ccw = n.sfBool(X::ccw);
    in.solid = n.sfBool(X::solid);
    in.convex = n.sfBool(X::convex);
    in.creaseAngle = n.sfFloat(X::creaseAngle);
    in.facetNormals = options.facetNormals;
    in.makeTexCoords = options.texCoords;
    return in;
}

// Most memory building the node takes; 0 for nodes that build nothing.
std::size_t buildBytes(const Node &n, const BuildOptions &options)
{
    if (const auto size = primitiveSize(n, options.tessellation))
        // Position, normal and texture coordinate per vertex, three indices per
        // triangle; the arrays grow by doubling.
        return 2 * (32 * size->vertices + 12 * size->triangles);
    switch (n.kind()) {
    case NodeKind::IndexedFaceSet: {
        const FaceSetInput in = faceSetInput(n, options);
        return faceSetBuildBytes(double(in.coords.size() / 3), double(in.coordIndex.size()));
    }
    case NodeKind::IndexedLineSet: return lineSetBuildBytes(lineSetInput(n));
    case NodeKind::PointSet: return pointSetBuildBytes(pointSetInput(n));
    case NodeKind::ElevationGrid: return elevationGridBuildBytes(elevationGridInput(n, options));
    case NodeKind::Extrusion: return extrusionBuildBytes(extrusionInput(n, options));
    case NodeKind::Polyline2D: return geometry2DBuildBytes(n.mfVec2f(vrml::Polyline2D::lineSegments).size());
    case NodeKind::Polypoint2D: return geometry2DBuildBytes(n.mfVec2f(vrml::Polypoint2D::point).size());
    case NodeKind::TriangleSet2D: return geometry2DBuildBytes(n.mfVec2f(vrml::TriangleSet2D::vertices).size());
    case NodeKind::Arc2D:
    case NodeKind::ArcClose2D:
    case NodeKind::Circle2D:
    case NodeKind::Disk2D: return geometry2DBuildBytes(2 * std::size_t(std::clamp(options.tessellation.segments, 3, 4096)) + 2);
    default: return 0;
    }
}

} // namespace

bool isMeshGeometry(NodeKind kind) { return kind != NodeKind::Text && vrml::isGeometryNode(kind); }

std::optional<PrimitiveSize> primitiveSize(const Node &geometryNode, const Tessellation &tess)
{
    const Node *node = geometryNode.concrete();
    if (!node) return std::nullopt;
    const Node &n = *node;
    switch (n.kind()) {
    case NodeKind::Box: {
        const Vec3f &s = n.sfVec3f(vrml::Box::size);
        return boxSize({s.x, s.y, s.z});
    }
    case NodeKind::Cone:
        return coneSize(n.sfFloat(vrml::Cone::bottomRadius), n.sfFloat(vrml::Cone::height), n.sfBool(vrml::Cone::side),
                        n.sfBool(vrml::Cone::bottom), tess);
    case NodeKind::Cylinder:
        return cylinderSize(n.sfFloat(vrml::Cylinder::radius), n.sfFloat(vrml::Cylinder::height),
                            n.sfBool(vrml::Cylinder::side), n.sfBool(vrml::Cylinder::top),
                            n.sfBool(vrml::Cylinder::bottom), tess);
    case NodeKind::Sphere: return sphereSize(n.sfFloat(vrml::Sphere::radius), tess);
    default: return std::nullopt;
    }
}

namespace {

// The node's mesh; with `count`, the face-set kinds only count their triangles into it.
Mesh buildNode(const Node &n, vrml::DiagnosticSink &warnings, const BuildOptions &options, std::size_t *count)
{
    const Tessellation &tess = options.tessellation;
    Mesh mesh;
    switch (n.kind()) {
    case NodeKind::Box: {
        const Vec3f &s = n.sfVec3f(vrml::Box::size);
        mesh = buildBox({s.x, s.y, s.z});
        mesh.solid = n.sfBool(vrml::Box::solid); // X3D's solid FALSE shows the inside, as on a face set
        break;
    }
    case NodeKind::Cone:
        mesh = buildCone(n.sfFloat(vrml::Cone::bottomRadius), n.sfFloat(vrml::Cone::height),
                         n.sfBool(vrml::Cone::side), n.sfBool(vrml::Cone::bottom), tess);
        mesh.solid = mesh.solid && n.sfBool(vrml::Cone::solid);
        break;
    case NodeKind::Cylinder:
        mesh = buildCylinder(n.sfFloat(vrml::Cylinder::radius), n.sfFloat(vrml::Cylinder::height),
                             n.sfBool(vrml::Cylinder::side), n.sfBool(vrml::Cylinder::top),
                             n.sfBool(vrml::Cylinder::bottom), tess);
        mesh.solid = mesh.solid && n.sfBool(vrml::Cylinder::solid);
        break;
    case NodeKind::Sphere:
        mesh = buildSphere(n.sfFloat(vrml::Sphere::radius), tess);
        mesh.solid = n.sfBool(vrml::Sphere::solid);
        break;
    case NodeKind::IndexedFaceSet: {
        std::vector<float> rgb; // X3D's ColorRGBA as rgb, alive until the build is done
        FaceSetInput in = faceSetInput(n, options);
        in.colors = anyColors(n, vrml::IndexedFaceSet::color, rgb);
        in.countTriangles = count;
        mesh = buildIndexedFaceSet(in, warnings);
        break;
    }
    case NodeKind::IndexedLineSet: {
        std::vector<float> rgb;
        LineSetInput in = lineSetInput(n);
        in.colors = anyColors(n, vrml::IndexedLineSet::color, rgb);
        mesh = buildIndexedLineSet(in, warnings);
        break;
    }
    case NodeKind::PointSet: mesh = buildPointSet(pointSetInput(n), warnings); break;
    case NodeKind::ElevationGrid: {
        ElevationGridInput in = elevationGridInput(n, options);
        in.countTriangles = count;
        mesh = buildElevationGrid(in, warnings);
        break;
    }
    case NodeKind::Extrusion: {
        ExtrusionInput in = extrusionInput(n, options);
        in.countTriangles = count;
        mesh = buildExtrusion(in, warnings);
        break;
    }
    case NodeKind::IndexedTriangleSet:
        mesh = triangleSet<vrml::IndexedTriangleSet>(
            n, indexedTriangleSetFaces(n.mfInt32(vrml::IndexedTriangleSet::index)), warnings, options, count);
        break;
    case NodeKind::TriangleSet:
        mesh = triangleSet<vrml::TriangleSet>(n, triangleSetFaces(pointCount(n, vrml::TriangleSet::coord)), warnings,
                                              options, count);
        break;
    case NodeKind::IndexedTriangleFanSet:
        mesh = triangleSet<vrml::IndexedTriangleFanSet>(
            n, indexedFanSetFaces(n.mfInt32(vrml::IndexedTriangleFanSet::index)), warnings, options, count);
        break;
    case NodeKind::TriangleFanSet:
        mesh = triangleSet<vrml::TriangleFanSet>(
            n, fanSetFaces(n.mfInt32(vrml::TriangleFanSet::fanCount), pointCount(n, vrml::TriangleFanSet::coord)),
            warnings, options, count);
        break;
    case NodeKind::IndexedTriangleStripSet:
        mesh = triangleSet<vrml::IndexedTriangleStripSet>(
            n, indexedStripSetFaces(n.mfInt32(vrml::IndexedTriangleStripSet::index)), warnings, options, count);
        break;
    case NodeKind::TriangleStripSet:
        mesh = triangleSet<vrml::TriangleStripSet>(
            n, stripSetFaces(n.mfInt32(vrml::TriangleStripSet::stripCount), pointCount(n, vrml::TriangleStripSet::coord)),
            warnings, options, count);
        break;
    case NodeKind::LineSet: mesh = x3dLineSet(n, warnings); break;
    case NodeKind::Arc2D:
        mesh = buildArc2D(n.sfFloat(vrml::Arc2D::radius), n.sfFloat(vrml::Arc2D::startAngle),
                          n.sfFloat(vrml::Arc2D::endAngle), warnings, tess);
        break;
    case NodeKind::ArcClose2D:
        mesh = buildArcClose2D(n.sfFloat(vrml::ArcClose2D::radius), n.sfFloat(vrml::ArcClose2D::startAngle),
                               n.sfFloat(vrml::ArcClose2D::endAngle), n.sfString(vrml::ArcClose2D::closureType) == "CHORD",
                               n.sfBool(vrml::ArcClose2D::solid), warnings, tess);
        break;
    case NodeKind::Circle2D: mesh = buildCircle2D(n.sfFloat(vrml::Circle2D::radius), warnings, tess); break;
    case NodeKind::Disk2D:
        mesh = buildDisk2D(n.sfFloat(vrml::Disk2D::innerRadius), n.sfFloat(vrml::Disk2D::outerRadius),
                           n.sfBool(vrml::Disk2D::solid), warnings, tess);
        break;
    case NodeKind::Polyline2D: mesh = buildPolyline2D(floats(n.mfVec2f(vrml::Polyline2D::lineSegments))); break;
    case NodeKind::Polypoint2D: mesh = buildPolypoint2D(floats(n.mfVec2f(vrml::Polypoint2D::point))); break;
    case NodeKind::Rectangle2D: {
        const vrml::Vec2f &size = n.sfVec2f(vrml::Rectangle2D::size);
        mesh = buildRectangle2D(size.x, size.y, n.sfBool(vrml::Rectangle2D::solid));
        break;
    }
    case NodeKind::TriangleSet2D:
        mesh = buildTriangleSet2D(floats(n.mfVec2f(vrml::TriangleSet2D::vertices)), n.sfBool(vrml::TriangleSet2D::solid),
                                  warnings);
        break;
    default: break;
    }
    return mesh;
}

// The concrete geometry node to build, or nullptr (with a warning when it is no geometry).
const Node *meshNode(const Node &geometryNode, vrml::DiagnosticSink &warnings)
{
    const Node *n = geometryNode.concrete();
    if (!n || n->kind() == NodeKind::Text) return nullptr;
    if (!isMeshGeometry(n->kind())) {
        warnings.warning(n->typeName() + " is not a geometry node");
        return nullptr;
    }
    return n;
}

} // namespace

std::vector<Mesh> buildGeometry(const Node &geometryNode, vrml::DiagnosticSink &warnings,
                                const BuildOptions &options)
{
    const Node *node = meshNode(geometryNode, warnings);
    if (!node) return {};
    const Node &n = *node;
    vrml::LoadBudget ownBudget;
    vrml::LoadBudget &budget = options.budget ? *options.budget : ownBudget;
    // Charged while building: parallel builds of one load see each other's peaks.
    const std::size_t peak = buildBytes(n, options);
    if (!budget.charge(peak)) {
        warnings.warning(overBudgetWarning(nodeLabel(n), peak, budget));
        return {};
    }
    Mesh mesh = buildNode(n, warnings, options, nullptr);
    budget.release(peak);
    std::vector<Mesh> out;
    if (mesh.primitiveCount() == 0) return out;
    if (!options.texCoords) mesh.texCoords = {}; // the primitives make theirs anyway
    // What is kept stays charged for as long as the budget lives.
    if (!budget.charge(mesh.bytes())) {
        warnings.warning(overBudgetWarning(nodeLabel(n), mesh.bytes(), budget));
        return out;
    }
    out.push_back(std::move(mesh));
    return out;
}

GeometryCount countGeometry(const Node &geometryNode, vrml::DiagnosticSink &warnings, const BuildOptions &options)
{
    GeometryCount out;
    if (const auto size = primitiveSize(geometryNode, options.tessellation)) {
        out.triangles = size->triangles;
        out.bounds = size->bounds;
        return out;
    }
    const Node *node = meshNode(geometryNode, warnings);
    if (!node) return out;
    const Node &n = *node;
    vrml::LoadBudget ownBudget;
    vrml::LoadBudget &budget = options.budget ? *options.budget : ownBudget;
    // What a build would be refused for is not counted either: the count is what draws.
    const std::size_t peak = buildBytes(n, options);
    if (!budget.charge(peak)) {
        warnings.warning(overBudgetWarning(nodeLabel(n), peak, budget));
        return out;
    }
    std::size_t triangles = 0;
    const Mesh mesh = buildNode(n, warnings, options, &triangles);
    budget.release(peak);
    switch (mesh.primitive) {
    case Primitive::Triangles: out.triangles = mesh.indices.empty() ? triangles : mesh.primitiveCount(); break;
    case Primitive::Lines: out.lines = mesh.primitiveCount(); break;
    case Primitive::Points: out.points = mesh.primitiveCount(); break;
    }
    if (out.triangles + out.lines + out.points > 0) out.bounds = mesh.bounds;
    return out;
}

namespace {
template <class T, class Add> void addX3dFields(T, Add add)
{
    for (FieldIndex f : {T::coord, T::color, T::normal, T::texCoord}) add(f);
}
} // namespace

GeometryStamp geometryStamp(const Node &geometryNode)
{
    GeometryStamp stamp;
    std::size_t k = 0;
    auto add = [&](const Node *n) {
        if (n && k < stamp.parts.size()) stamp.parts[k++] = {n, n->version()};
    };
    add(&geometryNode);
    const Node *n = geometryNode.concrete();
    if (n != &geometryNode) add(n);
    if (!n) return stamp;
    auto addField = [&](FieldIndex f) { add(n->sfNodeConcrete(f)); };
    switch (n->kind()) {
    case NodeKind::IndexedFaceSet:
        for (FieldIndex f : {vrml::IndexedFaceSet::coord, vrml::IndexedFaceSet::color, vrml::IndexedFaceSet::normal,
                             vrml::IndexedFaceSet::texCoord})
            addField(f);
        break;
    case NodeKind::IndexedLineSet:
        addField(vrml::IndexedLineSet::coord);
        addField(vrml::IndexedLineSet::color);
        break;
    case NodeKind::IndexedTriangleSet: addX3dFields(vrml::IndexedTriangleSet{}, addField); break;
    case NodeKind::TriangleSet: addX3dFields(vrml::TriangleSet{}, addField); break;
    case NodeKind::IndexedTriangleFanSet: addX3dFields(vrml::IndexedTriangleFanSet{}, addField); break;
    case NodeKind::TriangleFanSet: addX3dFields(vrml::TriangleFanSet{}, addField); break;
    case NodeKind::IndexedTriangleStripSet: addX3dFields(vrml::IndexedTriangleStripSet{}, addField); break;
    case NodeKind::TriangleStripSet: addX3dFields(vrml::TriangleStripSet{}, addField); break;
    case NodeKind::LineSet:
        addField(vrml::LineSet::coord);
        addField(vrml::LineSet::color);
        break;
    case NodeKind::PointSet:
        addField(vrml::PointSet::coord);
        addField(vrml::PointSet::color);
        break;
    case NodeKind::ElevationGrid:
        addField(vrml::ElevationGrid::color);
        addField(vrml::ElevationGrid::normal);
        addField(vrml::ElevationGrid::texCoord);
        break;
    default: break;
    }
    return stamp;
}

GeometryCache::~GeometryCache()
{
    for (const auto &e : entries_) release(e.second);
}

void GeometryCache::release(const Entry &e)
{
    if (!options_.budget || !e.built) return;
    for (const Mesh &m : e.built->meshes) options_.budget->release(m.bytes());
}

std::shared_ptr<const GeometryCache::Built> GeometryCache::get(const NodePtr &node, vrml::DiagnosticSink &warnings)
{
    if (!node) return nullptr;
    const GeometryStamp stamp = geometryStamp(*node);
    auto it = entries_.find(node.get());
    // The address alone could belong to a new node after the old one died.
    if (it != entries_.end() && it->second.node.lock() == node && it->second.stamp == stamp) {
        for (const vrml::Diagnostic &d : it->second.built->warnings.items) warnings.report(d);
        return it->second.built;
    }
    if (it != entries_.end()) release(it->second);
    auto built = std::make_shared<Built>();
    built->meshes = buildGeometry(*node, built->warnings, options_);
    ++builds_;
    for (const vrml::Diagnostic &d : built->warnings.items) warnings.report(d);
    entries_[node.get()] = Entry{node, stamp, built};
    return built;
}

void GeometryCache::prune()
{
    std::erase_if(entries_, [this](const auto &e) {
        if (!e.second.node.expired()) return false;
        release(e.second);
        return true;
    });
}

} // namespace vistaro::geometry
