// VRML 1.0 worlds: the traversal state lands in ordinary VRML97 nodes.
#include "MapFetcher.h"
#include "TestWorld.h"

#include <cmath>
#include <functional>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

std::shared_ptr<Scene> v1(const std::string &body, const ReadOptions &options = {})
{
    return readString("#VRML V1.0 ascii\n" + body, "test.wrl", options);
}

Vec3f rotate(const Rotation &r, Vec3f p)
{
    const float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    if (len == 0) return p;
    const float x = r.x / len, y = r.y / len, z = r.z / len, c = std::cos(r.angle), s = std::sin(r.angle);
    const float d = (x * p.x + y * p.y + z * p.z) * (1 - c);
    return {p.x * c + (y * p.z - z * p.y) * s + x * d, p.y * c + (z * p.x - x * p.z) * s + y * d,
            p.z * c + (x * p.y - y * p.x) * s + z * d};
}

// A point through one VRML97 Transform (ISO/IEC 14772-1 §6.52).
Vec3f apply(const Node &t, Vec3f p)
{
    const Vec3f c = t.sfVec3f(Transform::center), s = t.sfVec3f(Transform::scale), tr = t.sfVec3f(Transform::translation);
    Rotation so = t.sfRotation(Transform::scaleOrientation);
    p = {p.x - c.x, p.y - c.y, p.z - c.z};
    so.angle = -so.angle;
    p = rotate(so, p);
    p = {p.x * s.x, p.y * s.y, p.z * s.z};
    so.angle = -so.angle;
    p = rotate(t.sfRotation(Transform::rotation), rotate(so, p));
    return {p.x + c.x + tr.x, p.y + c.y + tr.y, p.z + c.z + tr.z};
}

struct Placed {
    const Node *node;
    std::vector<const Node *> transforms; // outermost first
    std::vector<const Node *> groups;     // every grouping node above, outermost first
    Vec3f world(Vec3f p) const
    {
        for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) p = apply(**it, p);
        return p;
    }
};

// Shapes, lights and viewpoints in scene order, with the nodes above them.
std::vector<Placed> placed(const Scene &scene)
{
    std::vector<Placed> out;
    std::function<void(const Node &, Placed)> walk = [&](const Node &n, Placed above) {
        if (n.is<Shape>() || n.is<DirectionalLight>() || n.is<PointLight>() || n.is<SpotLight>() || n.is<Viewpoint>() ||
            n.is<WorldInfo>() || n.is<Inline>()) {
            above.node = &n;
            out.push_back(above);
        }
        above.groups.push_back(&n);
        if (n.is<Transform>()) above.transforms.push_back(&n);
        for (NodeKind k : {NodeKind::Group, NodeKind::Transform, NodeKind::Anchor})
            if (n.kind() == k)
                for (const NodePtr &c : n.mfNode(k == NodeKind::Group ? FieldIndex{Group::children}
                                                 : k == NodeKind::Anchor ? FieldIndex{Anchor::children}
                                                                         : FieldIndex{Transform::children}))
                    walk(*c, above);
        if (n.is<LOD>())
            for (const NodePtr &c : n.mfNode(LOD::level)) walk(*c, above);
    };
    for (const NodePtr &r : scene.roots) walk(*r, {});
    return out;
}

std::vector<Placed> shapes(const Scene &scene)
{
    std::vector<Placed> all = placed(scene), out;
    for (const Placed &p : all)
        if (p.node->is<Shape>()) out.push_back(p);
    return out;
}
const Node &geometry(const Placed &p) { return *p.node->sfNode(Shape::geometry); }
const Node &material(const Placed &p)
{
    return *p.node->sfNode(Shape::appearance)->sfNode(Appearance::material);
}

