/*
 * Turns PROTO and EXTERNPROTO declarations into working instances. While a body is read, IS
 * statements record which inner field each interface field drives; when an instance is read, its
 * own fields are parsed first, then the declaration's body, mappings and routes are copied into it
 * and the given values are pushed inward. An EXTERNPROTO borrows body, routes and mappings from a
 * PROTO in this or another file, so it must be resolved before its instances can expand. Depth,
 * instance count, node count and memory budget are shared through the read context, and an
 * instance that passes a limit keeps its declaration but gets no body.
 */
#include "vrml/detail/read/Proto.h"

#include "vrml/detail/read/Parser.h"

#include <sys/stat.h>

#include <algorithm>

namespace vistaro::vrml::read {

namespace {

// An instance a limit or an unresolved declaration leaves without a body.
void leaveUnexpanded(Node &inst, const std::shared_ptr<const ProtoDecl> &decl)
{
    // Only the declaration is kept, so the node still tells which PROTO it came from while body,
    // mappings and routes are empty.
    inst.setProtoInstance(std::make_unique<ProtoInstance>(ProtoInstance{decl, {}, {}, {}}));
}

// Copies PROTO bodies for instances, keeping sharing inside the copy.
struct Cloner {
    // Receives every copy made, in the order the copies are created: a parent comes before its
    // children.
    std::vector<NodePtr> &registry;
    // Counts distinct nodes copied by this Cloner, not references to them.
    std::size_t budget;
    Context *ctx; // charged for every copy; nullptr: nothing charged
    // From original to copy. Body, IS mappings, routes and node-valued defaults all go through the
    // same map, so they meet in the same copies.
    std::unordered_map<const Node *, NodePtr> map;
    // Stays set once the budget has stopped a copy; the result then has null holes and expand
    // discards it.
    bool exhausted = false;

    NodePtr clone(const NodePtr &n)
    {
        if (!n) return nullptr;
        auto it = map.find(n.get());
        // A node used twice in the body becomes one copy used twice, and it is counted against the
        // budget once.
        if (it != map.end()) return it->second;
        // With a budget of 3, the fourth distinct node comes back null and sets exhausted, while
        // further references to the first three still resolve.
        if (map.size() >= budget) {
            exhausted = true;
            return nullptr;
        }
        NodePtr c = n->cloneShallow();
        if (ctx) ctx->chargeSmall(nodeBytes(*c), "PROTO expansions");
        // Entered before the fields are visited, so that a path leading back to this node finds
        // the copy instead of recursing without end.
        map.emplace(n.get(), c);
        registry.push_back(c);
        for (std::size_t i = 0; i < n->fieldCount(); ++i) {
            const FieldValue &v = n->get(static_cast<FieldIndex>(i));
            if (auto *s = std::get_if<NodePtr>(&v)) {
                // Null pointers and empty lists need no work; what is not null has to be replaced,
                // or the copy would point into the declaration's own body.
                if (*s) c->initValue(static_cast<FieldIndex>(i)) = clone(*s);
            } else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) {
                if (!l->empty()) c->initValue(static_cast<FieldIndex>(i)) = cloneAll(*l);
            }
        }
        // A nested instance was already expanded when the outer body was read, so its expansion is
        // copied along rather than built anew from its declaration.
        if (const ProtoInstance *pi = n->protoInstance()) c->setProtoInstance(cloneInstance(*pi));
        // The inlined scene is handed on as it is; its nodes do not pass through clone and do not
        // count against the budget.
        c->setInlineScene(n->inlineScene());
        return c;
    }
    std::vector<NodePtr> cloneAll(const std::vector<NodePtr> &l)
    {
        std::vector<NodePtr> r;
        r.reserve(l.size());
        for (const NodePtr &p : l) r.push_back(clone(p));
        return r;
    }
    std::vector<IsMapping> cloneIs(const std::vector<IsMapping> &is)
    {
        std::vector<IsMapping> r;
        r.reserve(is.size());
        // If the inner node was copied with the body, the map returns that very copy, so the
        // mapping drives the node the instance shows.
        for (const IsMapping &m : is) r.push_back({m.interfaceField, clone(m.inner), m.innerField});
        return r;
    }
    std::vector<Route> cloneRoutes(const std::vector<Route> &routes)
    {
        std::vector<Route> r;
        r.reserve(routes.size());
        for (const Route &rt : routes) r.push_back({clone(rt.from), rt.fromField, clone(rt.to), rt.toField});
        return r;
    }
    std::unique_ptr<ProtoInstance> cloneInstance(const ProtoInstance &pi)
    {
        auto r = std::make_unique<ProtoInstance>();
        r->decl = pi.decl;
        r->body = cloneAll(pi.body);
        r->is = cloneIs(pi.is);
        r->routes = cloneRoutes(pi.routes);
        return r;
    }
};

} // namespace

