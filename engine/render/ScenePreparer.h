#pragma once
// The CPU half of drawing a world: scene model -> PreparedScene (meshes, world transforms,
// appearances, decoded textures, lights, bindable nodes, bounds, merged batches).
// Runs on any thread; the scene must not change while it runs.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "geometry/Primitives.h"
#include "render/PreparedScene.h"
#include "vrml/LoadBudget.h"
#include "vrml/Scene.h"
#include "vrml/Url.h"

namespace vistaro::render {

struct PrepareOptions {
    // Called now and then with 0..100 and what is being done.
    std::function<void(int percent, const QString &stage)> progress;
    const std::atomic<bool> *cancel = nullptr;   // set to stop; prepareScene then returns nullptr
    vrml::Fetcher *fetcher = nullptr;            // textures with non-local URLs; called from worker threads
    // Transforms and Switches that will change at run time get frames of their own
    // (Frame::Kind::Animated; Frame::Kind::SwitchChoice for every choice), so a change is a
    // matrix or a choice instead of a new prepare.
    std::function<bool(const vrml::Node &transformOrSwitch)> animated;
    geometry::Tessellation tessellation;
    bool buildBatches = true;                    // merge here (off the GUI thread) rather than at upload
    int textureThreads = 0;                      // 0 = one per core
    // The memory budget charged with meshes and textures (see geometry::BuildOptions::budget)
    // when the scene has none of its own from its reading (Scene::budget, which wins);
    // nullptr: one of LoadBudget::kDefaultBytes for this call.
    vrml::LoadBudget *budget = nullptr;
    // A new prepare of a world already prepared: its decoded textures are taken over while
    // their node is unchanged, instead of being read and decoded again.
    const PreparedScene *decodedTextures = nullptr;
    // Where refreshChangedItems reports the problems of geometry rebuilt after a change;
    // nullptr: not reported. A prepare keeps its own in PreparedScene::diagnostics.
    vrml::DiagnosticSink *diagnostics = nullptr;
};

std::shared_ptr<PreparedScene> prepareScene(const vrml::Scene &scene, const PrepareOptions &options = {});

// After field changes in the scene (node versions moved on): re-reads the items whose Shape,
// appearance or geometry changed and returns their indices, for Renderer::updateItems.
// Transforms above items are not followed (animated ones have frames; others need a new prepare).
std::vector<int> refreshChangedItems(PreparedScene &prepared, const PrepareOptions &options = {});

// After field changes in the scene: true when a grouping node the prepare walked changed in
// a way its frames cannot show (children or choices added or removed, a Transform or Switch
// without frames changed); the scene needs a new prepare then. The Transforms and Switches
// that changed are added to moved, to give them frames the next time.
bool structureChanged(PreparedScene &prepared, std::vector<const vrml::Node *> &moved);

// Local matrix of a Transform node (ISO/IEC 14772-1 §6.52): T C R SR S -SR -C.
QMatrix4x4 transformMatrix(const vrml::Node &transform);
// TextureTransform (§6.49): Tc' = -C S R C T Tc.
QMatrix3x3 textureTransformMatrix(const vrml::Node &textureTransform);

} // namespace vistaro::render
