#include "Traverse.h"

#include <algorithm>

namespace vistaro::vrml {

namespace {
void add(const NodePtr &p, std::vector<const Node *> &out)
{
    if (!p) return;
    if (const Node *c = p->concrete()) out.push_back(c);
}
void addAll(const std::vector<NodePtr> &l, std::vector<const Node *> &out)
{
    for (const NodePtr &p : l) add(p, out);
}
} // namespace

void drawnChildren(const Node &node, std::vector<const Node *> &out, bool followInlines)
{
    switch (node.kind()) {
    case NodeKind::Switch: {
        const auto &choice = node.mfNode(Switch::choice);
        int which = node.sfInt32(Switch::whichChoice);
        if (which >= 0 && static_cast<std::size_t>(which) < choice.size()) add(choice[which], out);
        return;
    }
    case NodeKind::LOD: {
        const auto &level = node.mfNode(LOD::level);
        if (!level.empty()) add(level.front(), out);
        return;
    }
    case NodeKind::Inline:
        if (followInlines) addAll(node.inlineChildren(), out);
        return;
    case NodeKind::Script:
    case NodeKind::ProtoInstance:
        return;
    case NodeKind::Collision:
        addAll(node.mfNode(Collision::children), out);
        return;
    default: break;
    }
    const NodeType &t = node.type();
    for (std::size_t i = 0; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(static_cast<FieldIndex>(i));
        if (f.access == Access::EventIn || f.access == Access::EventOut) continue;
        if (f.type == FieldType::SFNode) add(node.sfNode(static_cast<FieldIndex>(i)), out);
        else if (f.type == FieldType::MFNode) addAll(node.mfNode(static_cast<FieldIndex>(i)), out);
    }
}

namespace {
struct Walker {
    SceneVisitor &visitor;
    const TraverseOptions &options;
    std::vector<const Node *> path;
    std::size_t visits = 0;
    bool stopped = false;

    void visit(const Node &n)
    {
        if (static_cast<int>(path.size()) >= options.maxDepth) return;
        if (visits >= options.maxVisits) {
            stopped = true;
            return;
        }
        ++visits;
        if (std::find(path.begin(), path.end(), &n) != path.end()) return;
        if (!visitor.enter(n)) {
            visitor.leave(n);
            return;
        }
        path.push_back(&n);
        std::vector<const Node *> children;
        drawnChildren(n, children, options.followInlines);
        for (const Node *c : children) visit(*c);
        path.pop_back();
        visitor.leave(n);
    }
};
} // namespace

bool traverse(const std::vector<NodePtr> &roots, SceneVisitor &visitor, const TraverseOptions &options)
{
    Walker w{visitor, options, {}};
    for (const NodePtr &r : roots)
        if (r)
            if (const Node *c = r->concrete()) w.visit(*c);
    return !w.stopped;
}

} // namespace vistaro::vrml
