#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// PROTO instances (ISO/IEC 14772-1 §4.8): bodies copied into instances, fields bound by IS.
#include "vrml/detail/read/Load.h"

namespace vistaro::vrml::read {

// Interface access compatibility for "inner IS interface" (§4.8.3, table 4.4).
bool isCompatible(Access inner, Access iface);

inline bool holdsValue(Access a) { return a == Access::Field || a == Access::ExposedField; }

// Sets a field and, for PROTO instances, the inner fields that IS it.
void assignField(Node &n, FieldIndex i, const FieldValue &v, bool observed, int guard = 0);

// Expands `inst` from its declaration; `specified` marks fields the instance set.
// Returns false when a limit stopped it (the instance is left without a body).
// The copies go to registry, at most budget of them; ctx (when given) is charged for them.
bool expand(Node &inst, const std::shared_ptr<const ProtoDecl> &decl, const std::vector<bool> &specified,
            std::vector<NodePtr> &registry, std::size_t budget, bool observed, std::size_t *cloned = nullptr,
            Context *ctx = nullptr);

} // namespace vistaro::vrml::read