::testing::AssertionResult near(Vec3f a, Vec3f b)
{
    if (std::abs(a.x - b.x) < 1e-4f && std::abs(a.y - b.y) < 1e-4f && std::abs(a.z - b.z) < 1e-4f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << " " << a.y << " " << a.z << ") != (" << b.x << " " << b.y
                                         << " " << b.z << ")";
}

TEST(Vrml1, TransformsAccumulateAndSeparatorsEndThem)
{
    auto scene = v1("Separator {\n"
                    "  Translation { translation 1 0 0 }\n"
                    "  Rotation { rotation 0 0 1 1.5707963 }\n"
                    "  Scale { scaleFactor 2 3 1 }\n"
                    "  Cube {}\n"
                    "  Separator { Transform { translation 0 0 5 center 1 0 0 rotation 0 1 0 3.1415927 } Sphere {} }\n"
                    "  Group { Translation { translation 0 0 1 } }\n"
                    "  Cone {}\n"
                    "  TransformSeparator { Translation { translation 9 9 9 } Material { diffuseColor 1 0 0 } }\n"
                    "  Cylinder {}\n"
                    "  MatrixTransform { matrix 1 0 0 0  0.5 1 0 0  0 0 1 0  0 0 -1 1 }\n"
                    "  Sphere {}\n"
                    "}\n");
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const auto s = shapes(*scene);
    ASSERT_EQ(s.size(), 5u);
    // Cube: T R S applied to (1, 1, 0) → scale (2, 3, 0) → rotate (-3, 2, 0) → move (-2, 2, 0).
    EXPECT_TRUE(geometry(s[0]).is<Box>());
    EXPECT_TRUE(near(s[0].world({1, 1, 0}), {-2, 2, 0}));
    // Sphere in the inner Separator: its own transform on top of the outer ones.
    EXPECT_TRUE(near(s[1].world({0, 0, 0}), s[0].world({2, 0, 5})));
    // A Group does not end the state: the Cone is one further along z.
    EXPECT_TRUE(near(s[2].world({0, 0, 0}), {1, 0, 1}));
    // A TransformSeparator ends its transform but not its material.
    EXPECT_TRUE(near(s[3].world({0, 0, 0}), {1, 0, 1}));
    EXPECT_EQ(material(s[3]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
    EXPECT_EQ(material(s[2]).sfColor(Material::diffuseColor), (ColorRGB{0.8f, 0.8f, 0.8f}));
    // A sheared matrix (row vectors: y gains 0.5 x... written as the second row) kept exactly.
    for (Vec3f p : {Vec3f{1, 0, 0}, Vec3f{0, 1, 0}, Vec3f{0, 0, 1}, Vec3f{1, 2, 3}}) {
        const Vec3f inner{p.x + 0.5f * p.y, p.y, p.z - 1};
        EXPECT_TRUE(near(s[4].world(p), s[3].world(inner)));
    }
}

// One case: a 1.0 body and what its first shape's geometry must hold.
struct BindingCase {
    const char *name;
    std::string body;
    std::function<void(const Scene &, const std::vector<Placed> &)> check;
};

const std::string kSquare = "Coordinate3 { point [0 0 0, 1 0 0, 1 1 0, 0 1 0, 0 2 0] }\n";
const std::string kThree = "Material { diffuseColor [1 0 0, 0 1 0, 0 0 1] }\n";

class Bindings : public ::testing::TestWithParam<BindingCase> {};

TEST_P(Bindings, Map)
{
    const BindingCase &c = GetParam();
    auto scene = v1("Separator {\n" + c.body + "}\n");
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    c.check(*scene, shapes(*scene));
}

using V = std::vector<std::int32_t>;

INSTANTIATE_TEST_SUITE_P(
    All, Bindings,
    ::testing::Values(
        BindingCase{"Overall", kSquare + kThree + "IndexedFaceSet { coordIndex [0 1 2 3 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        ASSERT_EQ(s.size(), 1u);
                        EXPECT_FALSE(geometry(s[0]).sfNode(IndexedFaceSet::color));
                        EXPECT_EQ(material(s[0]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
                    }},
        BindingCase{"PerFace",
                    kSquare + kThree + "MaterialBinding { value PER_FACE } IndexedFaceSet { coordIndex [0 1 2 -1 0 2 3 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::colorPerVertex));
                        EXPECT_TRUE(g.mfInt32(IndexedFaceSet::colorIndex).empty());
                        EXPECT_EQ(g.sfNode(IndexedFaceSet::color)->mfColor(Color::color).size(), 3u);
                    }},
        BindingCase{"PerPartIndexed",
                    kSquare + kThree +
                        "MaterialBinding { value PER_PART_INDEXED } "
                        "IndexedFaceSet { coordIndex [0 1 2 -1 0 2 3 -1] materialIndex [2 0] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::colorPerVertex));
                        EXPECT_EQ(g.mfInt32(IndexedFaceSet::colorIndex), (V{2, 0}));
                    }},
        BindingCase{"PerVertex",
                    kSquare + kThree + "MaterialBinding { value PER_VERTEX } IndexedFaceSet { coordIndex [3 2 1 -1 0 1 2] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_TRUE(g.sfBool(IndexedFaceSet::colorPerVertex));
                        EXPECT_EQ(g.mfInt32(IndexedFaceSet::colorIndex), (V{0, 1, 2, -1, 3, 4, 5}));
                    }},
        BindingCase{"PerVertexIndexed",
                    kSquare + kThree +
                        "MaterialBinding { value PER_VERTEX_INDEXED } "
                        "IndexedFaceSet { coordIndex [0 1 2 -1] materialIndex [2 1 0 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_TRUE(g.sfBool(IndexedFaceSet::colorPerVertex));
                        EXPECT_EQ(g.mfInt32(IndexedFaceSet::colorIndex), (V{2, 1, 0, -1}));
                    }},
        BindingCase{"LineSegments",
                    kSquare + kThree + "MaterialBinding { value PER_PART } IndexedLineSet { coordIndex [0 1 2 -1 3 4] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_EQ(g.mfInt32(IndexedLineSet::coordIndex), (V{0, 1, -1, 1, 2, -1, 3, 4, -1}));
                        EXPECT_FALSE(g.sfBool(IndexedLineSet::colorPerVertex));
                        // Unlit lines show the diffuse colour.
                        EXPECT_EQ(material(s[0]).sfColor(Material::emissiveColor), (ColorRGB{1, 0, 0}));
                    }},
        BindingCase{"CubeFaces", kThree + "MaterialBinding { value PER_FACE } Cube { width 4 }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        ASSERT_TRUE(g.is<IndexedFaceSet>());
                        EXPECT_EQ(g.mfInt32(IndexedFaceSet::colorIndex), (V{0, 1, 2, 2, 2, 2}));
                        EXPECT_EQ(g.sfNode(IndexedFaceSet::coord)->mfVec3f(Coordinate::point)[0], (Vec3f{-2, -1, 1}));
                    }},
        BindingCase{"CylinderParts", kThree + "MaterialBinding { value PER_PART } Cylinder { parts (SIDES | BOTTOM) }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        ASSERT_EQ(s.size(), 2u);
                        EXPECT_TRUE(geometry(s[0]).sfBool(Cylinder::side));
                        EXPECT_FALSE(geometry(s[0]).sfBool(Cylinder::bottom));
                        EXPECT_TRUE(geometry(s[1]).sfBool(Cylinder::bottom));
                        EXPECT_FALSE(geometry(s[1]).sfBool(Cylinder::top));
                        EXPECT_EQ(material(s[0]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
                        EXPECT_EQ(material(s[1]).sfColor(Material::diffuseColor), (ColorRGB{0, 0, 1}));
                    }},
        BindingCase{"ConeParts", "Cone { parts SIDES height 3 }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        ASSERT_EQ(s.size(), 1u);
                        EXPECT_TRUE(geometry(s[0]).sfBool(Cone::side));
                        EXPECT_FALSE(geometry(s[0]).sfBool(Cone::bottom));
                        EXPECT_EQ(geometry(s[0]).sfFloat(Cone::height), 3.0f);
                    }},
        BindingCase{"ShapeHintsDefault", kSquare + "IndexedFaceSet { coordIndex [0 1 2 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::solid)); // no culling unless known to be solid
                        EXPECT_TRUE(g.sfBool(IndexedFaceSet::ccw));
                        EXPECT_FLOAT_EQ(g.sfFloat(IndexedFaceSet::creaseAngle), 0.5f);
                    }},
        BindingCase{"ShapeHintsSolid",
                    kSquare +
                        "ShapeHints { vertexOrdering CLOCKWISE shapeType SOLID faceType UNKNOWN_FACE_TYPE "
                        "creaseAngle 0 } IndexedFaceSet { coordIndex [0 1 2 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_TRUE(g.sfBool(IndexedFaceSet::solid));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::ccw));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::convex));
                        EXPECT_EQ(g.sfFloat(IndexedFaceSet::creaseAngle), 0.0f);
                    }},
        BindingCase{"NormalsPerFace",
                    kSquare + "Normal { vector [0 0 1, 0 0 -1] } NormalBinding { value PER_FACE } "
                              "IndexedFaceSet { coordIndex [0 1 2 -1 0 2 3 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        ASSERT_TRUE(g.sfNode(IndexedFaceSet::normal));
                        EXPECT_FALSE(g.sfBool(IndexedFaceSet::normalPerVertex));
                    }},
        BindingCase{"TooFewNormalsAreGenerated",
                    kSquare + "Normal { vector [0 0 1] } IndexedFaceSet { coordIndex [0 1 2 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        EXPECT_FALSE(geometry(s.at(0)).sfNode(IndexedFaceSet::normal));
                    }},
        BindingCase{"Texture",
                    kSquare +
                        "Texture2 { filename \"brick.png\" wrapS CLAMP } Texture2Transform { scaleFactor 2 2 } "
                        "TextureCoordinate2 { point [0 0, 1 0, 1 1] } IndexedFaceSet { coordIndex [0 1 2 -1] "
                        "textureCoordIndex [2 1 0 -1] }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &a = *s.at(0).node->sfNode(Shape::appearance);
                        const Node &t = *a.sfNode(Appearance::texture);
                        ASSERT_TRUE(t.is<ImageTexture>());
                        EXPECT_EQ(t.mfString(ImageTexture::url), std::vector<std::string>{"brick.png"});
                        EXPECT_FALSE(t.sfBool(ImageTexture::repeatS));
                        EXPECT_EQ(a.sfNode(Appearance::textureTransform)->sfVec2f(TextureTransform::scale), (Vec2f{2, 2}));
                        EXPECT_EQ(geometry(s[0]).mfInt32(IndexedFaceSet::texCoordIndex), (V{2, 1, 0, -1}));
                    }},
        BindingCase{"Text",
                    "FontStyle { family SANS style (BOLD | ITALIC) } AsciiText { string [\"a\", \"b\"] "
                    "justification RIGHT spacing 2 }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &t = geometry(s.at(0));
                        EXPECT_EQ(t.mfString(Text::string), (std::vector<std::string>{"a", "b"}));
                        const Node &f = *t.sfNode(Text::fontStyle);
                        EXPECT_EQ(f.mfString(FontStyle::justify), std::vector<std::string>{"END"});
                        EXPECT_EQ(f.sfFloat(FontStyle::size), 10.0f);
                        EXPECT_EQ(f.sfFloat(FontStyle::spacing), 2.0f);
                        EXPECT_EQ(f.sfString(FontStyle::style), "BOLDITALIC");
                        EXPECT_EQ(f.mfString(FontStyle::family), std::vector<std::string>{"SANS"});
                    }},
        BindingCase{"PointSubset",
                    kSquare + kThree + "MaterialBinding { value PER_VERTEX } PointSet { startIndex 1 numPoints 2 }",
                    [](const Scene &, const std::vector<Placed> &s) {
                        const Node &g = geometry(s.at(0));
                        EXPECT_EQ(g.sfNode(PointSet::coord)->mfVec3f(Coordinate::point),
                                  (std::vector<Vec3f>{{1, 0, 0}, {1, 1, 0}}));
                        EXPECT_EQ(g.sfNode(PointSet::color)->mfColor(Color::color),
                                  (std::vector<ColorRGB>{{0, 1, 0}, {0, 0, 1}}));
                    }}),
    [](const ::testing::TestParamInfo<BindingCase> &i) { return std::string(i.param.name); });

