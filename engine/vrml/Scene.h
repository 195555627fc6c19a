#pragma once
// A read world: root nodes, ROUTEs, DEF names, PROTOs and the problems found.
#include "Diagnostic.h"
#include "LoadBudget.h"
#include "Node.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace vistaro::vrml {

// A PROTO or EXTERNPROTO declaration (§4.8, §4.9). Instances are made by
// instantiate(), which copies the body and applies the instance's field values.
struct ProtoDecl {
    std::string name;
    std::shared_ptr<const NodeType> interfaceType; // kind ProtoInstance, fields with defaults
    bool external = false;
    std::vector<std::string> urls;        // EXTERNPROTO url list as written
    std::string resolvedUrl;              // the URL the body came from (EXTERNPROTO)
    bool resolved = true;                 // false: EXTERNPROTO whose body could not be read
    std::shared_ptr<Scene> library;       // EXTERNPROTO: the file read, kept alive

    // The body as read, with the IS links of its nodes. Never drawn directly.
    std::vector<NodePtr> body;
    std::vector<IsMapping> is;
    std::vector<Route> routes;
};

class Scene {
public:
    Scene() = default;
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
    ~Scene(); // breaks reference cycles (Script fields that USE their ancestors)

    std::string url;                  // where the world was read from (base for relative URLs)
    bool ok = false;                  // false when nothing could be read
    bool x3d = false;                 // read from an X3D encoding: X3D's lighting and texture rules apply
    int x3dVersion = 0;               // the X3D version ×10 (33 for 3.3, 40 for 4.0); 0 outside X3D
    std::vector<NodePtr> roots;
    std::vector<Route> routes;
    std::unordered_map<std::string, NodePtr> defs;  // last DEF of each name
    std::unordered_map<std::string, NodePtr> exports; // X3D EXPORT: the names an Inline of this world may IMPORT
    std::vector<std::shared_ptr<ProtoDecl>> protos; // top-level declarations, in file order
    std::vector<Diagnostic> diagnostics;            // includes those of inlines and EXTERNPROTOs
    // The memory budget of the load that read this world, for the stages after reading
    // (geometry, textures) to charge; shared with its inlines.
    std::shared_ptr<LoadBudget> budget;

    // Every node created while reading this file (not its inlines); used to break cycles.
    std::vector<NodePtr> allNodes;

    std::size_t errorCount() const;
    std::size_t warningCount() const;
    NodePtr findDef(const std::string &name) const;
    // ISO/IEC 19775-1:2023 (X3D 4.0) §17.2.2: a texture's colour multiplies the Material's
    // diffuse colour (or the Color node's); VRML97 and X3D 3 let an RGB texture replace it.
    bool texturesModulate() const { return x3dVersion >= 40; }

    // Bindable nodes of one kind (Viewpoint, NavigationInfo, Background, Fog) in
    // scene order (depth first, file order), including the chosen Switch child, all
    // LOD levels and PROTO bodies; inlines only when withInlines. A node reached through
    // several paths (USE, IS) is listed once, at its first place.
    std::vector<NodePtr> bindables(NodeKind kind, bool withInlines = false) const;
};

// The file whose URL the nodes under n are relative to, and whose origin they have
// (see mayFollow), when that is not the file n is in: an Inline's, an EXTERNPROTO
// instance's library. nullptr otherwise.
const std::string *contentBase(const Node &n);

// X3D EXPORT and IMPORT (ISO/IEC 19775-1 §4.4.6): EXPORT names one of the world's DEF'd
// nodes for the worlds that inline it; IMPORT makes an Inline's exported node a DEF name
// here (AS, when given, names it), for ROUTEs. Each returns an empty text, or the
// problem in words (the statement is then dropped).
std::string exportNode(Scene &scene, const std::unordered_map<std::string, NodePtr> &defs, const std::string &localDef,
                       const std::string &as);
std::string importNode(std::unordered_map<std::string, NodePtr> &defs, const std::string &inlineDef,
                       const std::string &exported, const std::string &as);

// A ROUTE between DEF'd nodes as ISO/IEC 14772-1 §4.10.2 allows it: both nodes named,
// an eventOut and an eventIn of one type. Fills `route` and returns an empty text, or
// returns why the ROUTE is dropped (for every encoding's reader).
std::string checkRoute(const std::unordered_map<std::string, NodePtr> &defs, const std::string &from,
                       const std::string &eventOut, const std::string &to, const std::string &eventIn, Route &route);

} // namespace vistaro::vrml
