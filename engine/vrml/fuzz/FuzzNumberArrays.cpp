// Differential target: the input, repeated to a megabyte, is the body of a number
// array; reading it with threads must give exactly what one thread gives (values,
// diagnostics and whatever follows the array).
#include "vrml/Reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace vistaro::vrml;

namespace {

std::string summary(const Scene &scene)
{
    std::string s;
    for (const Diagnostic &d : scene.diagnostics) s += d.toString() + "\n";
    s += "roots " + std::to_string(scene.roots.size()) + "\n";
    // The values may DEF another S (a Switch, say) without a field v.
    const NodePtr n = scene.findDef("S");
    if (n && n->type().find("v") != kNoField) {
        const FieldValue v = n->get(static_cast<FieldIndex>(n->type().find("v")));
        auto bytes = [&](const auto *v) {
            if (v) s.append(reinterpret_cast<const char *>(v->data()), v->size() * sizeof(*v->data()));
        };
        bytes(std::get_if<std::vector<std::int32_t>>(&v));
        bytes(std::get_if<std::vector<float>>(&v));
        bytes(std::get_if<std::vector<Vec2f>>(&v));
        bytes(std::get_if<std::vector<Vec3f>>(&v));
        bytes(std::get_if<std::vector<ColorRGB>>(&v));
        bytes(std::get_if<std::vector<Rotation>>(&v));
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) return 0;
    static const char *const types[] = {"MFInt32", "MFFloat", "MFVec2f", "MFVec3f", "MFColor", "MFRotation"};
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string values;
    while (values.size() < (1u << 20)) values += body + "\n";
    const std::string text = "#VRML V2.0 utf8\nDEF S Script { field " + std::string(types[data[0] % 6]) + " v [" + values +
                             "] }\nDEF T Transform {}\n";
    ReadOptions options;
    options.loadInlines = false;
    options.loadExternProtos = false;
    ReadOptions oneThread = options;
    oneThread.threads = false;
    if (summary(*readString(text, "fuzz.wrl", options)) != summary(*readString(text, "fuzz.wrl", oneThread))) std::abort();
    return 0;
}
