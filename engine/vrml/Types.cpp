/*
 * Maps field types to their names, default values and multi-valued counterparts. All of it rests
 * on the numeric order of FieldType, which is shared by the name table and the alternatives of
 * FieldValue.
 */
#include "Types.h"

#include <array>

namespace vistaro::vrml {

namespace {
// Indexed by FieldType, so a new type needs its name at the same position. A missing entry would
// still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kFieldTypeCount> kTypeNames{
    "SFBool", "SFColor", "SFFloat", "SFImage", "SFInt32", "SFNode", "SFRotation",
    "SFString", "SFTime", "SFVec2f", "SFVec3f", "SFColorRGBA", "SFDouble", "SFVec2d",
    "SFVec3d", "SFVec4f", "SFVec4d", "SFMatrix3f", "SFMatrix3d", "SFMatrix4f", "SFMatrix4d",
    "MFColor", "MFFloat", "MFInt32", "MFNode", "MFRotation", "MFString", "MFTime",
    "MFVec2f", "MFVec3f", "MFBool", "MFColorRGBA", "MFDouble", "MFImage", "MFVec2d",
    "MFVec3d", "MFVec4f", "MFVec4d", "MFMatrix3f", "MFMatrix3d", "MFMatrix4f", "MFMatrix4d"};

// Compares the run-time t with each index and emplaces the one that matches. Going by index keeps
// SFTime (8) and SFDouble (12) apart, though both store a double.
template <std::size_t... I>
FieldValue makeDefault(std::size_t t, std::index_sequence<I...>)
{
    FieldValue v;
    ((t == I ? (v.emplace<I>(), 0) : 0), ...);
    return v;
}
} // namespace

FieldValue defaultValue(FieldType t)
{
    return makeDefault(static_cast<std::size_t>(t), std::make_index_sequence<kFieldTypeCount>{});
}

std::string_view fieldTypeName(FieldType t) { return kTypeNames[static_cast<std::size_t>(t)]; }

bool parseFieldType(std::string_view name, FieldType &out)
{
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name && !isX3dFieldType(static_cast<FieldType>(i))) {
            out = static_cast<FieldType>(i);
            return true;
        }
    return false;
}

FieldType multiOf(FieldType t)
{
    // SFBool, for example, is found at MFBool. An MF type matches nothing, since singleOf() gives
    // SF types here, and is returned unchanged.
    for (int i = static_cast<int>(FieldType::MFColor); i < kFieldTypeCount; ++i)
        if (singleOf(static_cast<FieldType>(i)) == t) return static_cast<FieldType>(i);
    return t;
}

std::string_view accessName(Access a)
{
    switch (a) {
    case Access::Field: return "field";
    case Access::ExposedField: return "exposedField";
    case Access::EventIn: return "eventIn";
    case Access::EventOut: return "eventOut";
    }
    return "";
}

} // namespace vistaro::vrml
