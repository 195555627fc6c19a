/*
 * Expands one include under different macro definitions to build the standard node types and the
 * geometry flags, and answers lookups by kind and by name. The type table is made on first use and
 * not changed afterwards, so the name index can hold pointers and string views into it. Event
 * lookups try the plain field name first, then the set_ or _changed form.
 */
#include "NodeType.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace vistaro::vrml {

NodeType::NodeType(std::string name, NodeKind kind, std::vector<FieldInfo> fields)
    : name_(std::move(name)), kind_(kind), fields_(std::move(fields))
{
}

int NodeType::find(std::string_view name) const
{
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == name) return static_cast<int>(i);
    return kNoField;
}

int NodeType::findEventIn(std::string_view name) const
{
    int i = find(name);
    // An exact match settles it: a field of that name that takes no events gives kNoField, and the
    // prefix is not tried. Otherwise set_translation is looked up as translation, which must be an
    // exposedField.
    if (i != kNoField) {
        Access a = fields_[i].access;
        return a == Access::EventIn || a == Access::ExposedField ? i : kNoField;
    }
    if (name.starts_with("set_")) {
        i = find(name.substr(4));
        if (i != kNoField && fields_[i].access == Access::ExposedField) return i;
    }
    return kNoField;
}

int NodeType::findEventOut(std::string_view name) const
{
    int i = find(name);
    if (i != kNoField) {
        Access a = fields_[i].access;
        return a == Access::EventOut || a == Access::ExposedField ? i : kNoField;
    }
    // Cuts the 8 characters of the suffix: translation_changed (19) becomes translation (11).
    if (name.ends_with("_changed")) {
        i = find(name.substr(0, name.size() - 8));
        if (i != kNoField && fields_[i].access == Access::ExposedField) return i;
    }
    return kNoField;
}

namespace {

std::vector<NodeType> buildTable()
{
    std::vector<NodeType> table;
    table.reserve(kStandardNodeCount);
    std::vector<FieldInfo> fields;
#define VRML_NODE(N) fields.clear();
// The number of the FieldType picks the FieldValue alternative, so both must keep the same order.
#define VRML_FIELD(N, f, T, A, ...)                                                          \
    fields.push_back(FieldInfo{#f, FieldType::T, Access::A,                                  \
                               FieldValue(std::in_place_index<static_cast<std::size_t>(FieldType::T)>, \
                                          ValueOf<FieldType::T>{__VA_ARGS__})});
// An entry's position must equal its NodeKind value; both follow the order of the same include.
// fields is copied here, so the next node can clear and refill it.
#define VRML_END(N) table.emplace_back(#N, NodeKind::N, fields);
#define VRML_GEOMETRY(N)
#include "NodeTable.inc"
#undef VRML_NODE
#undef VRML_FIELD
#undef VRML_END
#undef VRML_GEOMETRY
    return table;
}

const std::vector<NodeType> &table()
{
    static const std::vector<NodeType> t = buildTable();
    return t;
}

} // namespace

// kind must be a standard one: ProtoInstance is one past the last entry, so kindName answers it
// before coming here.
const NodeType &standardType(NodeKind kind) { return table()[static_cast<std::size_t>(kind)]; }

const NodeType *findStandardType(std::string_view name)
{
    static const auto index = [] {
        std::unordered_map<std::string_view, const NodeType *> m;
        for (const NodeType &t : table()) m.emplace(t.name(), &t);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

std::string_view kindName(NodeKind kind)
{
    if (kind == NodeKind::ProtoInstance) return "ProtoInstance";
    return standardType(kind).name();
}

namespace {
constexpr auto kGeometryNodes = [] {
    std::array<bool, kStandardNodeCount> is{};
#define VRML_NODE(N)
#define VRML_FIELD(N, f, T, A, ...)
#define VRML_END(N)
#define VRML_GEOMETRY(N) is[static_cast<std::size_t>(NodeKind::N)] = true;
#include "NodeTable.inc"
#undef VRML_NODE
#undef VRML_FIELD
#undef VRML_END
#undef VRML_GEOMETRY
    return is;
}();
} // namespace

bool isGeometryNode(NodeKind kind)
{
    const auto i = static_cast<std::size_t>(kind);
    // The bound check gives false for ProtoInstance, which has no entry.
    return i < kGeometryNodes.size() && kGeometryNodes[i];
}

NodeKind bindableStack(NodeKind kind) { return kind == NodeKind::OrthoViewpoint ? NodeKind::Viewpoint : kind; }

} // namespace vistaro::vrml
