/*
 * Brings lengths and angles read from a file to the scene's base units. setUnit stores a factor
 * for a quantity in Units; applyUnits then walks the node graph from its roots with a Converter
 * and multiplies field values in place. Rotations are found by field type, while lengths and plain
 * float angles are found through the kGoverned table. The factors have to be complete before
 * applyUnits runs, and each call starts with an empty set of visited nodes, so a second call over
 * the same nodes would scale them again.
 */
#include "vrml/detail/Units.h"

#include <unordered_set>

namespace vistaro::vrml {

// A refused statement leaves units as it was and puts the reason in why. An accepted one replaces
// the earlier factor of its category instead of multiplying it: length 0.01 followed by length
// 0.001 leaves 0.001.
bool setUnit(Units &units, std::string_view category, double factor, std::string &why)
{
    if (!(factor > 0)) { // NaN too
        why = "conversion factor must be greater than 0";
        return false;
    }
    if (category == "length") units.length = factor;
    else if (category == "angle") units.angle = factor;
    else if (category == "force" || category == "mass") {
        why = "no node here has " + std::string(category) + " fields";
        return false;
    } else {
        why = "unknown unit category";
        return false;
    }
    return true;
}

namespace {

enum class Quantity : std::uint8_t { Length, Angle };

struct Governed {
    NodeKind kind;
    FieldIndex field;
    Quantity quantity;
};

// Fields that hold lengths or (besides every SFRotation and MFRotation) angles.
constexpr Quantity L = Quantity::Length, A = Quantity::Angle;
// A node kind has one row per governed field, and a field listed twice would be scaled twice.
// TextureTransform::rotation needs a row because it is a plain float; SFRotation fields need none,
// since convert finds them by type.
constexpr Governed kGoverned[] = {
    {NodeKind::Anchor, Anchor::bboxCenter, L}, {NodeKind::Anchor, Anchor::bboxSize, L},
    {NodeKind::Billboard, Billboard::bboxCenter, L}, {NodeKind::Billboard, Billboard::bboxSize, L},
    {NodeKind::Collision, Collision::bboxCenter, L}, {NodeKind::Collision, Collision::bboxSize, L},
    {NodeKind::Group, Group::bboxCenter, L}, {NodeKind::Group, Group::bboxSize, L},
    {NodeKind::Inline, Inline::bboxCenter, L}, {NodeKind::Inline, Inline::bboxSize, L},
    {NodeKind::Transform, Transform::bboxCenter, L}, {NodeKind::Transform, Transform::bboxSize, L},
    {NodeKind::Transform, Transform::translation, L}, {NodeKind::Transform, Transform::center, L},
    {NodeKind::Box, Box::size, L}, {NodeKind::Cone, Cone::bottomRadius, L}, {NodeKind::Cone, Cone::height, L},
    {NodeKind::Cylinder, Cylinder::radius, L}, {NodeKind::Cylinder, Cylinder::height, L},
    {NodeKind::Sphere, Sphere::radius, L}, {NodeKind::Coordinate, Coordinate::point, L},
    {NodeKind::ElevationGrid, ElevationGrid::height, L}, {NodeKind::ElevationGrid, ElevationGrid::xSpacing, L},
    {NodeKind::ElevationGrid, ElevationGrid::zSpacing, L}, {NodeKind::Extrusion, Extrusion::spine, L},
    {NodeKind::Extrusion, Extrusion::crossSection, L}, {NodeKind::Text, Text::length, L},
    {NodeKind::Text, Text::maxExtent, L}, {NodeKind::FontStyle, FontStyle::size, L},
    {NodeKind::PositionInterpolator, PositionInterpolator::keyValue, L},
    {NodeKind::CoordinateInterpolator, CoordinateInterpolator::keyValue, L},
    {NodeKind::PositionInterpolator2D, PositionInterpolator2D::keyValue, L},
    {NodeKind::CoordinateInterpolator2D, CoordinateInterpolator2D::keyValue, L},
    {NodeKind::Fog, Fog::visibilityRange, L}, {NodeKind::LOD, LOD::center, L}, {NodeKind::LOD, LOD::range, L},
    {NodeKind::NavigationInfo, NavigationInfo::avatarSize, L},
    {NodeKind::NavigationInfo, NavigationInfo::visibilityLimit, L}, {NodeKind::NavigationInfo, NavigationInfo::speed, L},
    {NodeKind::PlaneSensor, PlaneSensor::minPosition, L}, {NodeKind::PlaneSensor, PlaneSensor::maxPosition, L},
    {NodeKind::PlaneSensor, PlaneSensor::offset, L}, {NodeKind::PointLight, PointLight::location, L},
    {NodeKind::PointLight, PointLight::radius, L}, {NodeKind::SpotLight, SpotLight::location, L},
    {NodeKind::SpotLight, SpotLight::radius, L}, {NodeKind::ProximitySensor, ProximitySensor::center, L},
    {NodeKind::ProximitySensor, ProximitySensor::size, L}, {NodeKind::VisibilitySensor, VisibilitySensor::center, L},
    {NodeKind::VisibilitySensor, VisibilitySensor::size, L}, {NodeKind::Sound, Sound::location, L},
    {NodeKind::Sound, Sound::minBack, L}, {NodeKind::Sound, Sound::minFront, L}, {NodeKind::Sound, Sound::maxBack, L},
    {NodeKind::Sound, Sound::maxFront, L}, {NodeKind::Viewpoint, Viewpoint::position, L},
    {NodeKind::IndexedFaceSet, IndexedFaceSet::creaseAngle, A}, {NodeKind::ElevationGrid, ElevationGrid::creaseAngle, A},
    {NodeKind::Extrusion, Extrusion::creaseAngle, A}, {NodeKind::Viewpoint, Viewpoint::fieldOfView, A},
    {NodeKind::SpotLight, SpotLight::beamWidth, A}, {NodeKind::SpotLight, SpotLight::cutOffAngle, A},
    {NodeKind::Background, Background::groundAngle, A}, {NodeKind::Background, Background::skyAngle, A},
    {NodeKind::TextureTransform, TextureTransform::rotation, A},
    {NodeKind::CylinderSensor, CylinderSensor::diskAngle, A}, {NodeKind::CylinderSensor, CylinderSensor::minAngle, A},
    {NodeKind::CylinderSensor, CylinderSensor::maxAngle, A}, {NodeKind::CylinderSensor, CylinderSensor::offset, A},
};

// Multiplies in double and narrows each component once. Types without a branch pass through
// unchanged, so a new table row needs a field whose type has one here. A factor of 0.01 turns the
// Vec2f (300, 50) into (3, 0.5).
void scale(FieldValue &v, double f)
{
    auto s = [f](float &x) { x = static_cast<float>(x * f); };
    std::visit(
        [&](auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, float>) s(x);
            else if constexpr (std::is_same_v<T, std::vector<float>>) for (float &e : x) s(e);
            else if constexpr (std::is_same_v<T, Vec2f>) s(x.x), s(x.y);
            else if constexpr (std::is_same_v<T, std::vector<Vec2f>>) for (Vec2f &e : x) s(e.x), s(e.y);
            else if constexpr (std::is_same_v<T, Vec3f>) {
                if (x != Vec3f{-1, -1, -1}) s(x.x), s(x.y), s(x.z); // bboxSize's "none"
            } else if constexpr (std::is_same_v<T, std::vector<Vec3f>>) for (Vec3f &e : x) s(e.x), s(e.y), s(e.z);
        },
        v);
}

// State of one conversion pass. units is held by reference and must outlive the pass.
struct Converter {
    const Units &units;
    std::unordered_set<const Node *> seen;

