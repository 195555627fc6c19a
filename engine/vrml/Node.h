#pragma once
// Scene graph nodes. Nodes are shared (DEF/USE refer to one object) and mutable:
// every write through set()/edit() bumps the node's version and the field's version,
// so caches (meshes, GPU buffers) can compare versions instead of values.
#include "NodeType.h"

#include <cassert>
#include <memory>
#include <string>
#include <vector>

namespace vistaro::vrml {

class Scene;
struct ProtoDecl;

// A ROUTE: eventOut fromField of `from` to eventIn toField of `to` (§4.10).
// Field indices refer to the node's own type; for exposedFields they name the field
// itself (set_x / x_changed are resolved to x).
struct Route {
    NodePtr from;
    FieldIndex fromField = 0;
    NodePtr to;
    FieldIndex toField = 0;
    friend bool operator==(const Route &, const Route &) = default;
};

// `interfaceField` of the instance IS `innerField` of `inner` (§4.8.3).
struct IsMapping {
    FieldIndex interfaceField = 0;
    NodePtr inner;
    FieldIndex innerField = 0;
};

// The expansion of a PROTO instance. body[0] is what the instance is when drawn;
// the other body nodes are live (sensors, scripts, interpolators) but not drawn.
struct ProtoInstance {
    std::shared_ptr<const ProtoDecl> decl;
    std::vector<NodePtr> body;
    std::vector<IsMapping> is;     // sorted by interfaceField
    std::vector<Route> routes;     // ROUTEs declared inside the body
};

class Node {
public:
    explicit Node(const NodeType &type);                  // a standard node, fields at defaults
    explicit Node(std::shared_ptr<const NodeType> type);  // Script or PROTO instance
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    ~Node();

    const NodeType &type() const { return *type_; }
    NodeKind kind() const { return type_->kind(); }
    const std::string &typeName() const { return type_->name(); }
    bool is(NodeKind k) const { return type_->kind() == k; }
    template <class N> bool is() const { return type_->kind() == N::kind; }

    // DEF name; empty when the node was not named.
    const std::string &name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    std::size_t fieldCount() const { return values_.size(); }
    const FieldValue &get(FieldIndex i) const { return values_[i]; }
    template <FieldType T> const ValueOf<T> &as(FieldIndex i) const
    {
        assert(values_[i].index() == static_cast<std::size_t>(T));
        return *std::get_if<static_cast<std::size_t>(T)>(&values_[i]);
    }

    bool sfBool(FieldIndex i) const { return as<FieldType::SFBool>(i); }
    float sfFloat(FieldIndex i) const { return as<FieldType::SFFloat>(i); }
    std::int32_t sfInt32(FieldIndex i) const { return as<FieldType::SFInt32>(i); }
    double sfTime(FieldIndex i) const { return as<FieldType::SFTime>(i); }
    const ColorRGB &sfColor(FieldIndex i) const { return as<FieldType::SFColor>(i); }
    const Vec2f &sfVec2f(FieldIndex i) const { return as<FieldType::SFVec2f>(i); }
    const Vec3f &sfVec3f(FieldIndex i) const { return as<FieldType::SFVec3f>(i); }
    const Rotation &sfRotation(FieldIndex i) const { return as<FieldType::SFRotation>(i); }
    const std::string &sfString(FieldIndex i) const { return as<FieldType::SFString>(i); }
    const Image &sfImage(FieldIndex i) const { return as<FieldType::SFImage>(i); }
    const NodePtr &sfNode(FieldIndex i) const { return as<FieldType::SFNode>(i); }
    const std::vector<ColorRGB> &mfColor(FieldIndex i) const { return as<FieldType::MFColor>(i); }
    const std::vector<float> &mfFloat(FieldIndex i) const { return as<FieldType::MFFloat>(i); }
    const std::vector<std::int32_t> &mfInt32(FieldIndex i) const { return as<FieldType::MFInt32>(i); }
    const std::vector<double> &mfTime(FieldIndex i) const { return as<FieldType::MFTime>(i); }
    const std::vector<Vec2f> &mfVec2f(FieldIndex i) const { return as<FieldType::MFVec2f>(i); }
    const std::vector<Vec3f> &mfVec3f(FieldIndex i) const { return as<FieldType::MFVec3f>(i); }
    const std::vector<Rotation> &mfRotation(FieldIndex i) const { return as<FieldType::MFRotation>(i); }
    const std::vector<std::string> &mfString(FieldIndex i) const { return as<FieldType::MFString>(i); }
    const std::vector<NodePtr> &mfNode(FieldIndex i) const { return as<FieldType::MFNode>(i); }

    // SFNode field resolved through PROTO instances (see concrete()); nullptr when NULL.
    const Node *sfNodeConcrete(FieldIndex i) const;

    // Replaces a value; false (and no change) when its type differs from the field's.
    bool set(FieldIndex i, FieldValue v);
    // Typed in-place access for a write; bumps the versions. Valid until the next call.
    template <FieldType T> ValueOf<T> &edit(FieldIndex i)
    {
        touch(i);
        return *std::get_if<static_cast<std::size_t>(T)>(&values_[i]);
    }
    // Write access without a version change, for building a node before anyone observes it.
    FieldValue &initValue(FieldIndex i) { return values_[i]; }
    // Marks a field changed without writing it (after an edit through another path).
    void touch(FieldIndex i)
    {
        ++version_;
        if (fieldVersions_.empty()) fieldVersions_.assign(values_.size(), 0); // most nodes never change
        ++fieldVersions_[i];
    }
    // Starts at 0 and grows by one with every change of any field.
    std::uint64_t version() const { return version_; }
    std::uint32_t fieldVersion(FieldIndex i) const { return i < fieldVersions_.size() ? fieldVersions_[i] : 0; }

    // PROTO instances: the expansion; nullptr for other nodes.
    const ProtoInstance *protoInstance() const { return proto_.get(); }
    ProtoInstance *protoInstance() { return proto_.get(); }
    void setProtoInstance(std::unique_ptr<ProtoInstance> p);
    // What this node is when drawn: itself, or for a PROTO instance the first node
    // of its body (recursively); nullptr for an instance with an empty body.
    const Node *concrete() const;
    Node *concrete();

    // Inline nodes: the world read from url (nullptr until loaded or when it failed).
    const std::shared_ptr<Scene> &inlineScene() const { return inline_; }
    void setInlineScene(std::shared_ptr<Scene> s) { inline_ = std::move(s); }
    const std::vector<NodePtr> &inlineChildren() const;

    // Where the node starts in its file (1-based; 0 when created by code).
    std::uint32_t line = 0, column = 0;

    // Drops every node reference held in fields and expansions (breaks DEF/USE cycles).
    void clearReferences();

    // A copy with the same type, DEF name, position and field values; node references,
    // the expansion and the inline scene are not copied (the copy has none).
    NodePtr cloneShallow() const;
    // Script nodes while being read: appends a declaration to the node's own interface
    // and returns its index. Only valid for a node whose custom type it alone holds.
    FieldIndex addField(FieldInfo info);

private:
    const NodeType *type_;
    std::shared_ptr<const NodeType> ownedType_;
    std::string name_;
    std::vector<FieldValue> values_;
    std::vector<std::uint32_t> fieldVersions_;
    std::uint64_t version_ = 0;
    std::unique_ptr<ProtoInstance> proto_;
    std::shared_ptr<Scene> inline_;
};

// A new standard node with default field values.
NodePtr makeNode(NodeKind kind);
template <class N> NodePtr makeNode() { return makeNode(N::kind); }

} // namespace vistaro::vrml
