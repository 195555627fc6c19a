#include "Reader.h"

namespace vistaro::vrml {

std::shared_ptr<Scene> readString(std::string_view, const std::string &url, const ReadOptions &)
{
    auto scene = std::make_shared<Scene>();
    scene->url = url;
    scene->diagnostics.push_back({url, 0, 0, Diagnostic::Severity::Error, "reader not implemented yet"});
    return scene;
}

std::shared_ptr<Scene> readFile(const std::string &pathOrUrl, const ReadOptions &options)
{
    return readString({}, pathOrUrl, options);
}

NodePtr instantiate(const std::shared_ptr<const ProtoDecl> &) { return nullptr; }
bool setProtoField(Node &, FieldIndex, const FieldValue &) { return false; }

} // namespace vistaro::vrml
