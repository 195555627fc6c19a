#pragma once
// Field types and values: VRML97's (ISO/IEC 14772-1 §5) and those X3D adds
// (ISO/IEC 19775-1 §5), which only X3D worlds may declare.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "math/Rotation.h"
#include "math/Vec.h"

namespace vistaro::vrml {

class Node;
using NodePtr = std::shared_ptr<Node>;

// SFVec2f/SFVec3f/SFVec4f values are the engine's vectors (packed floats, zero by default).
using Vec2f = math::Vec2;
using Vec3f = math::Vec3;
struct ColorRGB {
    float r = 0, g = 0, b = 0;
    friend bool operator==(const ColorRGB &, const ColorRGB &) = default;
};
// Axis (x, y, z) and angle in radians. Kept apart from math::Rotation on purpose: the
// parser, the field store and the script host read the four components by name, while
// the maths works on an axis vector; the two convert here and nowhere else.
struct Rotation {
    float x = 0, y = 0, z = 1, angle = 0;
    math::Rotation axisAngle() const { return {{x, y, z}, angle}; }
    static Rotation of(const math::Rotation &r) { return {r.axis.x, r.axis.y, r.axis.z, r.angle}; }
    friend bool operator==(const Rotation &, const Rotation &) = default;
};
// X3D: colour with alpha (1 opaque), double-precision and 4-component vectors.
struct RGBA {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const RGBA &, const RGBA &) = default;
};
struct Vec2d {
    double x = 0, y = 0;
    friend bool operator==(const Vec2d &, const Vec2d &) = default;
};
struct Vec3d {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3d &, const Vec3d &) = default;
};
using Vec4f = math::Vec4;
struct Vec4d {
    double x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vec4d &, const Vec4d &) = default;
};
// X3D matrices, N x N values in the file's order (row by row); identity by default.
template <class T, int N> struct Matrix {
    static constexpr int size = N;
    std::array<T, N * N> m = identity();
    static constexpr std::array<T, N * N> identity()
    {
        std::array<T, N * N> a{};
        for (int i = 0; i < N; ++i) a[i * N + i] = 1;
        return a;
    }
    friend bool operator==(const Matrix &, const Matrix &) = default;
};
using Matrix3f = Matrix<float, 3>;
using Matrix3d = Matrix<double, 3>;
using Matrix4f = Matrix<float, 4>;
using Matrix4d = Matrix<double, 4>;
// SFImage: pixels hold one 32-bit value per pixel, components packed as in the file
// (0xRRGGBBAA for 4 components, 0xII for 1), rows bottom to top.
struct Image {
    std::int32_t width = 0, height = 0, components = 0;
    std::vector<std::uint32_t> pixels;
    friend bool operator==(const Image &, const Image &) = default;
};

// The order matches the alternatives of FieldValue: FieldValue::index() == FieldType.
// Single-valued types come first; each group ends with the types X3D adds.
enum class FieldType : std::uint8_t {
    SFBool, SFColor, SFFloat, SFImage, SFInt32, SFNode, SFRotation, SFString, SFTime, SFVec2f, SFVec3f,
    SFColorRGBA, SFDouble, SFVec2d, SFVec3d, SFVec4f, SFVec4d, SFMatrix3f, SFMatrix3d, SFMatrix4f, SFMatrix4d,
    MFColor, MFFloat, MFInt32, MFNode, MFRotation, MFString, MFTime, MFVec2f, MFVec3f,
    MFBool, MFColorRGBA, MFDouble, MFImage, MFVec2d, MFVec3d, MFVec4f, MFVec4d, MFMatrix3f, MFMatrix3d,
    MFMatrix4f, MFMatrix4d,
};
inline constexpr int kFieldTypeCount = 42;

