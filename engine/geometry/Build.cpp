/*
 * Turns a scene geometry node into a mesh through a table with one row per node kind, which says
 * how to build it, how to estimate the memory and which child nodes it reads. buildGeometry and
 * countGeometry resolve the node to its concrete one, charge the estimated peak to the budget, run
 * the row's build and release the peak; buildGeometry then charges the mesh it returns.
 * GeometryCache keeps results by node address, checks them against a stamp of node versions, and
 * gives their charge back when an entry is rebuilt, pruned or destroyed with the cache.
 */
#include "Build.h"

#include "Budget.h"
#include "geometry/detail/FaceSet.h"
#include "geometry/detail/Grid.h"
#include "geometry/detail/Geometry2D.h"
#include "geometry/detail/LineSet.h"
#include "geometry/detail/TriangleSets.h"

#include <algorithm>
#include <array>
#include <span>

namespace vistaro::geometry {

using namespace vrml;

namespace {

// floats() reads arrays of these types as one unbroken run of floats. Padding in any of them would
// shift the values after the first element, so a changed layout has to stop the build here.
static_assert(sizeof(Vec3f) == 3 * sizeof(float) && sizeof(Vec2f) == 2 * sizeof(float) &&
              sizeof(ColorRGB) == 3 * sizeof(float) && sizeof(Rotation) == 4 * sizeof(float));

// A view, not a copy: it holds only while the vector lives and is not resized. Three Vec3f give 3
// * 12 / 4 = 9 floats.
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
        // Only one level is unwrapped. If the first set is null the result is nullptr, and if it
        // is itself a MultiTextureCoordinate the kind test below turns it down.
        const auto &sets = n->mfNode(vrml::MultiTextureCoordinate::texCoord);
        n = sets.empty() || !sets.front() ? nullptr : sets.front()->concrete();
    }
    return n && n->kind() == kind ? n : nullptr;
}

// The values of the node of `kind` in the SFNode field f, as floats (empty when there is none).
template <vrml::FieldType Type>
std::span<const float> childFloats(const Node &n, FieldIndex f, NodeKind kind, FieldIndex values)
{
    // A missing child, one of the wrong kind and one without values all come out as an empty span,
    // so the builders have a single case for "not given".
    const Node *c = child(n, f, kind);
    return c ? floats(c->as<Type>(values)) : std::span<const float>{};
}

std::span<const float> points(const Node &n, FieldIndex f)
{
    return childFloats<vrml::FieldType::MFVec3f>(n, f, NodeKind::Coordinate, Coordinate::point);
}
std::span<const float> colors(const Node &n, FieldIndex f)
{
    return childFloats<vrml::FieldType::MFColor>(n, f, NodeKind::Color, Color::color);
}
// Color, or in X3D worlds ColorRGBA, whose alpha is kept: r g b a per colour.
struct Colors {
    std::span<const float> values;
    // Floats per colour in `values`, and so the stride for reading it: 12 floats are four colours
    // at 3 but three at 4. The two members have to be passed on together.
    std::uint8_t components = 3;
};
// ColorRGBA is tried first. Anything else, no colour node included, goes through colors() and
// reports 3 components, with an empty span when there is no Color node either.
Colors anyColors(const Node &n, FieldIndex f)
{
    static_assert(sizeof(vrml::RGBA) == 4 * sizeof(float));
    if (const Node *c = child(n, f, NodeKind::ColorRGBA))
        return {floats(c->as<vrml::FieldType::MFColorRGBA>(ColorRGBA::color)), 4};
    return {colors(n, f), 3};
}
std::span<const float> normals(const Node &n, FieldIndex f)
{
    return childFloats<vrml::FieldType::MFVec3f>(n, f, NodeKind::Normal, Normal::vector);
}
std::span<const float> texPoints(const Node &n, FieldIndex f)
{
    return childFloats<vrml::FieldType::MFVec2f>(n, f, NodeKind::TextureCoordinate, TextureCoordinate::point);
}