// An inner exposedField may stand behind any kind of interface field; the other kinds need an
// exact match. So an exposedField can be IS an eventIn, but a field cannot be IS an exposedField,
// since it could not take events.
bool isCompatible(Access inner, Access iface)
{
    switch (inner) {
    case Access::ExposedField: return true;
    case Access::Field: return iface == Access::Field;
    case Access::EventIn: return iface == Access::EventIn;
    case Access::EventOut: return iface == Access::EventOut;
    }
    return false;
}

// Writes one field and follows IS mappings inward, so that a value given to an outer instance
// reaches nested instances as well. An index out of range or a value of another variant
// alternative is ignored without a report. The guard lets calls 0 to 64 write and stops the next
// one, which bounds the recursion even if mappings lead back to themselves.
void assignField(Node &n, FieldIndex i, const FieldValue &v, bool observed, int guard)
{
    if (i >= n.fieldCount() || v.index() != n.get(i).index() || guard > 64) return;
    // Node::set is used for changes to a live instance, initValue for filling in nodes during
    // reading or expansion.
    if (observed) n.set(i, v);
    else n.initValue(i) = v;
    if (ProtoInstance *pi = n.protoInstance()) {
        // One interface field may drive several inner fields, so the scan does not stop at the
        // first match. Inner fields that are pure events hold no value and are passed over.
        for (const IsMapping &m : pi->is)
            if (m.interfaceField == i && m.inner && holdsValue(m.inner->type().field(m.innerField).access))
                assignField(*m.inner, m.innerField, v, observed, guard + 1);
    }
}

// Copies the declaration into inst, then gives it its own node defaults and pushes the specified
// values inward. specified is indexed by interface field. Returns false if the body needs more
// than budget nodes; inst then has the declaration without a body. The declaration itself is never
// changed, so any number of instances can be made from it.
bool expand(Node &inst, const std::shared_ptr<const ProtoDecl> &decl, const std::vector<bool> &specified,
            std::vector<NodePtr> &registry, std::size_t budget, bool observed, std::size_t *cloned,
            Context *ctx)
{
    Cloner c{registry, budget, ctx, {}, false};
    auto pi = std::make_unique<ProtoInstance>();
    pi->decl = decl;
    pi->body = c.cloneAll(decl->body);
    pi->is = c.cloneIs(decl->is);
    // Groups the mappings by interface field; the stable sort keeps declaration order among those
    // of the same field.
    std::stable_sort(pi->is.begin(), pi->is.end(),
                     [](const IsMapping &a, const IsMapping &b) { return a.interfaceField < b.interfaceField; });
    pi->routes = c.cloneRoutes(decl->routes);
    if (cloned) *cloned = c.map.size();
    if (c.exhausted) {
        leaveUnexpanded(inst, decl);
        return false;
    }
    // Unspecified node-valued fields get their own copy of the declared default.
    for (std::size_t i = 0; i < inst.fieldCount(); ++i) {
        // A value written in the file belongs to this instance already and must not be copied.
        if (i < specified.size() && specified[i]) continue;
        const FieldValue &v = inst.get(static_cast<FieldIndex>(i));
        if (auto *s = std::get_if<NodePtr>(&v)) {
            // The same Cloner is used as for the body: parseIs put the default node into the inner
            // field too, so both the interface field and the inner field end up with one shared
            // copy.
            if (*s) inst.initValue(static_cast<FieldIndex>(i)) = c.clone(*s);
        } else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) {
            if (!l->empty()) inst.initValue(static_cast<FieldIndex>(i)) = c.cloneAll(*l);
        }
    }
    inst.setProtoInstance(std::move(pi));
    // pi has been moved from, so the mappings are reached through the instance from here on.
    ProtoInstance &p = *inst.protoInstance();
    for (const IsMapping &m : p.is) {
        if (!m.inner) continue;
        // Nothing to push for an unspecified field: parseIs stored the interface default in the
        // body node, and the copy carries it.
        if (m.interfaceField < specified.size() && !specified[m.interfaceField]) continue;
        if (!holdsValue(inst.type().field(m.interfaceField).access)) continue;
        if (!holdsValue(m.inner->type().field(m.innerField).access)) continue;
        // Goes through assignField rather than a plain write because the inner node may itself be
        // an expanded instance with mappings of its own.
        assignField(*m.inner, m.innerField, inst.get(m.interfaceField), observed);
    }
    return true;
}

