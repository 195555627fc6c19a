#include "runtime/detail/Collision.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

AvatarSize avatarSizeOf(const Node *nav)
{
    AvatarSize a;
    if (nav) {
        const auto &s = nav->mfFloat(NavigationInfo::avatarSize);
        if (s.size() > 0 && s[0] > 0) a.radius = s[0];
        if (s.size() > 1 && s[1] > 0) a.height = s[1];
        if (s.size() > 2 && s[2] >= 0) a.stepHeight = s[2];
    }
    return a;
}

MoveResult moveAvatar(const PickScene &pick, EventCascade &events, Vec3 from, Vec3 to, const AvatarSize &avatar,
                      MoveMode mode)
{
    const InstanceBvh &bvh = pick.bvh();
    MoveResult res{to, false, false};
    const float r = std::max(avatar.radius, 1e-4f);
    const Vec3 down{0, -1, 0};
    std::vector<std::size_t> touched;

    // Pushes a sphere centre out of nearby geometry; returns the instance touched.
    auto pushOut = [&](Vec3 &p) {
        for (int iter = 0; iter < 4; ++iter) {
            std::size_t inst = 0;
            auto c = bvh.closest(p, r, &inst);
            if (!c || c->distance >= r) return;
            Vec3 away = c->distance > 1e-6f ? (p - c->point) / c->distance : c->normal;
            p += away * (r - c->distance + 1e-4f);
            res.collided = true;
            touched.push_back(inst);
        }
    };

    // Body spheres: the eye, and (WALK) one just above step height so low
    // obstacles are climbed instead of blocking.
    const float kneeDrop = mode == MoveMode::Walk ? std::max(0.f, avatar.height - avatar.stepHeight - r) : 0.f;
    Vec3 delta = to - from;
    if (mode == MoveMode::Walk) delta.y = 0;
    const float dist = length(delta);
    const int steps = std::max(1, int(std::ceil(dist / (r * 0.5f))));
    Vec3 p = from;
    Vec3 correction{}; // sum of the deflections so far; free moves land exactly on `to`
    for (int i = 0; i < steps; ++i) {
        Vec3 next = from + delta * (float(i + 1) / float(steps)) + correction;
        // Never tunnel through a surface between two samples.
        Vec3 seg = next - p;
        if (float segLen = length(seg); segLen > 0) {
            Ray ray{p, seg / segLen};
            if (auto h = bvh.intersect(ray, segLen, true)) {
                next = p + ray.direction * std::max(0.f, h->t - r);
                res.collided = true;
                touched.push_back(h->instance);
            }
        }
        pushOut(next);
        if (kneeDrop > 0) {
            Vec3 knee = next - Vec3{0, kneeDrop, 0};
            Vec3 before = knee;
            pushOut(knee);
            Vec3 push = knee - before;
            push.y = 0;
            next += push;
        }
        correction = next - (from + delta * (float(i + 1) / float(steps)));
        p = next;
    }

    if (mode == MoveMode::Walk) {
        // Gravity: stand on the highest floor below the eye, climbing at most stepHeight.
        Ray ray{p + Vec3{0, 0, 0}, down};
        if (auto h = bvh.intersect(ray, std::numeric_limits<float>::infinity(), true)) {
            float floorY = h->point.y;
            float target = floorY + avatar.height;
            if (target <= p.y || target - p.y <= avatar.stepHeight + 1e-4f) {
                p.y = target;
                res.onGround = true;
            } else {
                // Higher than a step: a wall in disguise; stay where we were horizontally.
                p = Vec3{from.x, p.y, from.z};
                res.collided = true;
            }
        } else {
            p.y = to.y; // nothing below: keep the requested height
        }
    }
    res.position = p;

    // collideTime for the Collision groups that were touched (§6.8).
    if (!touched.empty()) {
        events.begin();
        std::vector<const Node *> done;
        for (std::size_t inst : touched) {
            for (int path = pick.instancePath(inst); path >= 0; path = pick.path(path).parent) {
                const Node *n = pick.path(path).node;
                if (n && n->is(NodeKind::Collision) && std::find(done.begin(), done.end(), n) == done.end()) {
                    done.push_back(n);
                    events.sendOut(const_cast<Node &>(*n), Collision::collideTime, vrml::timeValue(events.now()));
                }
            }
        }
        events.run();
    }
    return res;
}

} // namespace vistaro::runtime