// X3D MultiTextureCoordinate's sets after the first, the one texPoints gives.
void moreTexPoints(const Node &n, FieldIndex f, FaceSetInput &in)
{
    const Node *m = n.sfNodeConcrete(f);
    if (!m || !m->is(NodeKind::MultiTextureCoordinate)) return;
    const auto &sets = m->mfNode(vrml::MultiTextureCoordinate::texCoord);
    // Starts at 1 because child() already took set 0. Sets beyond the fixed room of moreTexCoords
    // are dropped without a warning.
    for (std::size_t i = 1; i < sets.size() && in.moreTexCoordSets < in.moreTexCoords.size(); ++i) {
        const Node *t = sets[i] ? sets[i]->concrete() : nullptr;
        // A set that is null or of another kind still uses up a slot, with an empty span, so the
        // sets after it keep their positions.
        in.moreTexCoords[in.moreTexCoordSets++] =
            t && t->is(NodeKind::TextureCoordinate) ? floats(t->mfVec2f(TextureCoordinate::point)) : std::span<const float>{};
    }
}

// The float arrays in the result point into the node's children, so the input is for immediate
// use: the nodes must stay alive and unchanged until the builder or estimator has returned. The
// table calls this both to estimate the memory and to build, so both work from the same values.
FaceSetInput faceSetInput(const Node &n, const BuildOptions &options)
{
    using F = vrml::IndexedFaceSet;
    FaceSetInput in;
    in.coords = points(n, F::coord);
    in.coordIndex = n.mfInt32(F::coordIndex);
    const Colors c = anyColors(n, F::color);
    in.colors = c.values;
    in.colorComponents = c.components;
    in.colorIndex = n.mfInt32(F::colorIndex);
    in.colorPerVertex = n.sfBool(F::colorPerVertex);
    in.normals = normals(n, F::normal);
    in.normalIndex = n.mfInt32(F::normalIndex);
    in.normalPerVertex = n.sfBool(F::normalPerVertex);
    // Without texture coordinates neither the given sets nor their index are read, and
    // defaultTexCoords below also keeps the builder from generating any.
    if (options.texCoords) {
        in.texCoords = texPoints(n, F::texCoord);
        in.texCoordIndex = n.mfInt32(F::texCoordIndex);
        moreTexPoints(n, F::texCoord, in);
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
    const Colors c = anyColors(n, L::color);
    in.colors = c.values;
    in.colorComponents = c.components;
    in.colorIndex = n.mfInt32(L::colorIndex);
    in.colorPerVertex = n.sfBool(L::colorPerVertex);
    return in;
}

PointSetInput pointSetInput(const Node &n)
{
    PointSetInput in;
    in.coords = points(n, vrml::PointSet::coord);
    const Colors c = anyColors(n, vrml::PointSet::color);
    in.colors = c.values;
    in.colorComponents = c.components;
    return in;
}

// The X3D triangle sets through the IndexedFaceSet builder, with their faces as
// coordIndex. Without normals they are smooth per vertex, flat per face.
template <class T, auto facesOf>
Mesh triangleSet(const Node &n, vrml::DiagnosticSink &warnings, const BuildOptions &options, std::size_t *count)
{
    // The faces are worked out from the node by facesOf, not read from a coordIndex field, so the
    // list is held in this local for the whole build. The colour, normal and texture indices are
    // not set here and stay at their defaults.
    const std::vector<std::int32_t> faces = facesOf(n);
    FaceSetInput in;
    in.coords = points(n, T::coord);
    in.coordIndex = faces;
    const Colors c = anyColors(n, T::color);
    in.colors = c.values;
    in.colorComponents = c.components;
    in.colorPerVertex = n.sfBool(T::colorPerVertex);
    in.normals = normals(n, T::normal);
    in.normalPerVertex = n.sfBool(T::normalPerVertex);
    if (options.texCoords) {
        in.texCoords = texPoints(n, T::texCoord);
        moreTexPoints(n, T::texCoord, in);
    }
    in.defaultTexCoords = options.texCoords;
    in.ccw = n.sfBool(T::ccw);
    in.solid = n.sfBool(T::solid);
    // The angle is derived from normalPerVertex, not read from the node. Two faces never meet at
    // more than pi, so pi smooths across every edge, while 0 keeps the edges between tilted faces
    // sharp.
    in.creaseAngle = in.normalPerVertex ? 3.14159265f : 0.0f;
    in.facetNormals = options.facetNormals;
    // Null in a normal build; from countGeometry it points to the counter that the builder fills.
    in.countTriangles = count;
    in.nodeName = n.typeName().c_str();
    return buildIndexedFaceSet(in, warnings);
}

// Points, not floats: 12 floats are 4 points. The sets without an index of their own need this
// number to make their faces or lines.
std::size_t pointCount(const Node &n, FieldIndex coord) { return points(n, coord).size() / 3; }

Mesh x3dLineSet(const Node &n, vrml::DiagnosticSink &warnings)
{
    using L = vrml::LineSet;
    // vertexCount only gives the length of each line, so the polylines are first written out as a
    // coordIndex list, which the IndexedLineSet builder then takes. colorPerVertex is not set and
    // stays at its default.
    const std::vector<std::int32_t> polylines = lineSetPolylines(n.mfInt32(L::vertexCount), pointCount(n, L::coord));
    LineSetInput in;
    in.coords = points(n, L::coord);
    in.coordIndex = polylines;
    const Colors c = anyColors(n, L::color);
    in.colors = c.values;
    in.colorComponents = c.components;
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
    const Colors c = anyColors(n, E::color);
    in.colors = c.values;
    in.colorComponents = c.components;
    in.colorPerVertex = n.sfBool(E::colorPerVertex);
    in.normals = normals(n, E::normal);
    in.normalPerVertex = n.sfBool(E::normalPerVertex);
    if (options.texCoords) in.texCoords = texPoints(n, E::texCoord);
    // Tells the builder whether to make coordinates at all; given ones are passed only under the
    // same option, so switching it off leaves neither.
    in.makeTexCoords = options.texCoords;
    in.ccw = n.sfBool(E::ccw);
    in.solid = n.sfBool(E::solid);
    in.creaseAngle = n.sfFloat(E::creaseAngle);
    in.facetNormals = options.facetNormals;
    return in;
}

// Everything comes from the node's own fields. With no child nodes to read, the Extrusion row of
// the table has no reads() list.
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

// A geometry node this library builds (Text is meshed by render, from its font).
struct GeometryKind {
    struct Reads {
        std::array<FieldIndex, 4> fields{};
        // How many entries of `fields` are in use. The unused ones still hold a FieldIndex value
        // that could pass for a real field, so loops must stop here and not at the array's size.
        std::size_t count = 0;
    };
    NodeKind kind;
    // The node's mesh; with `count`, the face-set kinds only count their triangles into it.
    Mesh (*build)(const Node &, vrml::DiagnosticSink &, const BuildOptions &, std::size_t *count);
    // Exact counts without building, from which the build's peak follows (the primitives).
    std::optional<PrimitiveSize> (*size)(const Node &, const Tessellation &) = nullptr;
    // Otherwise the most memory building takes; none: only what is kept is charged.
    std::size_t (*bytes)(const Node &, const BuildOptions &) = nullptr;
    // The SFNode fields whose nodes the build reads: their versions join the cache stamp.
    Reads reads{};
};

// The count follows from the arguments, so it cannot drift from the list. A fifth field does not
// compile; going beyond four means enlarging Reads::fields and also GeometryStamp::parts, which
// has room for exactly four children.
template <class... F> constexpr GeometryKind::Reads reads(F... fields)
{
    return {{FieldIndex(fields)...}, sizeof...(fields)};
}

// One row for an X3D triangle set. It has neither a size nor a bytes function, so buildBytes gives
// 0 for these kinds and the budget first sees them when the finished mesh is charged.
template <class T, auto facesOf> constexpr GeometryKind triangleSetKind()
{
    return {T::kind, triangleSet<T, facesOf>, nullptr, nullptr, reads(T::coord, T::color, T::normal, T::texCoord)};
}

// One estimate for the round 2D shapes, from the tessellation alone; the node's radius and angles
// are not looked at. The clamp comes before the doubling and is done in int, so a negative setting
// cannot turn into a huge unsigned count: -1 counts as 3 and gives 8 points, 32 gives 66, and 5000
// counts as 4096 and gives 8194.
std::size_t circleBytes(const Node &, const BuildOptions &options)
{
    return geometry2DBuildBytes(2 * std::size_t(std::clamp(options.tessellation.segments, 3, 4096)) + 2);
}

using Sink = vrml::DiagnosticSink;
using Options = BuildOptions;

// Each row gives kind, build, size, bytes and reads, in that order, with nullptr for a size that
// does not apply. The order of the rows is free, since lookups go through kGeometryByKind; of two
// rows with the same kind the later would win. The lambdas capture nothing, which lets them become
// plain function pointers.
constexpr GeometryKind kGeometryKinds[] = {
    {NodeKind::Box,
     [](const Node &n, Sink &, const Options &, std::size_t *) {
         const Vec3f &s = n.sfVec3f(vrml::Box::size);
         Mesh mesh = buildBox({s.x, s.y, s.z});
         mesh.solid = n.sfBool(vrml::Box::solid); // X3D's solid FALSE shows the inside, as on a face set
         return mesh;
     },
     [](const Node &n, const Tessellation &) {
         const Vec3f &s = n.sfVec3f(vrml::Box::size);
         return std::optional(boxSize({s.x, s.y, s.z}));
     }},
    {NodeKind::Cone,
     [](const Node &n, Sink &, const Options &o, std::size_t *) {
         using C = vrml::Cone;
         Mesh mesh = buildCone(n.sfFloat(C::bottomRadius), n.sfFloat(C::height), n.sfBool(C::side),
                               n.sfBool(C::bottom), o.tessellation);
         // The builder may already have marked the mesh as not solid, and the node's field must
         // not undo that: it can only turn solid off. Box and Sphere take the field as it is.
         mesh.solid = mesh.solid && n.sfBool(C::solid);
         return mesh;
     },
     [](const Node &n, const Tessellation &tess) {
         using C = vrml::Cone;
         return std::optional(
             coneSize(n.sfFloat(C::bottomRadius), n.sfFloat(C::height), n.sfBool(C::side), n.sfBool(C::bottom), tess));
     }},
    {NodeKind::Cylinder,
     [](const Node &n, Sink &, const Options &o, std::size_t *) {
         using C = vrml::Cylinder;
         Mesh mesh = buildCylinder(n.sfFloat(C::radius), n.sfFloat(C::height), n.sfBool(C::side), n.sfBool(C::top),
                                   n.sfBool(C::bottom), o.tessellation);
         mesh.solid = mesh.solid && n.sfBool(C::solid);
         return mesh;
     },
     [](const Node &n, const Tessellation &tess) {
         using C = vrml::Cylinder;
         return std::optional(cylinderSize(n.sfFloat(C::radius), n.sfFloat(C::height), n.sfBool(C::side),
                                           n.sfBool(C::top), n.sfBool(C::bottom), tess));
     }},
    {NodeKind::Sphere,
     [](const Node &n, Sink &, const Options &o, std::size_t *) {
         Mesh mesh = buildSphere(n.sfFloat(vrml::Sphere::radius), o.tessellation);
         mesh.solid = n.sfBool(vrml::Sphere::solid);
         return mesh;
     },
     [](const Node &n, const Tessellation &tess) {
         return std::optional(sphereSize(n.sfFloat(vrml::Sphere::radius), tess));
     }},
    {NodeKind::IndexedFaceSet,
     [](const Node &n, Sink &w, const Options &o, std::size_t *count) {
         FaceSetInput in = faceSetInput(n, o);
         in.countTriangles = count;
         return buildIndexedFaceSet(in, w);
     },
     nullptr,
     [](const Node &n, const Options &o) {
         const FaceSetInput in = faceSetInput(n, o);
         // The coordinates are divided by 3 to count points, while coordIndex is counted whole,
         // with the -1 marks that end its faces. 300 floats and 500 indices go in as 100 and 500.
         return faceSetBuildBytes(double(in.coords.size() / 3), double(in.coordIndex.size()));
     },
     reads(vrml::IndexedFaceSet::coord, vrml::IndexedFaceSet::color, vrml::IndexedFaceSet::normal,
           vrml::IndexedFaceSet::texCoord)},
    {NodeKind::IndexedLineSet,
     [](const Node &n, Sink &w, const Options &, std::size_t *) {
         // The counter is left alone here: the mesh is built in full, and countGeometry takes the
         // number of lines from it.
         return buildIndexedLineSet(lineSetInput(n), w);
     },
     nullptr, [](const Node &n, const Options &) { return lineSetBuildBytes(lineSetInput(n)); },
     reads(vrml::IndexedLineSet::coord, vrml::IndexedLineSet::color)},
    {NodeKind::PointSet,
     [](const Node &n, Sink &w, const Options &, std::size_t *) { return buildPointSet(pointSetInput(n), w); },
     nullptr, [](const Node &n, const Options &) { return pointSetBuildBytes(pointSetInput(n)); },
     reads(vrml::PointSet::coord, vrml::PointSet::color)},
    {NodeKind::ElevationGrid,
     [](const Node &n, Sink &w, const Options &o, std::size_t *count) {
         ElevationGridInput in = elevationGridInput(n, o);
         in.countTriangles = count;
         return buildElevationGrid(in, w);
     },
     nullptr, [](const Node &n, const Options &o) { return elevationGridBuildBytes(elevationGridInput(n, o)); },
     reads(vrml::ElevationGrid::color, vrml::ElevationGrid::normal, vrml::ElevationGrid::texCoord)},
    {NodeKind::Extrusion,
     [](const Node &n, Sink &w, const Options &o, std::size_t *count) {
         ExtrusionInput in = extrusionInput(n, o);
         in.countTriangles = count;
         return buildExtrusion(in, w);
     },
     nullptr, [](const Node &n, const Options &o) { return extrusionBuildBytes(extrusionInput(n, o)); }},
    triangleSetKind<vrml::IndexedTriangleSet, [](const Node &n) {
        return indexedTriangleSetFaces(n.mfInt32(vrml::IndexedTriangleSet::index));
    }>(),
    triangleSetKind<vrml::TriangleSet,
                    [](const Node &n) { return triangleSetFaces(pointCount(n, vrml::TriangleSet::coord)); }>(),
    triangleSetKind<vrml::IndexedTriangleFanSet, [](const Node &n) {
        return indexedFanSetFaces(n.mfInt32(vrml::IndexedTriangleFanSet::index));
    }>(),
    triangleSetKind<vrml::TriangleFanSet, [](const Node &n) {
        return fanSetFaces(n.mfInt32(vrml::TriangleFanSet::fanCount), pointCount(n, vrml::TriangleFanSet::coord));
    }>(),
    triangleSetKind<vrml::IndexedTriangleStripSet, [](const Node &n) {
        return indexedStripSetFaces(n.mfInt32(vrml::IndexedTriangleStripSet::index));
    }>(),
    triangleSetKind<vrml::TriangleStripSet, [](const Node &n) {
        return stripSetFaces(n.mfInt32(vrml::TriangleStripSet::stripCount),
                             pointCount(n, vrml::TriangleStripSet::coord));
    }>(),
    {NodeKind::LineSet, [](const Node &n, Sink &w, const Options &, std::size_t *) { return x3dLineSet(n, w); },
     nullptr, nullptr, reads(vrml::LineSet::coord, vrml::LineSet::color)},
    {NodeKind::Arc2D,
     [](const Node &n, Sink &w, const Options &o, std::size_t *) {
         using A = vrml::Arc2D;
         return buildArc2D(n.sfFloat(A::radius), n.sfFloat(A::startAngle), n.sfFloat(A::endAngle), w, o.tessellation);
     },
     nullptr, circleBytes},
    {NodeKind::ArcClose2D,
     [](const Node &n, Sink &w, const Options &o, std::size_t *) {
         using A = vrml::ArcClose2D;
         // Only the exact string "CHORD" passes true; any other value, a misspelt one included, is
         // handled as the other closure.
         return buildArcClose2D(n.sfFloat(A::radius), n.sfFloat(A::startAngle), n.sfFloat(A::endAngle),
                                n.sfString(A::closureType) == "CHORD", n.sfBool(A::solid), w, o.tessellation);
     },
     nullptr, circleBytes},
    {NodeKind::Circle2D,
     [](const Node &n, Sink &w, const Options &o, std::size_t *) {
         return buildCircle2D(n.sfFloat(vrml::Circle2D::radius), w, o.tessellation);
     },
     nullptr, circleBytes},
    {NodeKind::Disk2D,
     [](const Node &n, Sink &w, const Options &o, std::size_t *) {
         using D = vrml::Disk2D;
         return buildDisk2D(n.sfFloat(D::innerRadius), n.sfFloat(D::outerRadius), n.sfBool(D::solid), w,
                            o.tessellation);
     },
     nullptr, circleBytes},
    {NodeKind::Polyline2D,
     [](const Node &n, Sink &, const Options &, std::size_t *) {
         return buildPolyline2D(floats(n.mfVec2f(vrml::Polyline2D::lineSegments)));
     },
     nullptr,
     [](const Node &n, const Options &) {
         // Counts points, while the build above gets floats: five Vec2f are 5 here and 10 there.
         return geometry2DBuildBytes(n.mfVec2f(vrml::Polyline2D::lineSegments).size());
     }},
    {NodeKind::Polypoint2D,
     [](const Node &n, Sink &, const Options &, std::size_t *) {
         return buildPolypoint2D(floats(n.mfVec2f(vrml::Polypoint2D::point)));
     },
     nullptr,
     [](const Node &n, const Options &) { return geometry2DBuildBytes(n.mfVec2f(vrml::Polypoint2D::point).size()); }},
    {NodeKind::Rectangle2D,
     [](const Node &n, Sink &, const Options &, std::size_t *) {
         const vrml::Vec2f &size = n.sfVec2f(vrml::Rectangle2D::size);
         // This row has no estimate and reads no child nodes, so nothing is charged before the
         // build and the stamp rests on the node itself.
         return buildRectangle2D(size.x, size.y, n.sfBool(vrml::Rectangle2D::solid));
     }},
    {NodeKind::TriangleSet2D,
     [](const Node &n, Sink &w, const Options &, std::size_t *) {
         return buildTriangleSet2D(floats(n.mfVec2f(vrml::TriangleSet2D::vertices)),
                                   n.sfBool(vrml::TriangleSet2D::solid), w);
     },
     nullptr,
     [](const Node &n, const Options &) {
         return geometry2DBuildBytes(n.mfVec2f(vrml::TriangleSet2D::vertices).size());
     }},
};

// Built at compile time, so a lookup is one array access. Kinds without a row stay nullptr, which
// is how the rest of the code knows that a node is not mesh geometry. A row whose kind lies beyond
// the standard nodes fails to compile.
constexpr auto kGeometryByKind = [] {
    std::array<const GeometryKind *, vrml::kStandardNodeCount> byKind{};
    for (const GeometryKind &k : kGeometryKinds) byKind[std::size_t(k.kind)] = &k;
    return byKind;
}();

const GeometryKind *geometryKind(NodeKind kind)
{
    const auto i = std::size_t(kind);
    // A kind past the standard range has no slot, so it is checked before indexing and treated
    // like a kind without a row.
    return i < kGeometryByKind.size() ? kGeometryByKind[i] : nullptr;
}

// Most memory building the node takes; 0 for nodes that build nothing.
std::size_t buildBytes(const Node &n, const BuildOptions &options)
{
    const GeometryKind *k = geometryKind(n.kind());
    if (!k) return 0;
    // An exact size comes first, then the row's own estimate, then 0. Eight floats per vertex make
    // 32 bytes and three 4-byte indices make 12, so 24 vertices and 12 triangles give 2 * (768 +
    // 144) = 1824 bytes.
    if (k->size)
        if (const auto size = k->size(n, options.tessellation))
            // Position, normal and texture coordinate per vertex, three indices per
            // triangle; the arrays grow by doubling.
            return 2 * (32 * size->vertices + 12 * size->triangles);
    return k->bytes ? k->bytes(n, options) : 0;
}

} // namespace

