#pragma once
// A Qt platform for drawing with OpenGL where there is no display server at all (a file
// manager's thumbnailer, a batch job on a server): Mesa's surfaceless EGL with the
// software rasteriser, offscreen surfaces only, fonts from fontconfig.

namespace vistaro::headless {

enum class Choice { UnlessNamed, Always };

// Makes the next QGuiApplication use that platform (unless QT_QPA_PLATFORM names another,
// for UnlessNamed) and starts loading the OpenGL driver. Call as early as possible, before
// creating the application.
void selectPlatform(Choice choice = Choice::UnlessNamed);

} // namespace vistaro::headless