TEST(Vrml1, SwitchLodAndDefUse)
{
    auto scene = v1("Separator {\n"
                    "  Switch { whichChild 1 Cube {} Sphere {} }\n"
                    "  Switch { Cube {} }\n"
                    "  Switch { whichChild -3 Material { diffuseColor 0 1 0 } Cone {} }\n"
                    "  LOD { range [10 20] center 1 2 3 Cube {} Sphere {} Separator {} }\n"
                    "  DEF Red Material { diffuseColor 1 0 0 }\n"
                    "  DEF Ball Separator { Sphere { radius 2 } }\n"
                    "  USE Ball\n"
                    "  Material { diffuseColor 0 0 1 }\n"
                    "  Cube {}\n"
                    "  USE Red\n"
                    "  Cube {}\n"
                    "  USE Ball\n"
                    "}\n");
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    const auto s = shapes(*scene);
    ASSERT_EQ(s.size(), 9u);
    EXPECT_TRUE(geometry(s[0]).is<Sphere>());
    // whichChild -1 drew nothing; -3 drew all, and its Material stays in force after it.
    EXPECT_TRUE(geometry(s[1]).is<Cone>());
    EXPECT_EQ(material(s[1]).sfColor(Material::diffuseColor), (ColorRGB{0, 1, 0}));
    const Node *lod = nullptr;
    for (const Node *g : s[2].groups)
        if (g->is<LOD>()) lod = g;
    ASSERT_TRUE(lod);
    EXPECT_EQ(lod->mfNode(LOD::level).size(), 3u);
    EXPECT_EQ(lod->mfFloat(LOD::range), (std::vector<float>{10, 20}));
    EXPECT_EQ(lod->sfVec3f(LOD::center), (Vec3f{1, 2, 3}));
    EXPECT_TRUE(geometry(s[3]).is<Sphere>());
    // A Separator used again under the state it was made in is shared; under another, made again.
    EXPECT_EQ(material(s[4]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
    EXPECT_EQ(s[4].groups.back(), s[5].groups.back());
    EXPECT_EQ(material(s[6]).sfColor(Material::diffuseColor), (ColorRGB{0, 0, 1}));
    EXPECT_EQ(material(s[7]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0})); // USE re-applies
    EXPECT_NE(s[8].groups.back(), s[4].groups.back());
    EXPECT_EQ(material(s[8]).sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
    ASSERT_TRUE(scene->findDef("Ball"));
    EXPECT_TRUE(scene->findDef("Ball")->is<Group>());
}

TEST(Vrml1, CamerasLightsAnchorsInlinesInfo)
{
    auto scene = v1("Separator {\n"
                    "  Rotation { rotation 0 1 0 1.5707963 }\n"
                    "  DEF Front PerspectiveCamera { position 0 0 5 heightAngle 0.5 }\n"
                    "  OrthographicCamera { height 2 focalDistance 1 }\n"
                    "  Cube {}\n"
                    "  DirectionalLight { direction 0 0 -1 intensity 0.5 }\n"
                    "  Sphere {}\n"
                    "  Separator { Cone {} }\n"
                    "  PointLight { location 1 2 3 }\n"
                    "  WWWAnchor { name \"next.wrl\" description \"Next\" Cube {} }\n"
                    "  WWWInline { name \"part.wrl\" bboxSize 1 1 1 }\n"
                    "  Info { string \"made by hand\" }\n"
                    "}\n",
                    [] {
                        ReadOptions o;
                        o.loadInlines = false;
                        return o;
                    }());
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "OrthographicCamera")) << allMessages(*scene);
    const auto all = placed(*scene);
    std::vector<const Placed *> views, lights, shapes;
    const Placed *anchor = nullptr, *inl = nullptr, *info = nullptr;
    for (const Placed &p : all) {
        if (p.node->is<Viewpoint>()) views.push_back(&p);
        else if (p.node->is<Shape>()) shapes.push_back(&p);
        else if (p.node->is<Inline>()) inl = &p;
        else if (p.node->is<WorldInfo>()) info = &p;
        else lights.push_back(&p);
        for (const Node *g : p.groups)
            if (g->is<Anchor>()) anchor = &p;
    }
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]->node->sfString(Viewpoint::description), "Front");
    EXPECT_FLOAT_EQ(views[0]->node->sfFloat(Viewpoint::fieldOfView), 0.5f);
    EXPECT_TRUE(near(views[0]->world(views[0]->node->sfVec3f(Viewpoint::position)), {5, 0, 0}));
    EXPECT_NEAR(views[1]->node->sfFloat(Viewpoint::fieldOfView), 2 * std::atan(1.0f), 1e-5);
    ASSERT_EQ(lights.size(), 2u);
    // The directional light lights what follows it in its Separator, not the Cube before it.
    const Node &dl = *lights[0]->node;
    EXPECT_TRUE(near(dl.sfVec3f(DirectionalLight::direction), {-1, 0, 0}));
    const Node *scopeGroup = lights[0]->groups.back();
    auto under = [&](const Placed &p) { return std::find(p.groups.begin(), p.groups.end(), scopeGroup) != p.groups.end(); };
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_FALSE(under(*shapes[0]));
    EXPECT_TRUE(under(*shapes[1]) && under(*shapes[2]) && under(*shapes[3]));
    EXPECT_TRUE(near(lights[1]->world(lights[1]->node->sfVec3f(PointLight::location)), {3, 2, -1}));
    ASSERT_TRUE(anchor);
    for (const Node *g : anchor->groups)
        if (g->is<Anchor>()) {
            EXPECT_EQ(g->mfString(Anchor::url), std::vector<std::string>{"next.wrl"});
            EXPECT_EQ(g->sfString(Anchor::description), "Next");
        }
    ASSERT_TRUE(inl && info);
    EXPECT_EQ(inl->node->mfString(Inline::url), std::vector<std::string>{"part.wrl"});
    EXPECT_EQ(inl->node->sfVec3f(Inline::bboxSize), (Vec3f{1, 1, 1}));
    EXPECT_EQ(info->node->mfString(WorldInfo::info), std::vector<std::string>{"made by hand"});
}

