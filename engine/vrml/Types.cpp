#include "Types.h"

#include <array>

namespace vistaro::vrml {

namespace {
constexpr std::array<std::string_view, kFieldTypeCount> kTypeNames{
    "SFBool", "SFColor", "SFFloat", "SFImage", "SFInt32", "SFNode", "SFRotation",
    "SFString", "SFTime", "SFVec2f", "SFVec3f", "MFColor", "MFFloat", "MFInt32",
    "MFNode", "MFRotation", "MFString", "MFTime", "MFVec2f", "MFVec3f"};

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
        if (kTypeNames[i] == name) {
            out = static_cast<FieldType>(i);
            return true;
        }
    return false;
}

FieldType singleOf(FieldType t)
{
    switch (t) {
    case FieldType::MFColor: return FieldType::SFColor;
    case FieldType::MFFloat: return FieldType::SFFloat;
    case FieldType::MFInt32: return FieldType::SFInt32;
    case FieldType::MFNode: return FieldType::SFNode;
    case FieldType::MFRotation: return FieldType::SFRotation;
    case FieldType::MFString: return FieldType::SFString;
    case FieldType::MFTime: return FieldType::SFTime;
    case FieldType::MFVec2f: return FieldType::SFVec2f;
    case FieldType::MFVec3f: return FieldType::SFVec3f;
    default: return t;
    }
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
