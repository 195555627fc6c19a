#include "Scene.h"
#include "Traverse.h"

#include <algorithm>

namespace vistaro::vrml {

std::string Diagnostic::position() const
{
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

std::string Diagnostic::toString() const
{
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
           (isError() ? "error: " : "warning: ") + message;
}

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
void collect(const std::vector<NodePtr> &nodes, NodeKind kind, bool withInlines, std::vector<NodePtr> &out,
             std::vector<const Node *> &path)
{
    for (const NodePtr &n : nodes) {
        if (!n || std::find(path.begin(), path.end(), n.get()) != path.end() || path.size() > 1000) continue;
        if (n->kind() == kind) out.push_back(n);
        path.push_back(n.get());
        if (const ProtoInstance *p = n->protoInstance()) collect(p->body, kind, withInlines, out, path);
        if (!n->is(NodeKind::Script)) {
            for (std::size_t i = 0; i < n->fieldCount(); ++i) {
                const FieldValue &v = n->get(static_cast<FieldIndex>(i));
                if (n->type().field(static_cast<FieldIndex>(i)).access == Access::EventIn) continue;
                if (auto *s = std::get_if<NodePtr>(&v)) {
                    if (*s) collect({*s}, kind, withInlines, out, path);
                } else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) {
                    collect(*l, kind, withInlines, out, path);
                }
            }
        }
        if (withInlines && n->inlineScene()) collect(n->inlineScene()->roots, kind, withInlines, out, path);
        path.pop_back();
    }
}
} // namespace

std::vector<NodePtr> Scene::bindables(NodeKind kind, bool withInlines) const
{
    std::vector<NodePtr> out;
    std::vector<const Node *> path;
    collect(roots, kind, withInlines, out, path);
    return out;
}

const std::string *contentBase(const Node &n)
{
    if (n.is(NodeKind::Inline)) return n.inlineScene() ? &n.inlineScene()->url : nullptr;
    const ProtoInstance *pi = n.protoInstance();
    if (pi && pi->decl && pi->decl->external && !pi->decl->resolvedUrl.empty()) return &pi->decl->resolvedUrl;
    return nullptr;
}

} // namespace vistaro::vrml