// -- IS, EXTERNPROTO and the limits on instances ------------------------------------------

void Parser::parseIs(const NodePtr &nodePtr, FieldIndex fi, const char *at)
{
    Node &node = *nodePtr;
    // Taken after skip(), so that reports about the name point at the name and not at the space
    // before it.
    const char *nameAt = (skip(), p_);
    std::string_view ifaceName = expectIdent("an interface name after IS");
    if (!scope_->proto) fail(at, "IS outside a PROTO body");
    const NodeType &iface = *scope_->proto->interfaceType;
    int ii = iface.find(ifaceName);
    if (ii == kNoField)
        fail(nameAt, "'" + std::string(ifaceName) + "' is not in the interface of PROTO " + scope_->proto->name);
    const FieldInfo &inner = node.type().field(fi);
    const FieldInfo &outer = iface.field(static_cast<FieldIndex>(ii));
    if (inner.type != outer.type)
        fail(nameAt, "IS type mismatch: " + inner.name + " is " + std::string(fieldTypeName(inner.type)) + ", " +
                         outer.name + " is " + std::string(fieldTypeName(outer.type)));
    if (!isCompatible(inner.access, outer.access))
        fail(nameAt, std::string(accessName(inner.access)) + " " + inner.name + " cannot be IS " +
                         std::string(accessName(outer.access)) + " " + outer.name);
    // The mapping refers to the node in the declaration's body; expand translates it to the copy
    // for each instance.
    scope_->proto->is.push_back({static_cast<FieldIndex>(ii), nodePtr, fi});
    // Giving the body node the interface default now is what lets expand skip the fields an
    // instance leaves out.
    if (holdsValue(inner.access) && holdsValue(outer.access)) assignField(node, fi, outer.defaultValue, false);
}

// Reads an EXTERNPROTO's file at most once per context and keeps the scene for later declarations
// that name the same URL. The result can be null, or a scene whose ok is false, so callers must
// test both.
std::shared_ptr<Scene> Parser::library(const std::string &fileUrl, std::string &error)
{
    auto it = ctx_.libraries.find(fileUrl);
    if (it != ctx_.libraries.end()) return it->second;
    // The chain lists the files now being read as libraries; meeting one again, or a chain as long
    // as maxInlineDepth, ends the descent.
    if (std::find(ctx_.libraryChain.begin(), ctx_.libraryChain.end(), fileUrl) != ctx_.libraryChain.end() ||
        ctx_.libraryChain.size() >= static_cast<std::size_t>(ctx_.options.limits.maxInlineDepth)) {
        error = "EXTERNPROTO files refer to each other in a cycle";
        return nullptr;
    }
    std::string data;
    std::optional<BudgetCharge> held;
    if (!ctx_.fetch(fileUrl, data, error, held)) {
        // The failure is remembered as null, so many declarations naming a missing file cause one
        // fetch.
        ctx_.libraries[fileUrl] = nullptr;
        return nullptr;
    }
    auto lib = readNested(fileUrl, data, ctx_.libraryChain);
    ctx_.libraries[fileUrl] = lib;
    if (!lib->ok) error = "could not read " + fileUrl;
    return lib;
}