TEST(Vrml1, SyntaxOfOlderFiles)
{
    // Unquoted strings, bit masks, 0/1 booleans, single values without brackets, comments
    // inside lists, hex numbers, a pixel image, and a self-described extension.
    auto scene = v1("Separator {\n"
                    "  Texture2 { image 2 1 1 0xFF 0x00 filename \"\" }\n"
                    "  Coordinate3 { point 1 2 3 }\n"
                    "  DirectionalLight { on 0 }\n"
                    "  Material { diffuseColor [ 1 0 0, # red\n 0 1 0 ] }\n"
                    "  WWWInline { name other.wrl }\n"
                    "  Cylinder { parts TOP }\n"
                    "  ExtraShape { fields [ SFFloat size, MFVec3f points, SFString label ] size 2 points [1 2 3]\n"
                    "     label \"x\" }\n"
                    "  Fancy { fields [ MFString isA, SFFloat glow ] isA [\"Separator\"] glow 1 Cube {} }\n"
                    "  Odd { blah 1 2 3 word }\n"
                    "  IndexedFaceSet { vertexProperty VertexProperty { vertex [ 0 0 0 ] } coordIndex [] }\n"
                    "  DEF ball+1 Sphere {}\n"
                    "}\n",
                    [] {
                        ReadOptions o;
                        o.loadInlines = false;
                        return o;
                    }());
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_EQ(scene->errorCount(), 0u) << allMessages(*scene);
    EXPECT_TRUE(scene->findDef("ball+1"));
    EXPECT_TRUE(hasMessage(*scene, "unknown VRML 1.0 node ExtraShape")) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "unknown VRML 1.0 node Odd")) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "unknown field 'vertexProperty' in IndexedFaceSet")) << allMessages(*scene);
    const auto all = placed(*scene);
    std::vector<const Node *> kinds;
    for (const Placed &p : all) kinds.push_back(p.node);
    ASSERT_EQ(kinds.size(), 6u) << allMessages(*scene); // light, inline, cylinder, Fancy's cube, face set, sphere
    EXPECT_FALSE(kinds[0]->sfBool(DirectionalLight::on));
    EXPECT_EQ(kinds[1]->mfString(Inline::url), std::vector<std::string>{"other.wrl"});
    const Node &cyl = *kinds[2]->sfNode(Shape::geometry);
    EXPECT_TRUE(cyl.sfBool(Cylinder::top));
    EXPECT_FALSE(cyl.sfBool(Cylinder::side));
    const Node &tex = *kinds[2]->sfNode(Shape::appearance)->sfNode(Appearance::texture);
    ASSERT_TRUE(tex.is<PixelTexture>());
    EXPECT_EQ(tex.sfImage(PixelTexture::image).pixels, (std::vector<std::uint32_t>{0xFF, 0x00}));
    EXPECT_TRUE(kinds[3]->sfNode(Shape::geometry)->is<Box>());
}

