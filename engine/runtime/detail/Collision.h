#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Avatar collision and terrain following (ISO/IEC 14772-1 §4.13.4, §6.8, §6.29) against
// the pick scene's collidable geometry.
#include "runtime/RuntimeTypes.h"
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/PickScene.h"

namespace vistaro::runtime {


// From a NavigationInfo (null: the defaults).
AvatarSize avatarSizeOf(const vrml::Node *navigationInfo);

// The proposed eye position `to` becomes the allowed one; WALK adds gravity and step
// climbing. The Collision groups touched send collideTime (run as a cascade of its own).
MoveResult moveAvatar(const PickScene &pick, EventCascade &events, Vec3 from, Vec3 to, const AvatarSize &avatar,
                      MoveMode mode);

} // namespace vistaro::runtime
