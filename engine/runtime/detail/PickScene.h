#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// The world as the runtime picks and collides with it: the drawn Shapes' triangles with the
// transforms down to them, and where every sensor and Sound sits. The pointer, environment
// sensors, collision and sounds read it; events that change the scene's structure mark it
// for a rebuild, and a viewer move turns Billboards and switches LOD levels in place.
#include "runtime/RuntimeTypes.h"
#include "runtime/Bvh.h"
#include "runtime/detail/SceneMath.h"
#include "runtime/ViewerState.h"
#include "vrml/Scene.h"
#include "vrml/Traverse.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vistaro::geometry {
struct Mesh;
}

namespace vistaro::runtime {


// Inline: the pointer asks it of every child of every group it climbs.
inline bool isPointingSensor(vrml::NodeKind k)
{
    return k == vrml::NodeKind::TouchSensor || k == vrml::NodeKind::PlaneSensor || k == vrml::NodeKind::SphereSensor ||
           k == vrml::NodeKind::CylinderSensor;
}

class PickScene {
public:
    struct PathNode {
        const vrml::Node *node;
        int parent;
        Mat4 world; // transform applying to this node's children
    };

    // All three are read at each rebuild, so they may change in between.
    PickScene(const std::shared_ptr<vrml::Scene> &scene, const MeshBuilder &meshBuilder, const ViewerState &viewer)
        : scene_(scene), meshBuilder_(meshBuilder), viewer_(viewer)
    {
    }

    void markDirty() { dirty_ = true; }
    // Up to date with the scene and the viewer.
    void ensure();

    const InstanceBvh &bvh() const { return bvh_; }
    const PathNode &path(int path) const { return paths_[std::size_t(path)]; }
    // The PathNode of an instance's Shape.
    int instancePath(std::size_t instance) const { return instancePath_[instance]; }
    Mat4 pathMatrix(int path) const { return path < 0 ? Mat4{} : paths_[std::size_t(path)].world; }
    // False under a LOD level not shown.
    bool pathLive(int path) const { return path < 0 || pathLive_[std::size_t(path)]; }
    // The path of a sensor's or Sound's parent group (-1 for the root); none when it is not
    // on the drawn scene graph.
    std::optional<int> sensorParent(const vrml::Node &sensor) const
    {
        auto it = sensorParentPath_.find(&sensor);
        return it == sensorParentPath_.end() ? std::nullopt : std::optional<int>(it->second);
    }
    vrml::Vec2f hitTexCoord(const InstanceBvh::Hit &hit) const;

private:
    // LODs and Billboards, whose picking depends on where the viewer is.
    struct ViewDependent {
        const vrml::Node *node = nullptr;
        Mat4 toLocal;      // world -> the node's coordinate system
        int level = 0;     // LOD: the level the pick scene holds
        vrml::Basis basis; // Billboard: the turn the pick scene holds
        // The paths and instances made under it. Billboard: nested when other LODs or
        // Billboards are among them (a turn rebuilds, as it moves their frames). LOD: nested
        // when LODs are around or inside it (a level change then resets every flag).
        std::size_t firstPath = 0, endPath = 0, firstInstance = 0, endInstance = 0;
        bool nested = false;
        // LOD: where each level's paths and instances begin (a level ends where the next begins).
        std::vector<std::size_t> levelPath, levelInstance;
    };
    struct MeshCache {
        std::uint64_t version = 0;
        std::shared_ptr<const TriangleBvh> bvh;
        std::shared_ptr<const std::vector<float>> texCoords; // per vertex of the bvh's source
    };

    void buildPaths(const vrml::Node &node, int parent, const Mat4 &m, bool collide, int depth);
    void turnBillboard(ViewDependent &billboard, const vrml::Basis &basis);
    void useLodLevels();
    void useLodLevel(const ViewDependent &lod, int level, bool on);
    vrml::Basis billboardBasis(const vrml::Node &billboard, const Mat4 &toLocal) const;
    MeshCache &meshFor(const vrml::Node &geometry);

    const std::shared_ptr<vrml::Scene> &scene_;
    const MeshBuilder &meshBuilder_;
    const ViewerState &viewer_;

    bool dirty_ = true;
    std::vector<PathNode> paths_;
    std::unordered_map<const vrml::Node *, int> sensorParentPath_;
    std::vector<ViewDependent> viewDependent_;
    Vec3 checkedPosition_; // the viewer the LODs and Billboards were last checked for
    Quat checkedOrientation_;
    int lodDepth_ = 0;                      // while building: LODs around the node
    std::vector<std::uint8_t> instanceUse_; // as built: 1 pickable, 2 collidable
    std::vector<std::uint8_t> pathLive_;    // 0 under a LOD level not shown
    InstanceBvh bvh_;
    std::vector<int> instancePath_;
    std::vector<std::shared_ptr<const std::vector<float>>> instanceTex_;
    std::unordered_map<const vrml::Node *, MeshCache> meshes_;
};

} // namespace vistaro::runtime
