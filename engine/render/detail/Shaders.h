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
    kColorAlpha = 64,  // the colours' alpha replaces 1 - transparency (X3D ColorRGBA)
    kLinePattern = 128, // lines dashed or dotted in screen pixels (a geometry stage measures them)
    kMultiTexture = 256, // X3D MultiTexture: up to four stages, each with its mode and coordinates
    kSurfaceVariants = 512
};

std::string surfaceVertexSource(unsigned features);
std::string surfaceFragmentSource(unsigned features);
// Only for kLinePattern.
std::string surfaceGeometrySource(unsigned features);

// X3D LineProperties linetype as 16 pixels, bit 0 first (glLineStipple's form); 0: solid.
unsigned linePattern(int lineType);
extern const char *const backgroundVertex;
extern const char *const backgroundFragment;
} // namespace vistaro::render::shaders