TEST(Vrml1, ProblemsHaveTheirPlace)
{
    auto scene = v1("Separator {\n  Cube { width 1 }\n  Sphere { radius x }\n}\n");
    ASSERT_GE(scene->errorCount(), 1u);
    const Diagnostic &d = scene->diagnostics.front();
    EXPECT_EQ(d.file, "test.wrl");
    EXPECT_EQ(d.line, 4u) << allMessages(*scene);
    EXPECT_EQ(d.column, 19u) << allMessages(*scene);
    // What was read before the error is kept (the Sphere with its default radius).
    EXPECT_TRUE(scene->ok);
    ASSERT_EQ(shapes(*scene).size(), 2u);
    EXPECT_EQ(geometry(shapes(*scene)[1]).sfFloat(Sphere::radius), 1.0f);

    // Positions counted across a long list (lines of varied length) stay exact.
    std::string list = "Coordinate3 { point [\n";
    for (int i = 0; i < 1000; ++i) list += std::string(static_cast<std::size_t>(i % 13), ' ') + "1 2 3,\n";
    auto far = v1(list + "] }\n  Cube { depth q }\n");
    ASSERT_GE(far->errorCount(), 1u);
    EXPECT_EQ(far->diagnostics.front().line, 1004u) << allMessages(*far);
    EXPECT_EQ(far->diagnostics.front().column, 16u) << allMessages(*far);

    for (const char *bad : {"Separator {", "Separator { Coordinate3 { point [ 1 2 3 }", "Cube { width }", "{ }",
                            "Material { diffuseColor [1 0] }", "Texture2 { image 2 2 1 0 }"}) {
        auto s = v1(bad);
        EXPECT_GE(s->errorCount(), 1u) << bad;
    }
    auto undefined = v1("Separator { USE Nothing Cube {} }");
    EXPECT_TRUE(hasMessage(*undefined, "USE of undefined name 'Nothing'"));
    EXPECT_EQ(shapes(*undefined).size(), 1u);
}

