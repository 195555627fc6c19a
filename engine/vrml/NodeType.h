#pragma once
// The node-type table: every VRML97 standard node with its fields, plus the
// per-node interfaces of Script nodes and PROTOs (which use the same structure).
#include "Types.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistaro::vrml {

enum class NodeKind : std::uint8_t {
#define VRML_NODE(N) N,
#define VRML_FIELD(N, f, T, A, ...)
#define VRML_END(N)
#define VRML_GEOMETRY(N)
#include "NodeTable.inc"
#undef VRML_NODE
#undef VRML_FIELD
#undef VRML_END
#undef VRML_GEOMETRY
    ProtoInstance, // an instance of a PROTO or EXTERNPROTO (see ProtoInstance in Node.h)
};
inline constexpr int kStandardNodeCount = static_cast<int>(NodeKind::ProtoInstance);

// Field index constants per node type: IndexedFaceSet::creaseAngle, Transform::children,
// ... usable wherever a FieldIndex is taken; Transform::kind is NodeKind::Transform and
// Transform::fieldCount the number of fields.
#define VRML_NODE(N)                                                                          \
    struct N {                                                                                \
        static constexpr NodeKind kind = NodeKind::N;                                         \
        enum Field : FieldIndex {
#define VRML_FIELD(N, f, T, A, ...) f,
#define VRML_END(N)                                                                           \
    fieldCount                                                                                \
    }                                                                                         \
    ;                                                                                         \
    }                                                                                         \
    ;
#define VRML_GEOMETRY(N)
#include "NodeTable.inc"
#undef VRML_NODE
#undef VRML_FIELD
#undef VRML_END
#undef VRML_GEOMETRY

struct FieldInfo {
    std::string name;
    FieldType type;
    Access access;
    FieldValue defaultValue; // for eventIns/eventOuts the type's zero value
};

class NodeType {
public:
    NodeType(std::string name, NodeKind kind, std::vector<FieldInfo> fields);

    const std::string &name() const { return name_; }
    NodeKind kind() const { return kind_; }
    bool isStandard() const { return kind_ != NodeKind::ProtoInstance && !custom_; }
    std::span<const FieldInfo> fields() const { return fields_; }
    std::size_t fieldCount() const { return fields_.size(); }
    const FieldInfo &field(FieldIndex i) const { return fields_[i]; }

    // Exact field name, any access; kNoField when absent.
    int find(std::string_view name) const;
    // A name usable as eventIn: an eventIn, an exposedField, or "set_" + exposedField.
    int findEventIn(std::string_view name) const;
    // A name usable as eventOut: an eventOut, an exposedField, or exposedField + "_changed".
    int findEventOut(std::string_view name) const;

    // Script types start with the three standard Script fields; set by the reader.
    void markCustom() { custom_ = true; }
    void appendField(FieldInfo f) { fields_.push_back(std::move(f)); }

private:
    std::string name_;
    NodeKind kind_;
    bool custom_ = false;
    std::vector<FieldInfo> fields_;
};

// The 54 standard node types, indexed by NodeKind.
const NodeType &standardType(NodeKind kind);

// Nodes that go into a Shape's geometry field (Text included).
bool isGeometryNode(NodeKind kind);
// The bindable stack a node is on: X3D's OrthoViewpoint shares Viewpoint's (its fields
// stand at Viewpoint's indices, fieldOfView excepted); every other kind has its own.
NodeKind bindableStack(NodeKind kind);
// Standard type by name ("Transform"); nullptr when not a VRML97 node.
const NodeType *findStandardType(std::string_view name);
std::string_view kindName(NodeKind kind);

} // namespace vistaro::vrml
