#pragma once
// VRML97 field types and values (ISO/IEC 14772-1 §5).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistaro::vrml {

class Node;
using NodePtr = std::shared_ptr<Node>;

struct Vec2f {
    float x = 0, y = 0;
    friend bool operator==(const Vec2f &, const Vec2f &) = default;
};
struct Vec3f {
    float x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3f &, const Vec3f &) = default;
};
struct ColorRGB {
    float r = 0, g = 0, b = 0;
    friend bool operator==(const ColorRGB &, const ColorRGB &) = default;
};
// Axis (x, y, z) and angle in radians.
struct Rotation {
    float x = 0, y = 0, z = 1, angle = 0;
    friend bool operator==(const Rotation &, const Rotation &) = default;
};
// SFImage: pixels hold one 32-bit value per pixel, components packed as in the file
// (0xRRGGBBAA for 4 components, 0xII for 1), rows bottom to top.
struct Image {
    std::int32_t width = 0, height = 0, components = 0;
    std::vector<std::uint32_t> pixels;
    friend bool operator==(const Image &, const Image &) = default;
};

// The order matches the alternatives of FieldValue: FieldValue::index() == FieldType.
enum class FieldType : std::uint8_t {
    SFBool, SFColor, SFFloat, SFImage, SFInt32, SFNode, SFRotation, SFString, SFTime, SFVec2f, SFVec3f,
    MFColor, MFFloat, MFInt32, MFNode, MFRotation, MFString, MFTime, MFVec2f, MFVec3f,
};
inline constexpr int kFieldTypeCount = 20;

using FieldValue = std::variant<
    bool, ColorRGB, float, Image, std::int32_t, NodePtr, Rotation, std::string, double, Vec2f, Vec3f,
    std::vector<ColorRGB>, std::vector<float>, std::vector<std::int32_t>, std::vector<NodePtr>,
    std::vector<Rotation>, std::vector<std::string>, std::vector<double>, std::vector<Vec2f>,
    std::vector<Vec3f>>;

// C++ type stored for a FieldType, e.g. ValueOf<FieldType::MFVec3f> is std::vector<Vec3f>.
template <FieldType T>
using ValueOf = std::variant_alternative_t<static_cast<std::size_t>(T), FieldValue>;

inline FieldType typeOf(const FieldValue &v) { return static_cast<FieldType>(v.index()); }
// Default-constructed value of a type (false, 0, empty, null node).
FieldValue defaultValue(FieldType t);

// "SFVec3f" etc.; parseFieldType returns false for an unknown name.
std::string_view fieldTypeName(FieldType t);
bool parseFieldType(std::string_view name, FieldType &out);
inline bool isMulti(FieldType t) { return t >= FieldType::MFColor; }
// SF type of the elements of an MF type (and the identity for SF types).
FieldType singleOf(FieldType t);

enum class Access : std::uint8_t { Field, ExposedField, EventIn, EventOut };
std::string_view accessName(Access a); // "field", "exposedField", "eventIn", "eventOut"

using FieldIndex = std::uint16_t;
inline constexpr int kNoField = -1;

} // namespace vistaro::vrml
