#pragma once
// A Qt platform for drawing with OpenGL where there is no display server at all (a file
// manager's thumbnailer, a batch job on a server): Mesa's surfaceless EGL with the
// software rasteriser, offscreen surfaces only, fonts from fontconfig.

namespace vistaro::headless {

// Makes the next QGuiApplication use that platform unless QT_QPA_PLATFORM names
// another. Call before creating the application.
void selectPlatform();

} // namespace vistaro::headless
