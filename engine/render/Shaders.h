#pragma once
// GLSL 3.30 core sources of the renderer's programs.
namespace vistaro::render::shaders {
extern const char *const surfaceVertex;
extern const char *const surfaceFragment;
extern const char *const backgroundVertex;
extern const char *const backgroundFragment;
} // namespace vistaro::render::shaders