    void node(const NodePtr &n)
    {
        // The node is marked before its children are visited, so recursion stops at a node already
        // on the path and a node shared through USE is scaled once. Without the mark, a radius of
        // 200 reached twice under a factor of 0.01 would end as 0.02 instead of 2.
        if (!n || !seen.insert(n.get()).second) return;
        // An instance's own fields are left alone and the nodes of its expanded body are converted
        // instead. Nodes that are neither instances nor standard keep their own values too.
        if (const ProtoInstance *pi = n->protoInstance()) {
            for (const NodePtr &b : pi->body) node(b);
        } else if (n->type().isStandard()) {
            convert(*n);
        }
        // Child fields are followed for instances and non-standard nodes as well, because a node
        // handed to them still holds lengths and angles in the file's units.
        const NodeType &t = n->type();
        for (std::size_t i = 0; i < n->fieldCount(); ++i) {
            const FieldType ft = t.field(static_cast<FieldIndex>(i)).type;
            if (ft == FieldType::SFNode) node(n->sfNode(static_cast<FieldIndex>(i)));
            else if (ft == FieldType::MFNode)
                for (const NodePtr &c : n->mfNode(static_cast<FieldIndex>(i))) node(c);
        }
    }

    void convert(Node &n)
    {
        const NodeType &t = n.type();
        // Just the angle of a rotation is scaled, as its axis has no unit. With a factor of
        // 0.0174533, the rotation 0 1 0 90 becomes 0 1 0 1.5708.
        if (units.angle != 1)
            for (std::size_t i = 0; i < n.fieldCount(); ++i) {
                const auto fi = static_cast<FieldIndex>(i);
                const FieldInfo &f = t.field(fi);
                // Pure events have no initial value to convert.
                if (f.access == Access::EventIn || f.access == Access::EventOut) continue;
                auto s = [this](Rotation &r) { r.angle = static_cast<float>(r.angle * units.angle); };
                if (f.type == FieldType::SFRotation) s(*getIf<FieldType::SFRotation>(n.initValue(fi)));
                else if (f.type == FieldType::MFRotation)
                    for (Rotation &r : *getIf<FieldType::MFRotation>(n.initValue(fi))) s(r);
            }
        // When one unit alone was set, rows of the other quantity multiply by 1 and keep their
        // values.
        for (const Governed &g : kGoverned)
            if (g.kind == n.kind()) scale(n.initValue(g.field), g.quantity == Quantity::Length ? units.length : units.angle);
    }
};

} // namespace

void applyUnits(const std::vector<NodePtr> &roots, const Units &units)
{
    // With both factors at 1 the walk would change nothing.
    if (!units.any()) return;
    Converter c{units, {}};
    for (const NodePtr &r : roots) c.node(r);
}

} // namespace vistaro::vrml
