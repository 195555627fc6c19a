#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// Text node geometry (ISO/IEC 14772-1 §6.47, FontStyle §6.20) from Qt font outlines.
// CPU only; safe off the GUI thread once a QGuiApplication exists.
#include <QPainterPath>

#include <string>
#include <vector>

#include "geometry/Mesh.h"
#include "vrml/Diagnostic.h"
#include "vrml/LoadBudget.h"

namespace vistaro::render {

struct FontStyleParams {
    std::vector<std::string> family{"SERIF"};
    bool horizontal = true;
    std::vector<std::string> justify{"BEGIN"};
    bool leftToRight = true;
    float size = 1.0f;
    float spacing = 1.0f;
    std::string style = "PLAIN";
    bool topToBottom = true;
};

struct TextInput {
    std::vector<std::string> strings; // UTF-8
    FontStyleParams fontStyle;
    std::vector<float> length;        // per string; 0 or missing = natural length
    float maxExtent = 0.0f;           // 0 = no limit
    // The layout and the triangles are charged here before they are made; text that does
    // not fit builds nothing. The mesh returned stays charged. nullptr: a budget of
    // LoadBudget::kDefaultBytes for this call alone.
    vrml::LoadBudget *budget = nullptr;
    std::string label = "Text";       // names the node in warnings
};

// Filled glyphs in the z = 0 plane facing +z, two-sided, texture coordinates one unit per
// font size from the first string's origin. Text over the budget: an empty mesh and a
// warning in `warnings` (when given) naming the size.
geometry::Mesh buildTextMesh(const TextInput &text, vrml::DiagnosticSink *warnings = nullptr);

// Triangulates closed outlines (filled with the path's fill rule) into counter-clockwise
// triangles, appended as x y pairs to `xy` (3 points per triangle). Self-intersecting and
// nested outlines are fine.
void triangulateOutline(const QPainterPath &path, std::vector<float> &xy);

} // namespace vistaro::render
