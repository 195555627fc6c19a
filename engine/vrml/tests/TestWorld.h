#pragma once
// Small helpers for reader tests: worlds from text, temporary files.
#include "vrml/Reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vistaro::vrml::test {

inline std::shared_ptr<Scene> world(const std::string &body, const ReadOptions &options = {})
{
    return readString("#VRML V2.0 utf8\n" + body, "test.wrl", options);
}

// Field `v` of the node DEF'd as S (the Script the value tests declare); empty when missing.
inline FieldValue scriptValue(const Scene &scene)
{
    NodePtr s = scene.findDef("S");
    if (!s) return {};
    int i = s->type().find("v");
    return i == kNoField ? FieldValue{} : s->get(static_cast<FieldIndex>(i));
}

// Reads a world of one Script with `field <type> v <value>`; returns that field's value.
inline FieldValue readScriptField(const std::string &type, const std::string &value, std::shared_ptr<Scene> &scene)
{
    scene = world("DEF S Script { field " + type + " v " + value + " }");
    return scriptValue(*scene);
}

inline std::string allMessages(const Scene &s)
{
    std::string r;
    for (const Diagnostic &d : s.diagnostics) r += d.toString() + "\n";
    return r;
}

inline bool hasMessage(const Scene &s, const std::string &part)
{
    for (const Diagnostic &d : s.diagnostics)
        if (d.message.find(part) != std::string::npos) return true;
    return false;
}

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
public:
    TempDir()
    {
        path_ = std::filesystem::temp_directory_path() /
                ("vistaro-vrml-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(counter()++) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string &name, const std::string &content) const
    {
        auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string path(const std::string &name = "") const { return (path_ / name).string(); }

private:
    static int &counter()
    {
        static int c = 0;
        return c;
    }
    std::filesystem::path path_;
};

} // namespace vistaro::vrml::test
