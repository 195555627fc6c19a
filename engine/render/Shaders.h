#pragma once
// GLSL 3.30 core sources of the renderer's programs.
#include <string>

namespace vistaro::render::shaders {

// What a surface program does; the rest is compiled out.
enum SurfaceFeature : unsigned {
    kLit = 1,          // triangles with a Material
    kTexture = 2,
    kColors = 4,       // per-vertex colours
    kLocalLights = 8,  // point or spot lights reach the draw (else directional only)
    kFog = 16,
    kSurfaceVariants = 32
};

// Surface sources follow the prelude of their features (#version and #defines).
std::string surfacePrelude(unsigned features);
extern const char *const surfaceVertex;
extern const char *const surfaceFragment;
extern const char *const backgroundVertex;
extern const char *const backgroundFragment;
} // namespace vistaro::render::shaders