// Whether url names the file being read (a path spelt another way counts).
bool Parser::isThisFile(const std::string &url) const
{
    const std::string_view self = stripFragment(url_);
    if (url == self) return true;
    std::string a, b;
    struct stat sa {}, sb {};
    // Device and inode numbers together identify a file, so a link or a path with extra "./" parts
    // still compares equal. Both URLs must be local and both stat calls must succeed.
    return localPath(url, a) && localPath(self, b) && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Tries the URLs in order and takes the first that yields a resolved PROTO, filling decl and the
// defaults in fields. If none does, decl stays unresolved and its instances are left without a
// body.
void Parser::resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, const char *at)
{
    // Every URL tried and why it failed: the first reason is often the telling one.
    std::string tried;
    std::string lastError;
    auto failed = [&](const std::string &u) {
        tried += (tried.empty() ? "" : "; ") + u + ": " + lastError;
    };
    std::size_t refused = 0;
    for (const std::string &u : decl.urls) {
        std::string full = resolveUrl(url_, u);
        std::string_view fragment;
        std::string fileUrl(stripFragment(full, &fragment));
        std::shared_ptr<const ProtoDecl> found;
        std::shared_ptr<Scene> lib;
        // A PROTO of this very file ("self.wrl#Name") is no cycle: it is the one
        // declared earlier, or else the one the read of this file as a library finds.
        const bool here = u.starts_with('#') || isThisFile(fileUrl);
        // The lookup also covers the PROTOs of enclosing scopes, but only those declared so far.
        if (here) found = scope_->findProto(fragment);
        if (here && !found && u.starts_with('#')) {
            lastError = "no PROTO " + std::string(fragment) + " earlier in this file";
            failed(u);
            continue;
        }
        if (here && !found &&
            std::find(ctx_.libraryChain.begin(), ctx_.libraryChain.end(), fileUrl) != ctx_.libraryChain.end())
            return; // this is that read: the one that asked for it reports
        if (!found) {
            if (!mayFollow(url_, fileUrl)) {
                report(Severity::Error, at, "EXTERNPROTO " + decl.name + ": " + refusedReference(fileUrl));
                // Refused URLs are reported at once and counted, so that the closing warning can
                // tell them from URLs that failed to load.
                ++refused;
                continue;
            }
            lib = library(fileUrl, lastError);
            if (!lib || !lib->ok) {
                failed(u);
                continue;
            }
            for (const auto &p : lib->protos)
                if (fragment.empty() || p->name == fragment) {
                    // Without a fragment the first PROTO of the file is taken.
                    found = p;
                    if (!fragment.empty()) break;
                    break;
                }
            if (!found) {
                lastError = fileUrl + " has no PROTO " + (fragment.empty() ? std::string() : std::string(fragment));
                failed(u);
                continue;
            }
        }
        if (!found->resolved) {
            lastError = "PROTO " + found->name + " in " + fileUrl + " is itself unresolved";
            failed(u);
            continue;
        }
        const NodeType &def = *found->interfaceType;
        // Maps the found PROTO's field indices to the indices declared here. If it has color and
        // size, and the EXTERNPROTO declares only size, remap is {kNoField, 0}: mappings of color
        // are dropped and those of size now refer to field 0.
        std::vector<int> remap(def.fieldCount(), kNoField);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            int j = def.find(fields[i].name);
            if (j == kNoField) {
                report(Severity::Warning, at,
                       "EXTERNPROTO " + decl.name + ": field " + fields[i].name + " is not in " + found->name);
                continue;
            }
            const FieldInfo &fd = def.field(static_cast<FieldIndex>(j));
            if (fd.type != fields[i].type) {
                report(Severity::Warning, at, "EXTERNPROTO " + decl.name + ": field " + fields[i].name +
                                                  " has type " + std::string(fieldTypeName(fd.type)) + " in " +
                                                  found->name);
                continue;
            }
            // An EXTERNPROTO declares fields without values, so the defaults come from the PROTO
            // that was found.
            fields[i].defaultValue = fd.defaultValue;
            remap[static_cast<std::size_t>(j)] = static_cast<int>(i);
        }
        // The node pointers are shared with the found PROTO, not copied; expand makes the copies
        // for each instance.
        decl.body = found->body;
        decl.routes = found->routes;
        decl.is.clear();
        for (const IsMapping &m : found->is)
            if (remap[m.interfaceField] != kNoField)
                decl.is.push_back({static_cast<FieldIndex>(remap[m.interfaceField]), m.inner, m.innerField});
        decl.resolvedUrl = full;
        // Null when the PROTO was found in this file's own scopes.
        decl.library = lib;
        decl.resolved = true;
        // Depth and node count are keyed by declaration address, so they are carried over to decl;
        // otherwise finishInstance would treat a deeply nested library PROTO as depth 1.
        auto depth = ctx_.protoDepth.find(found.get());
        ctx_.protoDepth[&decl] = depth == ctx_.protoDepth.end() ? 1 : depth->second;
        if (auto count = ctx_.protoNodeCount.find(found.get()); count != ctx_.protoNodeCount.end())
            ctx_.protoNodeCount[&decl] = count->second;
        return;
    }
    // Silent only if every URL was refused, as each has its own report. One refused and one failed
    // still gives this warning, and so does an empty URL list.
    if (refused == 0 || refused < decl.urls.size())
        report(Severity::Warning, at,
               "EXTERNPROTO " + decl.name + " could not be loaded: " + (tried.empty() ? "no URL given" : tried));
}

