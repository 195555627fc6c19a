#include "render/GeometryNodes.h"

#include "geometry/FaceSet.h"
#include "geometry/Grid.h"
#include "geometry/LineSet.h"
#include "render/TextMesh.h"

#include <span>

namespace vistaro::render {

using namespace vrml;

namespace {

static_assert(sizeof(Vec3f) == 3 * sizeof(float) && sizeof(Vec2f) == 2 * sizeof(float) &&
              sizeof(ColorRGB) == 3 * sizeof(float) && sizeof(Rotation) == 4 * sizeof(float));

template <class T> std::span<const float> floats(const std::vector<T> &v)
{
    return {reinterpret_cast<const float *>(v.data()), v.size() * sizeof(T) / sizeof(float)};
}

// MF field of the node in an SFNode field (Coordinate.point, Color.color, ...); empty when NULL.
template <FieldType T> std::span<const float> inner(const Node &node, FieldIndex field, FieldIndex innerField)
{
    const Node *n = node.sfNodeConcrete(field);
    if (!n || n->fieldCount() <= innerField || typeOf(n->get(innerField)) != T) return {};
    return floats(n->as<T>(innerField));
}

std::span<const float> points(const Node &n, FieldIndex f) { return inner<FieldType::MFVec3f>(n, f, Coordinate::point); }
std::span<const float> colors(const Node &n, FieldIndex f) { return inner<FieldType::MFColor>(n, f, Color::color); }
std::span<const float> normals(const Node &n, FieldIndex f) { return inner<FieldType::MFVec3f>(n, f, Normal::vector); }
std::span<const float> texPoints(const Node &n, FieldIndex f)
{
    return inner<FieldType::MFVec2f>(n, f, TextureCoordinate::point);
}

std::vector<std::string> strings(const Node &n, FieldIndex f) { return n.mfString(f); }

} // namespace

std::shared_ptr<geometry::Mesh> buildGeometryNode(const Node &node, const geometry::Tessellation &tess,
                                                  std::vector<std::string> &warnings)
{
    using namespace geometry;
    auto mesh = std::make_shared<Mesh>();
    switch (node.kind()) {
    case NodeKind::Box: {
        const Vec3f &s = node.sfVec3f(Box::size);
        *mesh = buildBox({s.x, s.y, s.z});
        break;
    }
    case NodeKind::Cone:
        *mesh = buildCone(node.sfFloat(Cone::bottomRadius), node.sfFloat(Cone::height), node.sfBool(Cone::side),
                          node.sfBool(Cone::bottom), tess);
        break;
    case NodeKind::Cylinder:
        *mesh = buildCylinder(node.sfFloat(Cylinder::radius), node.sfFloat(Cylinder::height),
                              node.sfBool(Cylinder::side), node.sfBool(Cylinder::top), node.sfBool(Cylinder::bottom),
                              tess);
        break;
    case NodeKind::Sphere: *mesh = buildSphere(node.sfFloat(Sphere::radius), tess); break;
    case NodeKind::IndexedFaceSet: {
        FaceSetInput in;
        in.coords = points(node, IndexedFaceSet::coord);
        in.coordIndex = node.mfInt32(IndexedFaceSet::coordIndex);
        in.colors = colors(node, IndexedFaceSet::color);
        in.colorIndex = node.mfInt32(IndexedFaceSet::colorIndex);
        in.colorPerVertex = node.sfBool(IndexedFaceSet::colorPerVertex);
        in.normals = normals(node, IndexedFaceSet::normal);
        in.normalIndex = node.mfInt32(IndexedFaceSet::normalIndex);
        in.normalPerVertex = node.sfBool(IndexedFaceSet::normalPerVertex);
        in.texCoords = texPoints(node, IndexedFaceSet::texCoord);
        in.texCoordIndex = node.mfInt32(IndexedFaceSet::texCoordIndex);
        in.ccw = node.sfBool(IndexedFaceSet::ccw);
        in.solid = node.sfBool(IndexedFaceSet::solid);
        in.convex = node.sfBool(IndexedFaceSet::convex);
        in.creaseAngle = node.sfFloat(IndexedFaceSet::creaseAngle);
        *mesh = buildIndexedFaceSet(in, warnings);
        break;
    }
    case NodeKind::IndexedLineSet: {
        LineSetInput in;
        in.coords = points(node, IndexedLineSet::coord);
        in.coordIndex = node.mfInt32(IndexedLineSet::coordIndex);
        in.colors = colors(node, IndexedLineSet::color);
        in.colorIndex = node.mfInt32(IndexedLineSet::colorIndex);
        in.colorPerVertex = node.sfBool(IndexedLineSet::colorPerVertex);
        *mesh = buildIndexedLineSet(in, warnings);
        break;
    }
    case NodeKind::PointSet: {
        PointSetInput in;
        in.coords = points(node, PointSet::coord);
        in.colors = colors(node, PointSet::color);
        *mesh = buildPointSet(in, warnings);
        break;
    }
    case NodeKind::ElevationGrid: {
        ElevationGridInput in;
        in.xDimension = node.sfInt32(ElevationGrid::xDimension);
        in.zDimension = node.sfInt32(ElevationGrid::zDimension);
        in.xSpacing = node.sfFloat(ElevationGrid::xSpacing);
        in.zSpacing = node.sfFloat(ElevationGrid::zSpacing);
        in.height = node.mfFloat(ElevationGrid::height);
        in.colors = colors(node, ElevationGrid::color);
        in.colorPerVertex = node.sfBool(ElevationGrid::colorPerVertex);
        in.normals = normals(node, ElevationGrid::normal);
        in.normalPerVertex = node.sfBool(ElevationGrid::normalPerVertex);
        in.texCoords = texPoints(node, ElevationGrid::texCoord);
        in.ccw = node.sfBool(ElevationGrid::ccw);
        in.solid = node.sfBool(ElevationGrid::solid);
        in.creaseAngle = node.sfFloat(ElevationGrid::creaseAngle);
        *mesh = buildElevationGrid(in, warnings);
        break;
    }
    case NodeKind::Extrusion: {
        ExtrusionInput in;
        in.crossSection = floats(node.mfVec2f(Extrusion::crossSection));
        in.spine = floats(node.mfVec3f(Extrusion::spine));
        in.scale = floats(node.mfVec2f(Extrusion::scale));
        in.orientation = floats(node.mfRotation(Extrusion::orientation));
        in.beginCap = node.sfBool(Extrusion::beginCap);
        in.endCap = node.sfBool(Extrusion::endCap);
        in.ccw = node.sfBool(Extrusion::ccw);
        in.solid = node.sfBool(Extrusion::solid);
        in.convex = node.sfBool(Extrusion::convex);
        in.creaseAngle = node.sfFloat(Extrusion::creaseAngle);
        *mesh = buildExtrusion(in, warnings);
        break;
    }
    case NodeKind::Text: {
        TextInput in;
        in.strings = strings(node, Text::string);
        in.length = node.mfFloat(Text::length);
        in.maxExtent = node.sfFloat(Text::maxExtent);
        if (const Node *fs = node.sfNodeConcrete(Text::fontStyle); fs && fs->is(NodeKind::FontStyle)) {
            FontStyleParams &p = in.fontStyle;
            p.family = fs->mfString(FontStyle::family);
            p.horizontal = fs->sfBool(FontStyle::horizontal);
            p.justify = fs->mfString(FontStyle::justify);
            p.leftToRight = fs->sfBool(FontStyle::leftToRight);
            p.size = fs->sfFloat(FontStyle::size);
            p.spacing = fs->sfFloat(FontStyle::spacing);
            p.style = fs->sfString(FontStyle::style);
            p.topToBottom = fs->sfBool(FontStyle::topToBottom);
        }
        *mesh = buildTextMesh(in);
        break;
    }
    default: return nullptr;
    }
    return mesh;
}

std::uint64_t geometryVersion(const Node &node)
{
    std::uint64_t v = node.version();
    for (std::size_t i = 0; i < node.fieldCount(); ++i)
        if (typeOf(node.get(FieldIndex(i))) == FieldType::SFNode)
            if (const Node *n = node.sfNodeConcrete(FieldIndex(i))) v += n->version();
    return v;
}

} // namespace vistaro::render
