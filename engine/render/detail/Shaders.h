#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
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
    // Lit in the vertex stage (Gouraud, which ISO/IEC 14772-1 §4.14 allows): solid meshes
    // with normals and no texture, whose triangles cover a few pixels each.
    kVertexLighting = 32,
    kSurfaceVariants = 64
};

std::string surfaceVertexSource(unsigned features);
std::string surfaceFragmentSource(unsigned features);
extern const char *const backgroundVertex;
extern const char *const backgroundFragment;
} // namespace vistaro::render::shaders
