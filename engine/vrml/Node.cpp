#include "Node.h"
#include "Scene.h"

namespace vistaro::vrml {

namespace {
void initValues(const NodeType &t, std::vector<FieldValue> &values)
{
    values.reserve(t.fieldCount());
    for (const FieldInfo &f : t.fields()) values.push_back(f.defaultValue);
}
} // namespace

Node::Node(const NodeType &type) : type_(&type) { initValues(type, values_); }

Node::Node(std::shared_ptr<const NodeType> type) : type_(type.get()), ownedType_(std::move(type))
{
    initValues(*type_, values_);
}

Node::~Node() = default;

bool Node::set(FieldIndex i, FieldValue v)
{
    if (i >= values_.size() || v.index() != values_[i].index()) return false;
    values_[i] = std::move(v);
    touch(i);
    return true;
}

void Node::setProtoInstance(std::unique_ptr<ProtoInstance> p) { proto_ = std::move(p); }

const Node *Node::concrete() const
{
    const Node *n = this;
    for (int guard = 0; n && n->proto_ && guard < 1000; ++guard)
        n = n->proto_->body.empty() ? nullptr : n->proto_->body.front().get();
    return n && n->proto_ ? nullptr : n;
}

Node *Node::concrete() { return const_cast<Node *>(static_cast<const Node *>(this)->concrete()); }

const Node *Node::sfNodeConcrete(FieldIndex i) const
{
    const NodePtr &p = sfNode(i);
    return p ? p->concrete() : nullptr;
}

const std::vector<NodePtr> &Node::inlineChildren() const
{
    static const std::vector<NodePtr> none;
    return inline_ ? inline_->roots : none;
}

void Node::clearReferences()
{
    for (FieldValue &v : values_) {
        if (auto *p = std::get_if<NodePtr>(&v)) p->reset();
        else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) l->clear();
    }
    proto_.reset();
    inline_.reset();
}

NodePtr Node::cloneShallow() const
{
    NodePtr n = ownedType_ ? std::make_shared<Node>(ownedType_) : std::make_shared<Node>(*type_);
    n->name_ = name_;
    n->values_ = values_;
    n->line = line;
    n->column = column;
    n->clearReferences();
    return n;
}

FieldIndex Node::addField(FieldInfo info)
{
    assert(ownedType_ && ownedType_.use_count() == 1);
    auto *t = const_cast<NodeType *>(ownedType_.get());
    values_.push_back(info.defaultValue);
    if (!fieldVersions_.empty()) fieldVersions_.push_back(0);
    t->appendField(std::move(info));
    return static_cast<FieldIndex>(values_.size() - 1);
}

NodePtr makeNode(NodeKind kind) { return std::make_shared<Node>(standardType(kind)); }

} // namespace vistaro::vrml