TEST(Vrml1, InlinesMixEncodings)
{
    TempDir dir;
    dir.write("old.wrl", "#VRML V1.0 ascii\nSeparator { Material { diffuseColor 1 0 0 } Cube {} "
                         "WWWInline { name \"new.wrl\" } }\n");
    dir.write("new.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n");
    dir.write("x3d.x3dv", "#X3D V3.0 utf8\nShape { geometry Cone {} }\n");
    auto scene = readFile(dir.write("main.wrl", "#VRML V2.0 utf8\nInline { url \"old.wrl\" }\n"
                                                "Inline { url \"x3d.x3dv\" }\n"));
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const Node &in = *scene->roots.at(0);
    ASSERT_TRUE(in.inlineScene());
    const auto old = shapes(*in.inlineScene());
    ASSERT_EQ(old.size(), 1u);
    EXPECT_TRUE(geometry(old[0]).is<Box>());
    const Placed *inner = nullptr;
    const auto oldAll = placed(*in.inlineScene());
    for (const Placed &p : oldAll)
        if (p.node->is<Inline>()) inner = &p;
    ASSERT_TRUE(inner && inner->node->inlineScene());
    EXPECT_TRUE(inner->node->inlineChildren().at(0)->is<Shape>());
    ASSERT_TRUE(scene->roots.at(1)->inlineScene());
    EXPECT_EQ(scene->roots.at(1)->inlineChildren().size(), 1u);
}

