#pragma once
// Meshes for VRML geometry nodes: engine/geometry's builders, and Text through TextMesh.
// CPU only.
#include <memory>
#include <string>
#include <vector>

#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "vrml/Diagnostic.h"
#include "vrml/LoadBudget.h"
#include "vrml/Node.h"

namespace vistaro::render {

// The meshes of a geometry node (several for big or mixed geometry); empty when it draws
// nothing, is no geometry or does not fit in `budget` (see geometry::BuildOptions::budget).
// Flat planar faces have no normals (lit by their plane); `texCoords` false: none (the
// shape has no texture).
std::vector<std::shared_ptr<const geometry::Mesh>> buildGeometryNode(const vrml::Node &node,
                                                                     const geometry::Tessellation &tessellation,
                                                                     vrml::DiagnosticSink &warnings,
                                                                     vrml::LoadBudget *budget = nullptr,
                                                                     bool texCoords = true);

// True when the Shape's appearance has a texture: only then do its meshes need texture coordinates.
bool shapeIsTextured(const vrml::Node &shape);

// Changes whenever the node's meshes would (versions of the node and the nodes it reads).
std::uint64_t geometryVersion(const vrml::Node &node);

} // namespace vistaro::render
