#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// VRML 1.0 worlds ("#VRML V1.0 ascii") read into the VRML97 scene model. VRML 1.0 is a
// traversal-state language: properties (Material, Coordinate3, transforms, ...) apply to
// the shapes after them until the enclosing Separator ends. The reader walks the 1.0
// graph once, keeping that state, and emits ordinary Shapes, Transforms and Groups, so
// that the rest of the engine never sees a 1.0 node.
#include "vrml/detail/X3d.h"

#include <string>
#include <string_view>

namespace vistaro::vrml {

// Reads a VRML 1.0 world (text from its header line on) into scene; returns whether the
// world counts as read (something was read, or nothing went wrong).
bool readVrml1(ReaderHost &host, Scene &scene, std::string_view text, const std::string &url);

} // namespace vistaro::vrml
