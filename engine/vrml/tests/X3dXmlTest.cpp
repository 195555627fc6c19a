// The X3D XML encoding: elements to nodes, attributes to field values, containerField,
// DEF/USE, ROUTE, PROTO declarations and instances, Script, and hostile documents.
#include "TestWorld.h"

#include "vrml/detail/X3d.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

namespace vistaro::vrml {
namespace {

using test::allMessages;

std::shared_ptr<Scene> xml(const std::string &scene, const ReadOptions &options = {})
{
    return readString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE X3D PUBLIC \"ISO//Web3D//DTD X3D 3.0//EN\" \"http://www.web3d.org/specifications/x3d-3.0.dtd\">\n"
                      "<X3D profile=\"Immersive\" version=\"3.0\"><head><meta name=\"title\" content=\"t\"/></head>"
                      "<Scene>" + scene + "</Scene></X3D>",
                      "test.x3d", options);
}

const Node *shapeGeometry(const Scene &s)
{
    if (s.roots.empty() || !s.roots[0]->is(NodeKind::Shape)) return nullptr;
    return s.roots[0]->sfNode(Shape::geometry).get();
}

TEST(X3dXml, AttributesAreFieldValuesOfTheirType)
{
    auto s = xml("<Transform DEF='T' translation='1 2 3' rotation='0 1 0 1.5' scale='2,2,2'>"
                 "<Shape><Appearance><Material diffuseColor='1 0 0' transparency='0.25'/></Appearance>"
                 "<IndexedFaceSet solid='false' coordIndex='0 1 2 -1' creaseAngle='0.5'>"
                 "<Coordinate point='0 0 0, 1 0 0, 0 1 0'/></IndexedFaceSet></Shape>"
                 "<WorldInfo title='a &quot;b&quot; &amp; c' info='\"one\" \"two \\\"x\\\"\"'/>"
                 "<Inline url='missing.x3d' load='false'/><Inline url='other.x3d' load='true' visible='true'/>"
                 "<Collision enabled='false'/></Transform>",
                 [] {
                     ReadOptions o;
                     o.loadInlines = false;
                     return o;
                 }());
    ASSERT_TRUE(s->ok) << allMessages(*s);
    NodePtr t = s->findDef("T");
    ASSERT_TRUE(t && t->is(NodeKind::Transform));
    EXPECT_EQ(t->sfVec3f(Transform::translation), (Vec3f{1, 2, 3}));
    EXPECT_EQ(t->sfRotation(Transform::rotation), (Rotation{0, 1, 0, 1.5f}));
    EXPECT_EQ(t->sfVec3f(Transform::scale), (Vec3f{2, 2, 2}));
    const auto &kids = t->mfNode(Transform::children);
    ASSERT_EQ(kids.size(), 5u);
    const Node &shape = *kids[0];
    const Node &mat = *shape.sfNode(Shape::appearance)->sfNode(Appearance::material);
    EXPECT_EQ(mat.sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
    EXPECT_FLOAT_EQ(mat.sfFloat(Material::transparency), 0.25f);
    const Node &ifs = *shape.sfNode(Shape::geometry);
    EXPECT_FALSE(ifs.sfBool(IndexedFaceSet::solid));
    EXPECT_EQ(ifs.mfInt32(IndexedFaceSet::coordIndex), (std::vector<std::int32_t>{0, 1, 2, -1}));
    EXPECT_EQ(ifs.sfNode(IndexedFaceSet::coord)->mfVec3f(Coordinate::point).size(), 3u);
    EXPECT_EQ(kids[1]->sfString(WorldInfo::title), "a \"b\" & c");
    EXPECT_EQ(kids[1]->mfString(WorldInfo::info), (std::vector<std::string>{"one", "two \"x\""}));
    // X3D fields on VRML97 nodes are fields; those the scene model lacks are read quietly
    // when they ask for what VRML97 does anyway (visible true).
    EXPECT_EQ(kids[2]->mfString(Inline::url), (std::vector<std::string>{"missing.x3d"}));
    EXPECT_FALSE(kids[2]->sfBool(Inline::load));
    EXPECT_TRUE(kids[3]->sfBool(Inline::load));
    EXPECT_EQ(s->warningCount(), 0u) << allMessages(*s);
    EXPECT_FALSE(kids[4]->sfBool(Collision::collide)); // X3D's name for collide
}

TEST(X3dXml, ContainerFieldDefaultsAndExplicitOnes)
{
    auto s = xml("<Shape><IndexedTriangleSet index='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                 "<ColorRGBA color='1 0 0 1 0 1 0 1 0 0 1 0.5'/><MetadataString name='m' value='\"x\"'/>"
                 "</IndexedTriangleSet></Shape>"
                 "<Switch whichChoice='1'><Group/><Shape/></Switch>"
                 "<Sound><AudioClip url='\"a.wav\"'/></Sound>"
                 "<Shape><Appearance><ImageTexture containerField='texture' url='t.png'/></Appearance>"
                 "<Box containerField='children'/></Shape>");
    ASSERT_EQ(s->roots.size(), 4u) << allMessages(*s);
    const Node *its = shapeGeometry(*s);
    ASSERT_TRUE(its && its->is(NodeKind::IndexedTriangleSet));
    EXPECT_EQ(its->mfInt32(IndexedTriangleSet::index), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(its->sfNode(IndexedTriangleSet::color)->as<FieldType::MFColorRGBA>(ColorRGBA::color).size(), 3u);
    EXPECT_EQ(s->roots[1]->mfNode(Switch::choice).size(), 2u);
    EXPECT_EQ(s->roots[1]->sfInt32(Switch::whichChoice), 1);
    EXPECT_TRUE(s->roots[2]->sfNode(Sound::source));
    const Node &tex = *s->roots[3]->sfNode(Shape::appearance)->sfNode(Appearance::texture);
    EXPECT_EQ(tex.mfString(ImageTexture::url), (std::vector<std::string>{"t.png"})); // unquoted: one string
    // Shape has no children: the misplaced Box is dropped with a warning naming the field.
    EXPECT_FALSE(s->roots[3]->sfNode(Shape::geometry));
    EXPECT_NE(allMessages(*s).find("Shape has no field 'children' for <Box>"), std::string::npos);
    EXPECT_EQ(s->errorCount(), 0u);
}

TEST(X3dXml, DefUseAndRoutes)
{
    auto s = xml("<TimeSensor DEF='Clock' loop='true' cycleInterval='2'/>"
                 "<PositionInterpolator DEF='Path' key='0 1' keyValue='0 0 0 1 1 1'/>"
                 "<Transform DEF='Mover'><Shape DEF='S'><Box/></Shape></Transform>"
                 "<Transform><Shape USE='S'/></Transform>"
                 "<ROUTE fromNode='Clock' fromField='fraction_changed' toNode='Path' toField='set_fraction'/>"
                 "<ROUTE fromNode='Path' fromField='value_changed' toNode='Mover' toField='translation'/>"
                 "<ROUTE fromNode='Path' fromField='value_changed' toNode='Mover' toField='rotation'/>"
                 "<ROUTE fromNode='Nobody' fromField='x' toNode='Mover' toField='translation'/>");
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->roots[2]->mfNode(Transform::children)[0], s->roots[3]->mfNode(Transform::children)[0]);
    EXPECT_TRUE(s->findDef("Clock")->sfBool(TimeSensor::loop));
    ASSERT_EQ(s->routes.size(), 2u);
    EXPECT_EQ(s->routes[1].to, s->findDef("Mover"));
    EXPECT_EQ(s->routes[1].toField, Transform::translation);
    const std::string m = allMessages(*s);
    EXPECT_NE(m.find("types differ (SFVec3f to SFRotation)"), std::string::npos);
    EXPECT_NE(m.find("no node named 'Nobody'"), std::string::npos);
}

TEST(X3dXml, ProtoDeclareAndInstance)
{
    auto s = xml("<ProtoDeclare name='Ball'><ProtoInterface>"
                 "<field name='color' type='SFColor' accessType='inputOutput' value='0 0 1'/>"
                 "<field name='size' type='SFFloat' accessType='initializeOnly' value='1'/>"
                 "<field name='extra' type='MFNode' accessType='initializeOnly'><Group/></field>"
                 "</ProtoInterface><ProtoBody>"
                 "<Shape><Appearance><Material><IS><connect nodeField='diffuseColor' protoField='color'/></IS>"
                 "</Material></Appearance><Sphere><IS><connect nodeField='radius' protoField='size'/></IS></Sphere></Shape>"
                 "</ProtoBody></ProtoDeclare>"
                 "<ProtoInstance name='Ball' DEF='B1'><fieldValue name='color' value='1 1 0'/></ProtoInstance>"
                 "<ProtoInstance name='Ball'><fieldValue name='size' value='3'/>"
                 "<fieldValue name='extra'><Shape/><Shape/></fieldValue></ProtoInstance>"
                 "<ProtoInstance name='Nothing'/>");
    ASSERT_EQ(s->roots.size(), 2u) << allMessages(*s);
    ASSERT_EQ(s->protos.size(), 1u);
    auto material = [](const Node &inst) {
        return inst.concrete()->sfNode(Shape::appearance)->sfNode(Appearance::material);
    };
    auto sphere = [](const Node &inst) { return inst.concrete()->sfNode(Shape::geometry); };
    EXPECT_EQ(material(*s->roots[0])->sfColor(Material::diffuseColor), (ColorRGB{1, 1, 0}));
    EXPECT_FLOAT_EQ(sphere(*s->roots[0])->sfFloat(Sphere::radius), 1.0f);
    EXPECT_EQ(material(*s->roots[1])->sfColor(Material::diffuseColor), (ColorRGB{0, 0, 1}));
    EXPECT_FLOAT_EQ(sphere(*s->roots[1])->sfFloat(Sphere::radius), 3.0f);
    const int extra = s->roots[1]->type().find("extra");
    EXPECT_EQ(s->roots[1]->mfNode(static_cast<FieldIndex>(extra)).size(), 2u);
    EXPECT_EQ(s->roots[0]->mfNode(static_cast<FieldIndex>(extra)).size(), 1u);
    EXPECT_EQ(s->findDef("B1"), s->roots[0]);
    EXPECT_NE(allMessages(*s).find("undeclared PROTO 'Nothing'"), std::string::npos);
}

TEST(X3dXml, ScriptFieldsAndSource)
{
    auto s = xml("<Script DEF='S' directOutput='true'>"
                 "<field name='count' type='SFInt32' accessType='initializeOnly' value='7'/>"
                 "<field name='ping' type='SFTime' accessType='inputOnly'/>"
                 "<field name='target' type='SFNode' accessType='initializeOnly'><Transform DEF='T'/></field>"
                 "<![CDATA[\necmascript:\nfunction ping(v) { count = count + 1; }\n]]></Script>"
                 "<Script DEF='P'><![CDATA[function initialize() {}]]></Script>");
    ASSERT_TRUE(s->ok) << allMessages(*s);
    NodePtr sc = s->findDef("S");
    const NodeType &t = sc->type();
    ASSERT_NE(t.find("count"), kNoField);
    EXPECT_EQ(sc->sfInt32(static_cast<FieldIndex>(t.find("count"))), 7);
    EXPECT_EQ(t.field(static_cast<FieldIndex>(t.find("ping"))).access, Access::EventIn);
    EXPECT_EQ(sc->sfNode(static_cast<FieldIndex>(t.find("target"))), s->findDef("T"));
    EXPECT_TRUE(sc->sfBool(Script::directOutput));
    ASSERT_EQ(sc->mfString(Script::url).size(), 1u);
    EXPECT_TRUE(sc->mfString(Script::url)[0].starts_with("ecmascript:\nfunction ping"));
    EXPECT_EQ(s->findDef("P")->mfString(Script::url)[0], "ecmascript:function initialize() {}");
}

TEST(X3dXml, BadValuesAndUnknownElementsKeepTheRest)
{
    auto u = readString("<X3D><head><unit category='length' name='cm' conversionFactor='-1'/>"
                        "<unit category='angle' name='radian' conversionFactor='1'/></head><Scene/></X3D>",
                        "units.x3d");
    EXPECT_EQ(u->warningCount(), 1u) << allMessages(*u);
    EXPECT_NE(allMessages(*u).find("unit length cm is not applied (conversion factor must be greater than 0)"),
              std::string::npos);
    auto s = xml("<Transform translation='1 x 3'/><Frobnicator size='2'/><Material shininess='high'/>"
                 "<Shape><Box size='1 2 3'/></Shape><IMPORT inlineDEF='I' importedDEF='A' AS='B'/>");
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(s->roots.size(), 3u);
    EXPECT_EQ(s->roots[0]->sfVec3f(Transform::translation), (Vec3f{0, 0, 0})); // the default stays
    EXPECT_EQ(s->roots[2]->sfNode(Shape::geometry)->sfVec3f(Box::size), (Vec3f{1, 2, 3}));
    const std::string m = allMessages(*s);
    EXPECT_NE(m.find("test.x3d:3:"), std::string::npos) << m; // positions are the elements' lines
    EXPECT_NE(m.find("Transform.translation"), std::string::npos);
    EXPECT_NE(m.find("unknown node <Frobnicator>"), std::string::npos);
    EXPECT_NE(m.find("Material.shininess"), std::string::npos);
    EXPECT_NE(m.find("IMPORT I.A: no Inline named 'I'; dropped"), std::string::npos) << m;
}

TEST(X3dXml, HostileDocumentsAreRefusedQuickly)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<Group>";
    struct Case {
        const char *name;
        std::string text;
        const char *expected;
    } cases[] = {
        {"deep nesting", "<X3D><Scene>" + deep, "nested deeper than"},
        {"entity bomb",
         "<?xml version='1.0'?><!DOCTYPE X3D [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>"
         "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
         "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
         "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
         "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>]>"
         "<X3D><Scene><WorldInfo title='&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'/></Scene></X3D>",
         "entity declarations are not allowed"},
        {"external entity",
         "<?xml version='1.0'?><!DOCTYPE X3D [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
         "<X3D><Scene><WorldInfo title='&x;'/></Scene></X3D>",
         "external entities are not allowed"},
        {"parameter entities only",
         "<?xml version='1.0'?><!DOCTYPE X3D PUBLIC 'x' 'x3d.dtd' [<!ENTITY % Core 'IGNORE'>]>"
         "<X3D><Scene><Group/><Frob/></Scene></X3D>",
         "unknown node <Frob>"},
        {"broken XML", "<X3D><Scene><Group></Scene></X3D>", "XML: Start-end tags mismatch"},
        {"not X3D", "<?xml version='1.0'?><X3Dish/>", "not an X3D document"},
    };
    for (const Case &c : cases) {
        auto s = readString(c.text, "hostile.x3d");
        const std::string m = allMessages(*s);
        EXPECT_EQ(s->errorCount() > 0, std::string(c.name) != "parameter entities only") << c.name;
        EXPECT_NE(m.find(c.expected), std::string::npos) << c.name << ": " << m;
        EXPECT_EQ(s->roots.empty(), std::string(c.name) != "broken XML" && std::string(c.name) != "parameter entities only")
            << c.name;
    }
}

TEST(X3dXml, GzippedAndInlinedFromVrml)
{
    const auto dir = std::filesystem::temp_directory_path() / ("x3dxml_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "box.x3d") << "<X3D><Scene><Shape><Box size='4 4 4'/></Shape></Scene></X3D>";
        std::ofstream(dir / "top.wrl") << "#VRML V2.0 utf8\nInline { url \"box.x3d\" }\n";
        gzFile gz = gzopen((dir / "zipped.x3dz").c_str(), "wb");
        gzputs(gz, "<X3D><Scene><Shape><Sphere radius='2'/></Shape></Scene></X3D>");
        gzclose(gz);
    }
    auto z = readFile((dir / "zipped.x3dz").string());
    ASSERT_EQ(z->roots.size(), 1u) << allMessages(*z);
    EXPECT_FLOAT_EQ(z->roots[0]->sfNode(Shape::geometry)->sfFloat(Sphere::radius), 2.0f);
    auto s = readFile((dir / "top.wrl").string());
    ASSERT_EQ(s->roots.size(), 1u) << allMessages(*s);
    const auto &inl = s->roots[0]->inlineScene();
    ASSERT_TRUE(inl && inl->ok) << allMessages(*s);
    ASSERT_EQ(inl->roots.size(), 1u);
    EXPECT_EQ(inl->roots[0]->sfNode(Shape::geometry)->sfVec3f(Box::size), (Vec3f{4, 4, 4}));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vistaro::vrml

namespace vistaro::vrml {
namespace {

TEST(X3dXml, BigArrayAttributesReadTheSameOnThreadsAndOneThread)
{
    std::string points;
    for (int i = 0; i < 200000; ++i) points += std::to_string(i % 977) + "." + std::to_string(i % 10) + " 0.5 -" + std::to_string(i) + (i % 5 ? " " : ",\n");
    auto read = [&](const std::string &p, bool threads) {
        ReadOptions o;
        o.threads = threads;
        return xml("<Shape><PointSet><Coordinate DEF='C' point='" + p + "'/></PointSet></Shape>", o);
    };
    auto a = read(points, true), b = read(points, false);
    ASSERT_EQ(a->errorCount(), 0u) << allMessages(*a);
    const auto &pa = a->findDef("C")->mfVec3f(Coordinate::point);
    ASSERT_EQ(pa.size(), 200000u);
    EXPECT_EQ(pa, b->findDef("C")->mfVec3f(Coordinate::point));
    EXPECT_EQ(pa[199999], (Vec3f{float(199999 % 977) + 0.9f, 0.5f, -199999.f}));
    // A bad token, or a bracket, deep inside: the same error either way.
    for (const char *bad : {" x ", " ] "}) {
        std::string broken = points;
        broken.insert(broken.size() / 2, bad);
        auto c = read(broken, true), d = read(broken, false);
        EXPECT_EQ(c->errorCount(), 1u) << allMessages(*c);
        EXPECT_EQ(allMessages(*c), allMessages(*d));
    }
}

} // namespace
} // namespace vistaro::vrml

namespace vistaro::vrml {
namespace {

// Values mean what XML makes of them (line ends and tabs in attributes become blanks,
// references are decoded) whether the text is copied, parsed where it lies in memory
// handed over or in a mapped file; reading text the reader does not own, in place or
// not, leaves it as it was.
TEST(X3dXml, ValuesAreDecodedAlikeFromMemoryAndFromAMappedFile)
{
    std::string filler;
    while (filler.size() < (5u << 20)) filler += "0.5 1 2,\r\n";
    const std::string doc =
        "<?xml version='1.0'?>\r\n<X3D><Scene>\r\n"
        "<WorldInfo DEF='W' title='one\r\ntwo\tthree&#10;four' info='\"a&#9;b\" \"c&lt;d\"'/>\r\n"
        "<Shape><PointSet><Coordinate DEF='C' point='1&#32;2 3, 4 5 6 # the rest\r\n 7 8 9'/></PointSet></Shape>\r\n"
        "<Shape><PointSet><Coordinate DEF='Big' point='" + filler + "'/></PointSet></Shape>\r\n"
        "<Script DEF='S'><![CDATA[function a() {}\r\n]]>&amp;&#10;</Script>\r\n"
        "<Unknown/>\r\n</Scene></X3D>\r\n";
    const auto path = std::filesystem::temp_directory_path() / ("x3dxml_mapped_" + std::to_string(::getpid()) + ".x3d");
    ASSERT_TRUE(std::ofstream(path, std::ios::binary) << doc << std::flush);
    const std::string before = doc;
    const std::shared_ptr<Scene> scenes[] = {readString(doc, "memory.x3d"), readString(std::string(doc), "owned.x3d"),
                                             readFile(path.string())};
    EXPECT_TRUE(doc == before);
    for (const auto &s : scenes) {
        ASSERT_TRUE(s->ok) << allMessages(*s);
        ASSERT_TRUE(s->findDef("W") && s->findDef("C") && s->findDef("Big") && s->findDef("S")) << allMessages(*s);
        EXPECT_EQ(s->findDef("W")->sfString(WorldInfo::title), "one two three\nfour");
        EXPECT_EQ(s->findDef("W")->mfString(WorldInfo::info), (std::vector<std::string>{"a\tb", "c<d"}));
        // A '#' comments out the rest of the value, whose line ends are blanks by then.
        EXPECT_EQ(s->findDef("C")->mfVec3f(Coordinate::point), (std::vector<Vec3f>{{1, 2, 3}, {4, 5, 6}}));
        EXPECT_EQ(s->findDef("Big")->mfVec3f(Coordinate::point).size(), filler.size() / 10);
        EXPECT_EQ(s->findDef("S")->mfString(Script::url)[0], "ecmascript:function a() {}\n&");
        const std::string messages = allMessages(*s);
        // <Unknown/> on the tenth line after the filler's lines (with those inside values)
        const std::string where = ":" + std::to_string(10 + filler.size() / 10) + ":2: ";
        EXPECT_NE(messages.find(where), std::string::npos) << messages;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string after{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(after == doc);
    std::filesystem::remove(path);
}

} // namespace
} // namespace vistaro::vrml
