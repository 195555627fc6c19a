#pragma once
// Meshes for VRML geometry nodes: reads the node's fields and calls the geometry builders
// (Text through TextMesh). CPU only.
#include <memory>
#include <string>
#include <vector>

#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "vrml/Node.h"

namespace vistaro::render {

// nullptr for nodes that are not geometry; an empty mesh when the node draws nothing.
std::shared_ptr<geometry::Mesh> buildGeometryNode(const vrml::Node &node, const geometry::Tessellation &tessellation,
                                                  std::vector<std::string> &warnings);

// The versions of the node and the nodes it reads (Coordinate, Color, FontStyle, ...), summed:
// changes whenever the mesh would.
std::uint64_t geometryVersion(const vrml::Node &node);

} // namespace vistaro::render
