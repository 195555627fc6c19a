#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// X3D (ISO/IEC 19775/19776) encodings read into the VRML97 scene model: the names X3D
// gives to access types and field types, the default containerField of each node, and
// the XML encoding's reader.
#include "vrml/Reader.h"

#include <string>
#include <string_view>

namespace vistaro::vrml {

// "inputOnly", "outputOnly", "initializeOnly", "inputOutput" and the VRML97 names.
bool parseX3dAccess(std::string_view name, Access &out);
// VRML97's type names and those X3D adds (SFDouble, SFVec3d, MFBool, SFMatrix4f, ...).
bool parseX3dFieldType(std::string_view name, FieldType &out);
// A field by its X3D name (Switch and LOD call their lists children); kNoField when absent.
int findX3dField(const NodeType &type, std::string_view name);
// X3D fields the scene model lacks whose value is what VRML97 does anyway (solid TRUE on
// a Text, visible TRUE, ...) or that only label or hint: read quietly.
bool isQuietX3dField(const NodeType &type, std::string_view name, std::string_view value);
// Fields X3D added to VRML97 nodes (Inline load, the lights' global, the primitives' solid,
// ...): unknown in VRML97 worlds.
bool isX3dOnlyField(const NodeType &type, FieldIndex field);
// The field of its parent an XML element of this node type fills when it names none.
std::string_view defaultContainerField(const NodeType &type);
// Nodes that exist only in X3D: a VRML97 world does not know them.
bool isX3dOnly(NodeKind kind);
// "#X3D V3.0 utf8" to "#X3D V4.0 utf8", at the start of head.
bool isX3dClassicHeader(std::string_view head);
// "3.3" -> 33, "4.0" -> 40 (major ×10 + minor); 0 when the text is no version.
int x3dVersionNumber(std::string_view version);
// Metadata nodes: read and kept out of the drawn scene.
bool isMetadataName(std::string_view name);

// What the XML reader borrows from the classic reader: its field-value parser, its
// Inline loading and its PROTO expansion with the same limits.
class ReaderHost {
public:
    virtual ~ReaderHost() = default;
    virtual const ReadOptions &options() const = 0;
    virtual void report(Diagnostic d) = 0;
    // One value in the classic syntax (MF values in brackets); false with a message.
    virtual bool parseValue(FieldType type, std::string_view text, FieldValue &out, std::string &error) = 0;
    // One value at the start of text, and how many of its bytes it took.
    virtual bool parseValuePrefix(FieldType type, std::string_view text, FieldValue &out, std::size_t &used,
                                  std::string &error) = 0;
    // An MF value as XML gives it: the elements alone, no brackets.
    virtual bool parseList(FieldType type, std::string_view text, FieldValue &out, std::string &error) = 0;
    virtual void loadInline(Node &inlineNode) = 0;
    // Expands a PROTO instance whose fields are set; `specified` marks those given.
    virtual void expand(const NodePtr &instance, const std::shared_ptr<ProtoDecl> &decl,
                        const std::vector<bool> &specified, std::uint32_t line, std::uint32_t column) = 0;
    // A declaration whose body is read: how deep its instance chains go (for the limit).
    virtual void setProtoDepth(const ProtoDecl &decl, int depth) = 0;
    virtual int protoDepth(const ProtoDecl &decl) const = 0;
    // Finds the body of an external declaration from its urls (fields take its defaults).
    virtual void resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, std::uint32_t line,
                               std::uint32_t column) = 0;
    // Charges memory about to be used to the load's budget (ends the load past it, or
    // when it is cancelled).
    virtual void charge(std::size_t bytes) = 0;
};

// True when the text looks like X3D's XML encoding.
bool looksLikeX3dXml(std::string_view text);
// Reads an X3D XML document into scene; returns whether the world counts as read
// (something was read, or nothing went wrong). inPlace: text may be written to (a private
// mapping, a buffer of the caller's own) and is parsed where it lies instead of copied.
bool readX3dXml(ReaderHost &host, Scene &scene, std::string_view text, const std::string &url, bool inPlace = false);

} // namespace vistaro::vrml