bool isMeshGeometry(NodeKind kind) { return geometryKind(kind) != nullptr; }

std::optional<PrimitiveSize> primitiveSize(const Node &geometryNode, const Tessellation &tess)
{
    const Node *n = geometryNode.concrete();
    const GeometryKind *k = n ? geometryKind(n->kind()) : nullptr;
    // A node that stands for nothing, a kind without a row and a row without a size function all
    // end as nullopt, which sends countGeometry on to its general path.
    return k && k->size ? k->size(*n, tess) : std::nullopt;
}

namespace {

// The concrete geometry node to build, or nullptr (with a warning when it is no geometry).
const Node *meshNode(const Node &geometryNode, vrml::DiagnosticSink &warnings)
{
    const Node *n = geometryNode.concrete();
    // Returns without a warning, since an empty node or a Text is not a mistake in the scene.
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
    // Without a shared budget the limit holds for this call alone, and its charges vanish with the
    // local object on return.
    vrml::LoadBudget &budget = options.budget ? *options.budget : ownBudget;
    // Charged while building: parallel builds of one load see each other's peaks.
    const std::size_t peak = buildBytes(n, options);
    // A refused charge must not be released, so this path returns at once; the release below
    // belongs only to a charge that was accepted.
    if (!budget.charge(peak)) {
        warnings.warning(overBudgetWarning(nodeLabel(n), peak, budget));
        return {};
    }
    // The lookup cannot be null here, because meshNode has already turned down kinds without a
    // row. The null counter asks for the full mesh.
    Mesh mesh = geometryKind(n.kind())->build(n, warnings, options, nullptr);
    // The estimate is given back before the real size is charged, so the two are not counted
    // together. Another build on the same budget may take the room in between, and a kind with no
    // estimate was not checked at all, so the second charge can fail even after the first one
    // passed.
    budget.release(peak);
    std::vector<Mesh> out;
    if (mesh.primitiveCount() == 0) return out;
    // Has to come before mesh.bytes() is taken, so that the charge matches the mesh that is handed
    // out.
    if (!options.texCoords) mesh.texCoords = mesh.moreTexCoords = {}; // the primitives make theirs anyway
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
    // Box, Cone, Cylinder and Sphere are answered from arithmetic alone: nothing is built, charged
    // or warned about.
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
    // With the counter given, the face-set kinds only add up their triangles. The other kinds
    // ignore it and return a whole mesh, which lasts until the end of this function and is not
    // charged.
    const Mesh mesh = geometryKind(n.kind())->build(n, warnings, options, &triangles);
    budget.release(peak);
    switch (mesh.primitive) {
    // An empty index list means the builder only counted, so the counter holds the answer.
    // Rectangle2D, for one, ignores the counter and leaves it at 0, so once its mesh has indices
    // the number must come from them.
    case Primitive::Triangles: out.triangles = mesh.indices.empty() ? triangles : mesh.primitiveCount(); break;
    case Primitive::Lines: out.lines = mesh.primitiveCount(); break;
    case Primitive::Points: out.points = mesh.primitiveCount(); break;
    }
    // A node that draws nothing keeps the default bounds, so it does not pass on an extent that
    // nothing fills.
    if (out.triangles + out.lines + out.points > 0) out.bounds = mesh.bounds;
    return out;
}

GeometryStamp geometryStamp(const Node &geometryNode)
{
    // The six parts are enough for the node, the node it stands for and four children. A PROTO
    // instance for an IndexedFaceSet with coord and color nodes fills four; the rest stay null
    // with version 0 and compare equal.
    GeometryStamp stamp;
    std::size_t k = 0;
    auto add = [&](const Node *n) {
        // Missing children are skipped and take no slot. Because each part holds the node's
        // address as well as its version, swapping one child for another changes the stamp even if
        // both have the same version.
        if (n && k < stamp.parts.size()) stamp.parts[k++] = {n, n->version()};
    };
    add(&geometryNode);
    const Node *n = geometryNode.concrete();
    // A plain node is its own concrete node and would otherwise be listed twice.
    if (n != &geometryNode) add(n);
    if (!n) return stamp;
    // This k is the table row and hides the counter of the same name; add() still advances the
    // outer one it captured.
    if (const GeometryKind *k = geometryKind(n->kind()))
        for (std::size_t i = 0; i < k->reads.count; ++i) add(n->sfNodeConcrete(k->reads.fields[i]));
    return stamp;
}

GeometryCache::~GeometryCache()
{
    // The budget may live on after the cache, so what the entries still hold is given back here.
    for (const auto &e : entries_) release(e.second);
}

// The counterpart of the charge that buildGeometry makes for a mesh it returns; the meshes are
// const once stored, so bytes() gives the same figure. The charge follows the entry: a caller's
// shared_ptr may keep the meshes alive for longer.
void GeometryCache::release(const Entry &e)
{
    // Without a shared budget each build used one of its own that is already gone, so there is
    // nothing to give back.
    if (!options_.budget || !e.built) return;
    for (const Mesh &m : e.built->meshes) options_.budget->release(m.bytes());
}

std::shared_ptr<const GeometryCache::Built> GeometryCache::get(const NodePtr &node, vrml::DiagnosticSink &warnings)
{
    if (!node) return nullptr;
    // Taken before the build and stored with its result, so a node that changes later no longer
    // matches and is built again on the next call.
    const GeometryStamp stamp = geometryStamp(*node);
    auto it = entries_.find(node.get());
    // The address alone could belong to a new node after the old one died.
    if (it != entries_.end() && it->second.node.lock() == node && it->second.stamp == stamp) {
        // A hit reports the same warnings as the build did, so callers cannot tell the two apart
        // by them.
        for (const vrml::Diagnostic &d : it->second.built->warnings.items) warnings.report(d);
        return it->second.built;
    }
    // The old charge goes back before the rebuild, which can then use that room. With a limit of
    // 100 MB and 60 MB held by the old mesh, a build that needs 70 MB would otherwise be refused.
    // The entry itself stays until it is overwritten below.
    if (it != entries_.end()) release(it->second);
    auto built = std::make_shared<Built>();
    // The warnings go into the Built object first, as they have to be kept for later hits, and are
    // then passed on to this caller.
    built->meshes = buildGeometry(*node, built->warnings, options_);
    ++builds_;
    for (const vrml::Diagnostic &d : built->warnings.items) warnings.report(d);
    // Stored even if there are no meshes, so a node that was refused or draws nothing is not tried
    // again until its stamp changes. The entry holds the node weakly and does not keep it alive.
    entries_[node.get()] = Entry{node, stamp, built};
    return built;
}

void GeometryCache::prune()
{
    // The charge is released just before the entry is erased, while its meshes can still be
    // measured. Until this runs, the meshes of dead nodes go on taking up the budget.
    std::erase_if(entries_, [this](const auto &e) {
        if (!e.second.node.expired()) return false;
        release(e.second);
        return true;
    });
}

} // namespace vistaro::geometry
