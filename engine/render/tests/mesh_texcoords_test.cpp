// Texture coordinates are made only for shapes whose appearance has a texture, whatever
// the geometry node, and a geometry USE'd by both kinds of shape gets both.
#include "render/ScenePreparer.h"

#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;

namespace {

std::shared_ptr<PreparedScene> prepare(const std::string &body)
{
    auto s = vrml::readString("#VRML V2.0 utf8\n" + body, "test.wrl");
    EXPECT_TRUE(s->ok);
    PrepareOptions o;
    o.buildBatches = false;
    return prepareScene(*s, o);
}

const char *kTexture = "appearance Appearance { texture PixelTexture { image 1 1 3 0xFF0000 } } ";

TEST(MeshTexCoords, OnlyForTexturedShapes)
{
    const char *geometries[] = {
        "IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } coordIndex [0 1 2 3 -1] }",
        "IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] } coordIndex [0 1 2 -1]"
        " texCoord TextureCoordinate { point [0 0, 1 0, 1 1] } }",
        "ElevationGrid { xDimension 3 zDimension 3 height [0 1 0, 1 2 1, 0 1 0] creaseAngle 1 }",
        "Extrusion { }",
        "Box { }",
        "Sphere { }",
    };
    for (const char *g : geometries) {
        SCOPED_TRACE(g);
        for (bool textured : {false, true}) {
            auto p = prepare(std::string("Shape { ") + (textured ? kTexture : "") + "geometry " + g + " }");
            ASSERT_TRUE(p);
            ASSERT_EQ(p->items.size(), 1u);
            const geometry::Mesh &m = *p->items[0].mesh;
            EXPECT_EQ(m.texCoords.size(), textured ? 2 * m.vertexCount() : 0u) << "textured " << textured;
        }
    }
}

TEST(MeshTexCoords, SharedGeometryGetsBoth)
{
    auto p = prepare(std::string("Shape { geometry DEF G IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] }"
                                 " coordIndex [0 1 2 -1] } }"
                                 "Shape { ") +
                     kTexture + "geometry USE G }");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->items.size(), 2u);
    EXPECT_TRUE(p->items[0].mesh->texCoords.empty());
    EXPECT_EQ(p->items[1].mesh->texCoords.size(), 6u);
}

} // namespace
