/*
 * Answers questions about a world once it is read, and breaks its nodes' reference cycles when it
 * is destroyed. The search for bindable nodes walks the tree with a collector that remembers the
 * nodes it has met. The EXPORT, IMPORT and ROUTE helpers look names up in the DEF table they are
 * given and write to a map or the route only after their checks pass, so a dropped statement
 * leaves nothing behind but the returned text.
 */
#include "Scene.h"

#include <algorithm>
#include <unordered_set>

namespace vistaro::vrml {

// Nodes own one another through shared pointers, so a cycle would outlive the vectors that hold
// it. The bodies of PROTOs are cleared through their own lists, besides allNodes.
Scene::~Scene()
{
    for (const NodePtr &n : allNodes) n->clearReferences();
    for (const auto &p : protos) {
        for (const NodePtr &n : p->body) n->clearReferences();
    }
}

std::size_t Scene::errorCount() const
{
    return std::count_if(diagnostics.begin(), diagnostics.end(), [](const Diagnostic &d) { return d.isError(); });
}

std::size_t Scene::warningCount() const { return diagnostics.size() - errorCount(); }

NodePtr Scene::findDef(const std::string &name) const
{
    auto it = defs.find(name);
    return it == defs.end() ? nullptr : it->second;
}

namespace {
// Each node is looked at once: a PROTO instance's field values are mostly the nodes
// its body holds through IS, so following both without a visited set doubles the work
// per nesting level (H-Anim humanoids nest 20-30 Joints).
struct BindableCollector {
    NodeKind kind;
    bool withInlines;
    std::vector<NodePtr> &out;
    std::unordered_set<const Node *> seen{};
    int depth = 0;

    void collect(const std::vector<NodePtr> &nodes)
    {
        for (const NodePtr &n : nodes) collect(n);
    }
    void collect(const NodePtr &n)
    {
        // The depth test comes before the insert, so a node refused for its depth is not marked as
        // seen and can still be collected along a shorter path.
        if (!n || depth > 1000 || !seen.insert(n.get()).second) return;
        // Added before its descendants are visited, which gives the depth-first order.
        if (bindableStack(n->kind()) == kind) out.push_back(n);
        ++depth;
        if (const ProtoInstance *p = n->protoInstance()) collect(p->body);
        if (!n->is(NodeKind::Script)) {
            for (std::size_t i = 0; i < n->fieldCount(); ++i) {
                const FieldValue &v = n->get(static_cast<FieldIndex>(i));
                if (n->type().field(static_cast<FieldIndex>(i)).access == Access::EventIn) continue;
                // get_if by type compiles because NodePtr and its vector each occur once in
                // FieldValue; double, for one, occurs twice.
                if (auto *s = std::get_if<NodePtr>(&v)) collect(*s);
                else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) collect(*l);
            }
        }
        if (withInlines && n->inlineScene()) collect(n->inlineScene()->roots);
        --depth;
    }
};
} // namespace

std::vector<NodePtr> Scene::bindables(NodeKind kind, bool withInlines) const
{
    std::vector<NodePtr> out;
    BindableCollector{kind, withInlines, out}.collect(roots);
    return out;
}

// The result points into the inlined Scene or the PROTO declaration and is valid only as long as
// that object lives.
const std::string *contentBase(const Node &n)
{
    if (n.is(NodeKind::Inline)) return n.inlineScene() ? &n.inlineScene()->url : nullptr;
    const ProtoInstance *pi = n.protoInstance();
    if (pi && pi->decl && pi->decl->external && !pi->decl->resolvedUrl.empty()) return &pi->decl->resolvedUrl;
    return nullptr;
}

std::string exportNode(Scene &scene, const std::unordered_map<std::string, NodePtr> &defs, const std::string &localDef,
                       const std::string &as)
{
    const auto it = defs.find(localDef);
    if (it == defs.end()) return "EXPORT " + localDef + ": no node named '" + localDef + "'; dropped";
    // A later EXPORT under the same name replaces the earlier one.
    scene.exports[as.empty() ? localDef : as] = it->second;
    return {};
}

std::string importNode(std::unordered_map<std::string, NodePtr> &defs, const std::string &inlineDef,
                       const std::string &exported, const std::string &as)
{
    const std::string text = "IMPORT " + inlineDef + "." + exported;
    const auto it = defs.find(inlineDef);
    // concrete() lets the name also stand for a PROTO instance that resolves to an Inline.
    const Node *inl = it == defs.end() ? nullptr : it->second->concrete();
    if (!inl || !inl->is(NodeKind::Inline)) return text + ": no Inline named '" + inlineDef + "'; dropped";
    const auto &scene = inl->inlineScene();
    if (!scene) return text + ": the Inline was not loaded; dropped";
    const auto found = scene->exports.find(exported);
    if (found == scene->exports.end()) return text + ": " + inlineDef + " exports no '" + exported + "'; dropped";
    defs[as.empty() ? exported : as] = found->second;
    return {};
}

std::string checkRoute(const std::unordered_map<std::string, NodePtr> &defs, const std::string &from,
                       const std::string &eventOut, const std::string &to, const std::string &eventIn, Route &route)
{
    const std::string text = "ROUTE " + from + "." + eventOut + " TO " + to + "." + eventIn;
    const auto fromIt = defs.find(from), toIt = defs.find(to);
    if (fromIt == defs.end() || toIt == defs.end())
        return text + ": no node named '" + (fromIt == defs.end() ? from : to) + "'; dropped";
    const NodeType &ft = fromIt->second->type(), &tt = toIt->second->type();
    // Kept as int because kNoField is -1, which the unsigned FieldIndex cannot hold; the casts
    // come after both checks.
    const int fo = ft.findEventOut(eventOut), ti = tt.findEventIn(eventIn);
    if (fo == kNoField) return text + ": " + ft.name() + " has no eventOut '" + eventOut + "'; dropped";
    if (ti == kNoField) return text + ": " + tt.name() + " has no eventIn '" + eventIn + "'; dropped";
    // The types must be equal, not just stored alike: SFTime to SFDouble is dropped although both
    // hold a double.
    const FieldType a = ft.field(static_cast<FieldIndex>(fo)).type, b = tt.field(static_cast<FieldIndex>(ti)).type;
    if (a != b)
        return text + ": types differ (" + std::string(fieldTypeName(a)) + " to " + std::string(fieldTypeName(b)) +
               "); dropped";
    route = {fromIt->second, static_cast<FieldIndex>(fo), toIt->second, static_cast<FieldIndex>(ti)};
    return {};
}

} // namespace vistaro::vrml