TEST(Vrml1, HostileInputEndsInClearErrors)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "Separator { ";
    auto d = v1(deep);
    EXPECT_TRUE(hasMessage(*d, "nested deeper than 256 levels")) << allMessages(*d);

    // Each Group uses the one before it twice: 2^60 walks unless bounded.
    std::string body = "DEF G0 Group { }\n";
    for (int i = 1; i <= 60; ++i)
        body += "DEF G" + std::to_string(i) + " Group { USE G" + std::to_string(i - 1) + " USE G" +
                std::to_string(i - 1) + " }\n";
    ReadOptions options;
    options.limits.maxProtoNodes = 100000;
    auto e = v1(body, options);
    EXPECT_TRUE(hasMessage(*e, "walk more than 100000 nodes")) << allMessages(*e);

    // The same with shapes, within the memory budget.
    std::string shapesBody = "DEF G0 Group { Cube {} }\n";
    for (int i = 1; i <= 40; ++i)
        shapesBody += "DEF G" + std::to_string(i) + " Group { USE G" + std::to_string(i - 1) + " USE G" +
                      std::to_string(i - 1) + " }\n";
    ReadOptions small;
    small.budget = std::make_shared<LoadBudget>(std::size_t(64) << 20);
    auto f = v1(shapesBody, small);
    EXPECT_FALSE(f->ok);
    EXPECT_TRUE(hasMessage(*f, "budget")) << allMessages(*f);

    // USE chains nest deeper than the file does.
    std::string chain = "DEF S0 Separator { Cube {} }\n";
    for (int i = 1; i <= 400; ++i)
        chain += "DEF S" + std::to_string(i) + " Separator { Material {} USE S" + std::to_string(i - 1) + " }\n";
    auto c = v1(chain);
    EXPECT_TRUE(hasMessage(*c, "through USE")) << allMessages(*c);

    auto img = v1("Texture2 { image 100000 100000 4 0xFF }");
    EXPECT_TRUE(hasMessage(*img, "larger than the limit")) << allMessages(*img);

    // A long run of transforms and shapes does not deepen the tree.
    std::string run = "Separator {\n";
    for (int i = 0; i < 5000; ++i) run += "Translation { translation 1 0 0 } Cube {}\n";
    auto r = v1(run + "}\n");
    ASSERT_TRUE(r->ok);
    std::size_t deepest = 0;
    for (const Placed &p : placed(*r)) deepest = std::max(deepest, p.groups.size());
    EXPECT_LE(deepest, 3u);
}

} // namespace
