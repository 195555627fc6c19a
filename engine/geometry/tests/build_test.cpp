// Geometry nodes of the scene model to meshes, and the cache of built meshes.
#include "MeshChecks.h"
#include "geometry/Build.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

std::shared_ptr<vrml::Scene> read(const std::string &body)
{
    auto scene = vrml::readString("#VRML V2.0 utf8\n" + body, "test.wrl");
    EXPECT_TRUE(scene->ok);
    return scene;
}

// The geometry node of the DEF'd Shape.
vrml::NodePtr geometryOf(const vrml::Scene &scene, const std::string &shape)
{
    const auto it = scene.defs.find(shape);
    if (it == scene.defs.end()) return nullptr;
    return it->second->sfNode(vrml::Shape::geometry);
}

} // namespace

TEST(BuildGeometry, EveryGeometryNodeFromItsFields)
{
    const auto scene = read(R"(
        DEF IFS Shape { geometry IndexedFaceSet {
            coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] }
            color Color { color [1 0 0, 0 1 0] }
            colorPerVertex FALSE
            coordIndex [0 1 2 3 -1, 0 2 3]
            texCoord TextureCoordinate { point [0 0, 1 0, 1 1, 0 1] }
            ccw FALSE solid FALSE } }
        DEF ILS Shape { geometry IndexedLineSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] } coordIndex [0 1 2] } }
        DEF PS Shape { geometry PointSet { coord Coordinate { point [0 0 0, 1 0 0] } } }
        DEF BOX Shape { geometry Box { size 1 2 3 } }
        DEF CONE Shape { geometry Cone { bottom FALSE } }
        DEF CYL Shape { geometry Cylinder { top FALSE } }
        DEF SPH Shape { geometry Sphere { radius 2 } }
        DEF EG Shape { geometry ElevationGrid { xDimension 3 zDimension 2 height [0 0 0 1 1 1] } }
        DEF EX Shape { geometry Extrusion { } }
        DEF TXT Shape { geometry Text { string "hello" } }
    )");
    struct Case { const char *shape; Primitive primitive; std::size_t count; };
    const std::vector<Case> cases = {
        {"IFS", Primitive::Triangles, 3}, {"ILS", Primitive::Lines, 2}, {"PS", Primitive::Points, 2},
        {"BOX", Primitive::Triangles, 12}, {"CONE", Primitive::Triangles, 32}, {"CYL", Primitive::Triangles, 96},
        {"SPH", Primitive::Triangles, 32 * 2 + 32 * 14 * 2}, {"EG", Primitive::Triangles, 4}, {"EX", Primitive::Triangles, 12},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList w;
        const auto node = geometryOf(*scene, c.shape);
        ASSERT_TRUE(node) << c.shape;
        EXPECT_TRUE(isMeshGeometry(node->kind())) << c.shape;
        const auto meshes = buildGeometry(*node, w);
        ASSERT_EQ(meshes.size(), 1u) << c.shape;
        EXPECT_EQ(meshes[0].primitive, c.primitive) << c.shape;
        EXPECT_EQ(meshes[0].primitiveCount(), c.count) << c.shape;
        EXPECT_TRUE(consistent(meshes[0])) << c.shape;
        EXPECT_TRUE(w.empty()) << c.shape << ": " << w.items.front().message;
    }
    vistaro::vrml::DiagnosticList w;
    const Mesh ifs = buildGeometry(*geometryOf(*scene, "IFS"), w).at(0);
    EXPECT_FALSE(ifs.ccw);
    EXPECT_FALSE(ifs.solid);
    EXPECT_EQ(vec(ifs.colors, ifs.indices[6]), (V{0, 1, 0})) << "second face, second colour";
    EXPECT_EQ(ifs.texCoords[2 * ifs.indices[2]], 1);
    EXPECT_EQ(buildGeometry(*geometryOf(*scene, "SPH"), w).at(0).bounds.max[1], 2);
    EXPECT_TRUE(buildGeometry(*geometryOf(*scene, "TXT"), w).empty()) << "Text is the renderer's";
    EXPECT_TRUE(w.empty());
}

