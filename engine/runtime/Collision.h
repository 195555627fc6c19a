#pragma once
// Avatar collision and terrain following (ISO/IEC 14772-1 §4.13.4, §6.8, §6.29) against
// the pick scene's collidable geometry.
#include "EventCascade.h"
#include "PickScene.h"

namespace vistaro::runtime {

// Avatar dimensions from NavigationInfo.avatarSize (§6.29).
struct AvatarSize {
    float radius = 0.25f;     // collision distance
    float height = 1.6f;      // eye above the floor
    float stepHeight = 0.75f; // tallest object one can walk over
};

enum class MoveMode { Fly, Walk };

struct MoveResult {
    Vec3 position;          // allowed eye position
    bool collided = false;  // something blocked or deflected the move
    bool onGround = false;  // WALK: standing on geometry
};

// From a NavigationInfo (null: the defaults).
AvatarSize avatarSizeOf(const vrml::Node *navigationInfo);

// The proposed eye position `to` becomes the allowed one; WALK adds gravity and step
// climbing. The Collision groups touched send collideTime (run as a cascade of its own).
MoveResult moveAvatar(const PickScene &pick, EventCascade &events, Vec3 from, Vec3 to, const AvatarSize &avatar,
                      MoveMode mode);

} // namespace vistaro::runtime
