#pragma once
// Generated worlds for the benchmarks: the same text for every reader and builder.
#include <cmath>
#include <cstdio>
#include <string>

namespace vistaro::bench {

inline void appendFloat(std::string &s, float v)
{
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.6g", v);
    s.append(buf, static_cast<std::size_t>(n));
}

// A height field of n x n points as one IndexedFaceSet: 2 (n-1)^2 triangles. The
// heights are noise a quarter unit high (neighbours 0.1 apart), or with `rolling` a
// smooth terrain of gentle hills.
inline std::string bigFaceSet(int n, const char *faceSetFields = "", bool rolling = false)
{
    std::string s = "#VRML V2.0 utf8\nShape {\n appearance Appearance { material Material {} }\n"
                    " geometry IndexedFaceSet {\n  coord Coordinate { point [\n";
    s.reserve(static_cast<std::size_t>(n) * n * 64);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(i) / static_cast<float>(n - 1), z = static_cast<float>(j) / static_cast<float>(n - 1);
            appendFloat(s, x * 100.0f);
            s += ' ';
            appendFloat(s, rolling ? 3.0f * std::sin(x * 20.0f) * std::cos(z * 14.0f)
                                   : 0.25f * static_cast<float>((i * 7919 + j * 104729) % 1000) / 1000.0f);
            s += ' ';
            appendFloat(s, z * 100.0f);
            s += ",\n";
        }
    s += "  ] }\n  coordIndex [\n";
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            s += std::to_string(a) + ", " + std::to_string(c) + ", " + std::to_string(b) + ", -1, " +
                 std::to_string(b) + ", " + std::to_string(c) + ", " + std::to_string(d) + ", -1,\n";
        }
    s += "  ]\n ";
    s += faceSetFields;
    s += "}\n}\n";
    return s;
}

inline std::string manyBoxes(int count)
{
    std::string s = "#VRML V2.0 utf8\n";
    for (int i = 0; i < count; ++i) {
        s += "Transform { translation ";
        appendFloat(s, static_cast<float>(i % 100) * 2.5f);
        s += ' ';
        appendFloat(s, static_cast<float>(i / 100 % 100) * 2.5f);
        s += ' ';
        appendFloat(s, static_cast<float>(i / 10000) * 2.5f);
        s += "\n  children Shape {\n    appearance Appearance { material Material { diffuseColor ";
        appendFloat(s, static_cast<float>(i % 7) / 7.0f);
        s += " 0.5 0.5 } }\n    geometry Box { size 1 1 1 }\n  }\n}\n";
    }
    return s;
}

// manyBoxes as a VRML 1.0 world: a Separator with its Translation, Material and Cube each.
inline std::string manyCubesVrml1(int count)
{
    std::string s = "#VRML V1.0 ascii\nSeparator {\n";
    for (int i = 0; i < count; ++i) {
        s += "Separator { Translation { translation ";
        appendFloat(s, static_cast<float>(i % 100) * 2.5f);
        s += ' ';
        appendFloat(s, static_cast<float>(i / 100 % 100) * 2.5f);
        s += ' ';
        appendFloat(s, static_cast<float>(i / 10000) * 2.5f);
        s += " }\n  Material { diffuseColor ";
        appendFloat(s, static_cast<float>(i % 7) / 7.0f);
        s += " 0.5 0.5 }\n  Cube { width 1 height 1 depth 1 }\n}\n";
    }
    return s + "}\n";
}

// Many small face sets (8 points, 3 quads each) in one file: the reader must not treat
// their arrays like big ones because the file is big.
inline std::string manySmallFaceSets(int count)
{
    std::string s = "#VRML V2.0 utf8\n";
    for (int k = 0; k < count; ++k) {
        s += "Transform { translation " + std::to_string(k) + " 0 0 children Shape { geometry IndexedFaceSet {\n"
             "  coord Coordinate { point [ ";
        for (int i = 0; i < 24; ++i) {
            appendFloat(s, static_cast<float>((k * 31 + i * 17) % 1000) / 1000.0f);
            s += ' ';
        }
        s += "] }\n  coordIndex [ 0 1 2 3 -1 4 5 6 7 -1 0 4 5 1 -1 ] } } }\n";
    }
    return s;
}