TEST(BuildGeometry, MissingPartsAndWrongNodes)
{
    const auto scene = read(R"(
        DEF A Shape { geometry IndexedFaceSet { coordIndex [0 1 2] } }
        DEF B Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 5] } }
        DEF T Transform { }
    )");
    vistaro::vrml::DiagnosticList w;
    EXPECT_TRUE(buildGeometry(*geometryOf(*scene, "A"), w).empty()) << "no Coordinate";
    EXPECT_TRUE(w.empty());
    EXPECT_TRUE(buildGeometry(*geometryOf(*scene, "B"), w).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w.items[0].message.find("face 0"), std::string::npos) << w.items[0].message;
    w.items.clear();
    EXPECT_TRUE(buildGeometry(*scene->defs.at("T"), w).empty());
    EXPECT_EQ(w.size(), 1u);
}

TEST(BuildGeometry, ProtoInstanceBuildsAsItsFirstBodyNode)
{
    const auto scene = read(R"(
        PROTO Slab [ field SFVec3f size 1 1 1 ] { Box { size IS size } }
        DEF S Shape { geometry Slab { size 4 1 1 } }
    )");
    vistaro::vrml::DiagnosticList w;
    const auto meshes = buildGeometry(*geometryOf(*scene, "S"), w);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0].bounds.max[0], 2);
}

TEST(GeometryCache, SharedGeometryBuildsOnceAndChangesRebuild)
{
    const auto scene = read(R"(
        DEF A Shape { geometry DEF G IndexedFaceSet {
            coord DEF C Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2] } }
        DEF B Shape { geometry USE G }
    )");
    GeometryCache cache;
    vistaro::vrml::DiagnosticList w;
    const auto a = cache.get(geometryOf(*scene, "A"), w);
    const auto b = cache.get(geometryOf(*scene, "B"), w);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.builds(), 1u);
    ASSERT_EQ(a->meshes.size(), 1u);

    // A change to the Coordinate (as an interpolator makes) rebuilds.
    vrml::Node &coord = *scene->defs.at("C");
    coord.edit<vrml::FieldType::MFVec3f>(vrml::Coordinate::point)[1] = {5, 0, 0};
    const auto c = cache.get(geometryOf(*scene, "A"), w);
    EXPECT_NE(c, a);
    EXPECT_EQ(cache.builds(), 2u);
    EXPECT_EQ(c->meshes[0].bounds.max[0], 5);
    EXPECT_EQ(a->meshes[0].bounds.max[0], 1) << "earlier results stay valid for their holders";

    // A change to the face set itself too.
    scene->defs.at("G")->edit<vrml::FieldType::MFInt32>(vrml::IndexedFaceSet::coordIndex) = {0, 1, 2, -1, 2, 1, 0};
    EXPECT_EQ(cache.get(geometryOf(*scene, "B"), w)->meshes[0].primitiveCount(), 2u);
    EXPECT_EQ(cache.builds(), 3u);
    EXPECT_EQ(cache.get(geometryOf(*scene, "A"), w), cache.get(geometryOf(*scene, "B"), w));
    EXPECT_EQ(cache.builds(), 3u);
}

TEST(GeometryCache, NodesThatDiedAreNotConfusedWithNewOnes)
{
    GeometryCache cache;
    vistaro::vrml::DiagnosticList w;
    {
        auto box = vrml::makeNode<vrml::Box>();
        cache.get(box, w);
    }
    EXPECT_EQ(cache.size(), 1u);
    auto sphere = vrml::makeNode<vrml::Sphere>();
    const auto s = cache.get(sphere, w);
    ASSERT_EQ(s->meshes.size(), 1u);
    EXPECT_GT(s->meshes[0].primitiveCount(), 12u) << "a sphere, even if it reuses the box's address";
    cache.prune();
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(nullptr, w), nullptr);
}

// The scene's geometry role and this library's builders name the same nodes, Text aside:
// a node given the role without a builder would draw nothing and warn nothing.
TEST(BuildGeometry, EveryGeometryNodeButTextHasABuilder)
{
    for (int i = 0; i < vrml::kStandardNodeCount; ++i) {
        const auto kind = static_cast<vrml::NodeKind>(i);
        const bool built = vrml::isGeometryNode(kind) && kind != vrml::NodeKind::Text;
        EXPECT_EQ(isMeshGeometry(kind), built) << vrml::kindName(kind);
    }
    EXPECT_FALSE(isMeshGeometry(vrml::NodeKind::ProtoInstance));
    EXPECT_FALSE(vrml::isGeometryNode(vrml::NodeKind::ProtoInstance));
}
