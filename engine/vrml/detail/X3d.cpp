/*
 * Answers questions about X3D names, versions and node kinds from constant tables, switches and
 * the node type passed in. No state is kept between calls, so their order does not matter. A miss
 * comes back as false, 0 or kNoField, and the two parse functions write out only on a match. The
 * name defaultContainerField gives for a child node can be looked up on the parent's type with
 * findX3dField, which turns it into a field index.
 */
#include "vrml/detail/X3d.h"

#include <array>
#include <utility>

namespace vistaro::vrml {

bool parseX3dAccess(std::string_view name, Access &out)
{
    static constexpr std::pair<std::string_view, Access> kNames[] = {
        {"initializeOnly", Access::Field}, {"inputOutput", Access::ExposedField},
        {"inputOnly", Access::EventIn},    {"outputOnly", Access::EventOut},
        {"field", Access::Field},          {"exposedField", Access::ExposedField},
        {"eventIn", Access::EventIn},      {"eventOut", Access::EventOut},
    };
    for (const auto &[n, a] : kNames)
        if (n == name) {
            out = a;
            return true;
        }
    return false;
}

bool parseX3dFieldType(std::string_view name, FieldType &out)
{
    // Relies on the FieldType values running from 0 to kFieldTypeCount - 1 without gaps, since
    // each index is cast straight to the enum.
    for (int i = 0; i < kFieldTypeCount; ++i)
        if (fieldTypeName(static_cast<FieldType>(i)) == name) {
            out = static_cast<FieldType>(i);
            return true;
        }
    return false;
}

int findX3dField(const NodeType &type, std::string_view name)
{
    // The type's own names win; the renames below are tried only for a name it lacks.
    int i = type.find(name);
    if (i != kNoField) return i;
    // X3D renamed these fields.
    if (name == "children" && type.kind() == NodeKind::Switch) return Switch::choice;
    if (name == "children" && type.kind() == NodeKind::LOD) return LOD::level;
    if (name == "enabled" && type.kind() == NodeKind::Collision) return Collision::collide;
    // Watched nodes keep their own containerField unless the author names watchList.
    if (type.kind() == NodeKind::LoadSensor && (name == "children" || name == "texture" || name == "source"))
        return LoadSensor::watchList;
    return kNoField;
}

bool isQuietX3dField(const NodeType &type, std::string_view name, std::string_view value)
{
    // Trimming lets " TRUE\n" match below; a value that is all blanks becomes empty and counts as
    // neither true nor false.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\n' || value.front() == '\r'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
    const bool isTrue = value == "true" || value == "TRUE", isFalse = value == "false" || value == "FALSE";
    const NodeKind k = type.kind();
    // Hints and labels that change nothing drawn or run.
    if (name == "description" || name == "centerOfRotation" || name == "transitionType" || name == "transitionTime" ||
        name == "retainUserOffsets" || name == "metadata")
        return true;
    // From here the value decides: visible TRUE is quiet, but visible FALSE would change what is
    // drawn, so it returns false.
    if (name == "visible") return isTrue;
    if (name == "bboxDisplay") return isFalse;
    if (name == "solid") return isTrue && k == NodeKind::Text;
    return false;
}

bool isX3dOnlyField(const NodeType &type, FieldIndex field)
{
    switch (type.kind()) {
    // Depends on field order: fillProperties and every Appearance field declared after it count as
    // X3D additions, so a VRML97 field must stay before it.
    case NodeKind::Appearance: return field >= Appearance::fillProperties;
    case NodeKind::DirectionalLight: return field == DirectionalLight::global;
    case NodeKind::PointLight: return field == PointLight::global;
    case NodeKind::SpotLight: return field == SpotLight::global;
    case NodeKind::Inline: return field == Inline::load;
    case NodeKind::Box: return field == Box::solid;
    case NodeKind::Cone: return field == Cone::solid;
    case NodeKind::Cylinder: return field == Cylinder::solid;
    case NodeKind::Sphere: return field == Sphere::solid;
    default: return false;
    }
}

bool isX3dOnly(NodeKind kind)
{
    // A range test on enum order: a new X3D-only kind belongs from IndexedTriangleSet up to, but
    // not including, ProtoInstance, or it will be taken for a VRML97 node.
    return kind >= NodeKind::IndexedTriangleSet && kind < NodeKind::ProtoInstance;
}

bool isX3dClassicHeader(std::string_view head)
{
    static constexpr std::string_view kVersions[] = {"3.0", "3.1", "3.2", "3.3", "4.0"};
    if (!head.starts_with("#X3D V")) return false;
    // Drops the six characters just matched, so "#X3D V3.3 utf8" leaves "3.3 utf8" and, after the
    // version, " utf8".
    head.remove_prefix(6);
    for (std::string_view v : kVersions)
        if (head.starts_with(v)) {
            head.remove_prefix(v.size());
            return head.starts_with(" utf8") &&
                   (head.size() == 5 || head[5] == ' ' || head[5] == '\t' || head[5] == '\r' || head[5] == '\n');
        }
    return false;
}

int x3dVersionNumber(std::string_view v)
{
    // The length test comes first because the others index up to v[2].
    if (v.size() < 3 || v[1] != '.' || v[0] < '1' || v[0] > '9' || v[2] < '0' || v[2] > '9') return 0;
    return (v[0] - '0') * 10 + (v[2] - '0');
}

bool isMetadataName(std::string_view name) { return name.starts_with("Metadata"); }

std::string_view defaultContainerField(const NodeType &type)
{
    // Geometry is settled before the switch, so a geometry kind needs no case of its own and
    // cannot fall through to "children".
    if (isGeometryNode(type.kind())) return "geometry";
    switch (type.kind()) {
    case NodeKind::Appearance: return "appearance";
    case NodeKind::Material:
    case NodeKind::TwoSidedMaterial: return "material";
    case NodeKind::FillProperties: return "fillProperties";
    case NodeKind::LineProperties: return "lineProperties";
    case NodeKind::ImageTexture:
    case NodeKind::PixelTexture:
    case NodeKind::MovieTexture: return "texture";
    case NodeKind::MultiTexture: return "texture";
    case NodeKind::TextureTransform:
    case NodeKind::MultiTextureTransform: return "textureTransform";
    case NodeKind::MultiTextureCoordinate:
    case NodeKind::TextureCoordinateGenerator: return "texCoord";
    case NodeKind::TextureProperties: return "textureProperties";
    case NodeKind::Coordinate: return "coord";
    case NodeKind::Color:
    case NodeKind::ColorRGBA: return "color";
    case NodeKind::Normal: return "normal";
    case NodeKind::TextureCoordinate: return "texCoord";
    case NodeKind::FontStyle: return "fontStyle";
    case NodeKind::AudioClip: return "source";
    case NodeKind::MetadataDouble:
    case NodeKind::MetadataFloat:
    case NodeKind::MetadataInteger:
    case NodeKind::MetadataSet:
    case NodeKind::MetadataString: return "metadata";
    default: return "children";
    }
}

} // namespace vistaro::vrml
