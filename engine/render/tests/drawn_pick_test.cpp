// A click hits what is drawn: the LOD level the renderer shows is the one the runtime
// picks (also when a scaled Transform above the LOD changes the distance that counts), and
// a Billboard is picked turned the way it is drawn.
#include "SceneFixture.h"

#include "render/ScenePreparer.h"
#include "runtime/Runtime.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

struct Case {
    float eyeZ, scale;
    const char *level; // DEF name of the sensor beside the level drawn
};

std::string world(float scale)
{
    const std::string s = std::to_string(scale);
    auto level = [](const char *name, const char *colour) {
        return std::string("Group { children [ DEF ") + name + "Zone ProximitySensor { size 1000 1000 1000 }"
               " DEF " + name + " TouchSensor {} Shape { appearance Appearance {"
               " material Material { diffuseColor 0 0 0 emissiveColor " + colour + " } }"
               " geometry Box { size 2 2 2 } } ] }\n";
    };
    return "#VRML V2.0 utf8\nNavigationInfo { headlight FALSE }\nTransform { scale " + s + " " + s + " " + s +
           " children LOD { range [10] level [\n" + level("Near", "1 0 0") + level("Far", "0 0 1") + "] } }\n";
}

TEST(LodPick, PickedLevelIsTheDrawnOne)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    const Case cases[] = {{8, 1, "Near"}, {50, 1, "Far"}, {50, 10, "Near"}, {150, 10, "Far"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("eye at ") + std::to_string(c.eyeZ) + ", scale " + std::to_string(c.scale));
        auto scene = vrml::readString(world(c.scale), "lod.wrl");
        ASSERT_TRUE(scene->ok && scene->diagnostics.empty());

        PrepareOptions po;
        po.buildBatches = false;
        r->setScene(prepareScene(*scene, po));
        Camera camera;
        camera.position = QVector3D(0, 0, c.eyeZ);
        const QColor drawn = pixel(r->render(camera), 32, 32);
        const bool nearDrawn = drawn.red() > 200 && drawn.blue() < 50, farDrawn = drawn.blue() > 200 && drawn.red() < 50;
        EXPECT_TRUE(nearDrawn != farDrawn) << "centre pixel " << drawn.name().toStdString();

        runtime::Runtime rt(scene);
        runtime::ViewerState viewer;
        viewer.position = {0, 0, c.eyeZ};
        rt.setViewer(viewer);
        rt.advance(1);
        rt.pointer({{0, 0, c.eyeZ}, {0, 0, -1}}, true);
        const bool nearPicked = scene->findDef("Near")->sfBool(vrml::TouchSensor::isActive);
        const bool farPicked = scene->findDef("Far")->sfBool(vrml::TouchSensor::isActive);
        EXPECT_EQ(nearPicked, nearDrawn);
        EXPECT_EQ(farPicked, farDrawn);
        EXPECT_EQ(std::string(c.level), nearDrawn ? "Near" : "Far");
    }
}

TEST(LodPick, PickAndSensorsFollowTheViewerAcrossARange)
{
    auto scene = vrml::readString(world(1), "lod.wrl");
    runtime::Runtime rt(scene);
    runtime::ViewerState viewer;
    rt.advance(1);
    for (float z : {50.f, 8.f, 50.f}) {
        viewer.position = {0, 0, z};
        rt.setViewer(viewer);
        rt.pointer({{0, 0, z}, {0, 0, -1}}, false);
        EXPECT_EQ(scene->findDef("Near")->sfBool(vrml::TouchSensor::isOver), z < 10) << "eye at " << z;
        EXPECT_EQ(scene->findDef("Far")->sfBool(vrml::TouchSensor::isOver), z >= 10) << "eye at " << z;
        rt.advance(2);
        EXPECT_EQ(scene->findDef("NearZone")->sfBool(vrml::ProximitySensor::isActive), z < 10) << "eye at " << z;
        EXPECT_EQ(scene->findDef("FarZone")->sfBool(vrml::ProximitySensor::isActive), z >= 10) << "eye at " << z;
    }
}

TEST(BillboardPick, PickedTurnedAsDrawn)
{
    // A panel off the Billboard's axis: seen from +x, the Billboard turns it across the view.
    const char *text = "#VRML V2.0 utf8\nNavigationInfo { headlight FALSE }\n"
                       "Billboard { children [ DEF Touch TouchSensor {} Transform { translation 2 0 0 children"
                       " Shape { appearance Appearance { material Material { emissiveColor 1 0 0 } }"
                       " geometry Box { size 6 2 0.1 } } } ] }\n";
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    const QQuaternion lookAlongMinusX = QQuaternion::fromAxisAndAngle(0, 1, 0, 90);
    for (float z : {-3.f, 3.f}) {
        SCOPED_TRACE("eye at (10, 0, " + std::to_string(z) + ")");
        auto scene = vrml::readString(text, "billboard.wrl");
        ASSERT_TRUE(scene->ok && scene->diagnostics.empty());
        PrepareOptions po;
        po.buildBatches = false;
        r->setScene(prepareScene(*scene, po));
        Camera camera;
        camera.position = QVector3D(10, 0, z);
        camera.orientation = lookAlongMinusX;
        const QColor drawn = pixel(r->render(camera), 32, 32);
        const bool panelDrawn = drawn.red() > 200 && drawn.green() < 50;

        runtime::Runtime rt(scene);
        runtime::ViewerState viewer;
        viewer.position = {10, 0, z};
        const QQuaternion &o = lookAlongMinusX;
        viewer.orientation = {o.x(), o.y(), o.z(), o.scalar()};
        rt.setViewer(viewer);
        rt.advance(1);
        rt.pointer({{10, 0, z}, {-1, 0, 0}}, false);
        EXPECT_EQ(scene->findDef("Touch")->sfBool(vrml::TouchSensor::isOver), panelDrawn);
        EXPECT_EQ(panelDrawn, z < 0) << "centre pixel " << drawn.name().toStdString();
    }

    // One runtime while the viewer walks round: the picking scene turns with the Billboard.
    auto scene = vrml::readString(text, "billboard.wrl");
    runtime::Runtime rt(scene);
    rt.advance(1);
    for (float z : {3.f, -3.f, 3.f, -3.f}) {
        runtime::ViewerState viewer;
        viewer.position = {10, 0, z};
        rt.setViewer(viewer);
        rt.pointer({{10, 0, z}, {-1, 0, 0}}, false);
        EXPECT_EQ(scene->findDef("Touch")->sfBool(vrml::TouchSensor::isOver), z < 0) << "eye at z " << z;
    }
}

} // namespace