// An instance is parsed like any node, with the PROTO's interface as its type. parseBody marks the
// fields it sets, which finishInstance needs to tell given values from defaults.
NodePtr Parser::parseInstance(const std::shared_ptr<ProtoDecl> &decl, std::string_view defName, const char *at)
{
    auto node = std::make_shared<Node>(decl->interfaceType);
    setup(node, defName, at);
    std::vector<bool> specified(node->fieldCount(), false);
    parseBody(node, &specified);
    finishInstance(node, decl, specified, at);
    return node;
}

// Checks depth, resolution, counts and memory in that order before expanding. The first checks
// return early, so a too deep or unresolved instance does not use up the instance count.
void Parser::finishInstance(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified,
                    const char *at)
{
    auto d = ctx_.protoDepth.find(decl.get());
    int depth = d == ctx_.protoDepth.end() ? 1 : d->second;
    if (depth > ctx_.options.limits.maxProtoDepth) {
        report(Severity::Error, at,
               "PROTO " + decl->name + " nests instances deeper than " +
                   std::to_string(ctx_.options.limits.maxProtoDepth) + " levels; not expanded");
        leaveUnexpanded(*node, decl);
        return;
    }
    // Raises the depth of the body being read, so that nesting is measured through the instances
    // it contains.
    scope_->depth = std::max(scope_->depth, depth);
    if (!decl->resolved) {
        leaveUnexpanded(*node, decl);
        return;
    }
    const ReadLimits &lim = ctx_.options.limits;
    // The count goes up before the test, so with a limit of 1000 the 1000th instance expands and
    // the 1001st does not. Testing protoNodes here also leaves at least one node of budget for
    // expand below.
    if (++ctx_.protoInstances > lim.maxProtoInstances || ctx_.protoNodes >= lim.maxProtoNodes) {
        if (!ctx_.instanceLimitReported)
            report(Severity::Error, at, "more PROTO instances than the limit (" + std::to_string(lim.maxProtoInstances) +
                                            " instances, " + std::to_string(lim.maxProtoNodes) + " nodes); the rest are not expanded");
        ctx_.instanceLimitReported = true;
        leaveUnexpanded(*node, decl);
        return;
    }
    // An expansion copies the nodes its body was read with (nested expansions
    // included): one that cannot fit is refused before copying, at the least a node costs.
    if (auto count = ctx_.protoNodeCount.find(decl.get());
        count != ctx_.protoNodeCount.end() && !ctx_.budget->fits(count->second * (sizeof(Node) + 48)))
        ctx_.overBudget("PROTO expansions");
    std::size_t cloned = 0;
    if (!expand(*node, decl, specified, scene_.allNodes, lim.maxProtoNodes - ctx_.protoNodes, false, &cloned,
                &ctx_)) {
        if (!ctx_.instanceLimitReported)
            report(Severity::Error, at, "PROTO expansions copy more than " + std::to_string(lim.maxProtoNodes) +
                                            " nodes; the rest are not expanded");
        ctx_.instanceLimitReported = true;
        // Marks the node limit as reached, so every later resolved instance is refused by the test
        // above without copying anything.
        ctx_.protoNodes = lim.maxProtoNodes;
    }
    ctx_.protoNodes += cloned;
}

} // namespace vistaro::vrml::read

namespace vistaro::vrml {

using read::assignField;
using read::expand;

// Makes an instance outside any read, with every field at its default. No context is charged, and
// the node limit is that of default ReadLimits. The registry is only scratch space: the copies
// live on through the instance. A body over the limit still gives a node, but one without an
// expansion.
NodePtr instantiate(const std::shared_ptr<const ProtoDecl> &decl)
{
    if (!decl || !decl->interfaceType || !decl->resolved) return nullptr;
    auto node = std::make_shared<Node>(decl->interfaceType);
    std::vector<NodePtr> registry;
    expand(*node, decl, std::vector<bool>(node->fieldCount(), false), registry, ReadLimits{}.maxProtoNodes, false);
    return node;
}

// Changes a field of a live instance and passes the value to the inner fields mapped to it. The
// index and type are tested here because assignField ignores a mismatch without telling its
// caller.
bool setProtoField(Node &instance, FieldIndex i, const FieldValue &value)
{
    if (i >= instance.fieldCount() || instance.get(i).index() != value.index()) return false;
    assignField(instance, i, value, true);
    return true;
}

} // namespace vistaro::vrml