// An H-Anim-like humanoid: `depth` Joint PROTOs nested through `children IS children`,
// a Box and a Viewpoint DEF'd "Inner" in the innermost one.
inline std::string nestedJoints(int depth)
{
    std::string s = "#VRML V2.0 utf8\n"
                    "PROTO Joint [ exposedField SFString name \"\" exposedField SFVec3f translation 0 0 0\n"
                    "              exposedField MFNode children [] ] {\n"
                    "  Transform { translation IS translation children IS children }\n"
                    "}\n";
    for (int i = 0; i < depth; ++i) s += "Joint { name \"j" + std::to_string(i) + "\" translation 0 0.1 0 children [\n";
    s += "Shape { geometry Box {} } DEF Inner Viewpoint { description \"inner\" }\n";
    for (int i = 0; i < depth; ++i) s += "] }\n";
    return s;
}

// Boxes with a DEF name and a material each, all on one line of about `bytes` bytes
// (exporters that never write a newline): every node's position lies far into the line.
inline std::string oneLineWorld(std::size_t bytes)
{
    std::string s = "#VRML V2.0 utf8\n";
    s.reserve(bytes + 256);
    for (int i = 0; s.size() < bytes; ++i) {
        s += "DEF B" + std::to_string(i) + " Transform { translation ";
        appendFloat(s, static_cast<float>(i % 100) * 2.5f);
        s += " 0 ";
        appendFloat(s, static_cast<float>(i / 100) * 2.5f);
        s += " children Shape { appearance Appearance { material Material { diffuseColor 0.5 0.5 0.5 } } "
             "geometry Box { size 1 1 1 } } } ";
    }
    return s;
}

// The same n x n height field as triangles in each encoding: a VRML97 IndexedFaceSet,
// and an IndexedTriangleSet in X3D's XML and classic encodings.
enum class MeshEncoding { Vrml97, X3dXml, X3dClassic, Vrml1 };
inline std::string bigTriangleMesh(int n, MeshEncoding e)
{
    std::string points, index;
    points.reserve(static_cast<std::size_t>(n) * n * 24);
    index.reserve(static_cast<std::size_t>(n) * n * 48);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            appendFloat(points, static_cast<float>(i) / static_cast<float>(n - 1) * 100.0f);
            points += ' ';
            appendFloat(points, 0.25f * static_cast<float>((i * 7919 + j * 104729) % 1000) / 1000.0f);
            points += ' ';
            appendFloat(points, static_cast<float>(j) / static_cast<float>(n - 1) * 100.0f);
            points += ",\n";
        }
    const char *end = e == MeshEncoding::Vrml97 || e == MeshEncoding::Vrml1 ? " -1, " : " ";
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            index += std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + end + std::to_string(b) +
                     " " + std::to_string(c) + " " + std::to_string(d) + end + "\n";
        }
    switch (e) {
    case MeshEncoding::Vrml97:
        return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [\n" + points +
               "] }\n coordIndex [\n" + index + "] } }\n";
    case MeshEncoding::X3dClassic:
        return "#X3D V3.3 utf8\nPROFILE Interchange\nShape { geometry IndexedTriangleSet {\n coord Coordinate { point [\n" +
               points + "] }\n index [\n" + index + "] } }\n";
    case MeshEncoding::Vrml1:
        return "#VRML V1.0 ascii\nSeparator {\n Coordinate3 { point [\n" + points + "] }\n IndexedFaceSet { coordIndex [\n" +
               index + "] }\n}\n";
    case MeshEncoding::X3dXml: break;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene><Shape>\n"
           "<IndexedTriangleSet index=\"" + index + "\">\n<Coordinate point=\"" + points +
           "\"/></IndexedTriangleSet></Shape></Scene></X3D>\n";
}

} // namespace vistaro::bench