// SFTime and SFDouble (MFTime and MFDouble) hold the same C++ type: FieldValues of
// them are made and read by index (std::in_place_index, ValueOf), never by type.
using FieldValue = std::variant<
    bool, ColorRGB, float, Image, std::int32_t, NodePtr, Rotation, std::string, double, Vec2f, Vec3f,
    RGBA, double, Vec2d, Vec3d, Vec4f, Vec4d, Matrix3f, Matrix3d, Matrix4f, Matrix4d,
    std::vector<ColorRGB>, std::vector<float>, std::vector<std::int32_t>, std::vector<NodePtr>,
    std::vector<Rotation>, std::vector<std::string>, std::vector<double>, std::vector<Vec2f>,
    std::vector<Vec3f>,
    std::vector<bool>, std::vector<RGBA>, std::vector<double>, std::vector<Image>, std::vector<Vec2d>,
    std::vector<Vec3d>, std::vector<Vec4f>, std::vector<Vec4d>, std::vector<Matrix3f>, std::vector<Matrix3d>,
    std::vector<Matrix4f>, std::vector<Matrix4d>>;
static_assert(std::variant_size_v<FieldValue> == kFieldTypeCount);

// C++ type stored for a FieldType, e.g. ValueOf<FieldType::MFVec3f> is std::vector<Vec3f>.
template <FieldType T>
using ValueOf = std::variant_alternative_t<static_cast<std::size_t>(T), FieldValue>;

inline FieldType typeOf(const FieldValue &v) { return static_cast<FieldType>(v.index()); }
// Default-constructed value of a type (false, 0, empty, null node, identity matrix).
FieldValue defaultValue(FieldType t);
// A value of type T, e.g. makeValue<FieldType::SFDouble>(2.5).
template <FieldType T> FieldValue makeValue(ValueOf<T> v)
{
    return FieldValue(std::in_place_index<static_cast<std::size_t>(T)>, std::move(v));
}
inline FieldValue timeValue(double seconds) { return makeValue<FieldType::SFTime>(seconds); }
template <FieldType T> ValueOf<T> *getIf(FieldValue &v) { return std::get_if<static_cast<std::size_t>(T)>(&v); }
template <FieldType T> const ValueOf<T> *getIf(const FieldValue &v)
{
    return std::get_if<static_cast<std::size_t>(T)>(&v);
}

// "SFVec3f" etc.; parseFieldType knows VRML97's names only (false for the rest),
// parseX3dFieldType (X3d.h) all of them.
std::string_view fieldTypeName(FieldType t);
bool parseFieldType(std::string_view name, FieldType &out);
inline bool isMulti(FieldType t) { return t >= FieldType::MFColor; }
// Types a VRML97 world cannot declare.
inline bool isX3dFieldType(FieldType t)
{
    return (t >= FieldType::SFColorRGBA && t < FieldType::MFColor) || t >= FieldType::MFBool;
}
// SF type of the elements of an MF type (and the identity for SF types).
constexpr FieldType singleOf(FieldType t)
{
    using enum FieldType;
    switch (t) {
    case MFColor: return SFColor;
    case MFFloat: return SFFloat;
    case MFInt32: return SFInt32;
    case MFNode: return SFNode;
    case MFRotation: return SFRotation;
    case MFString: return SFString;
    case MFTime: return SFTime;
    case MFVec2f: return SFVec2f;
    case MFVec3f: return SFVec3f;
    case MFBool: return SFBool;
    case MFColorRGBA: return SFColorRGBA;
    case MFDouble: return SFDouble;
    case MFImage: return SFImage;
    case MFVec2d: return SFVec2d;
    case MFVec3d: return SFVec3d;
    case MFVec4f: return SFVec4f;
    case MFVec4d: return SFVec4d;
    case MFMatrix3f: return SFMatrix3f;
    case MFMatrix3d: return SFMatrix3d;
    case MFMatrix4f: return SFMatrix4f;
    case MFMatrix4d: return SFMatrix4d;
    default: return t;
    }
}
// The MF type whose elements are t (t itself when it is one).
FieldType multiOf(FieldType t);

enum class Access : std::uint8_t { Field, ExposedField, EventIn, EventOut };
std::string_view accessName(Access a); // "field", "exposedField", "eventIn", "eventOut"

using FieldIndex = std::uint16_t;
inline constexpr int kNoField = -1;

} // namespace vistaro::vrml
