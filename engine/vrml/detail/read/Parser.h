#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// The classic-encoding parser of one file: statements, nodes, fields, ROUTE, PROTO, X3D headers.
#include "vrml/detail/read/Lexer.h"
#include "vrml/detail/read/Load.h"
#include "vrml/detail/read/Source.h"
#include "vrml/detail/Units.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vistaro::vrml::read {

// Names a part of the file can see: DEFs and PROTOs (a PROTO body sees its own and the
// PROTOs around it).
struct Scope {
    Scope *parent = nullptr;
    std::unordered_map<std::string, NodePtr> defs;
    std::unordered_map<std::string, std::shared_ptr<ProtoDecl>> protos;
    ProtoDecl *proto = nullptr; // the PROTO whose body is being read: IS allowed
    std::vector<Route> *routes = nullptr;
    int depth = 0; // deepest PROTO instance chain met in this body

    std::shared_ptr<ProtoDecl> findProto(std::string_view name) const
    {
        for (const Scope *s = this; s; s = s->parent) {
            auto it = s->protos.find(std::string(name));
            if (it != s->protos.end()) return it->second;
        }
        return nullptr;
    }
};

class Parser final : public Lexer {
public:
    // releasable: text is a private read-only file mapping whose pages may be dropped
    // once read (big worlds then never hold all their text in memory).
    Parser(Context &ctx, Scene &scene, std::string_view text, std::string url, int inlineDepth, bool releasable);

    // Reads statements to the end; returns whether anything was read.
    bool parseFile(const char *bodyStart);

    std::size_t errors() const { return errors_; }
    // Where reading has got to.
    void whereNow(std::uint32_t &line, std::uint32_t &column) { position(p_, line, column); }
    // X3D's classic encoding: its statements, access names, field types and nodes.
    void setX3d() { x3d_ = true; }
    // The next MF value is the whole rest of the text, without brackets (XML attributes).
    void bareList() { bareList_ = true; }
    const Units &units() const { return units_; }

    void report(Severity s, const char *at, std::string message);

    // -- for the readers of other encodings (see ReaderHost) ----------------------------

    // The whole text is one value.
    bool parseValueText(FieldType t, FieldValue &v, std::string &error);
    // One value at the start of the text; used: how much of the text it took.
    bool parseValuePrefix(FieldType t, FieldValue &v, std::size_t &used, std::string &error);
    void hostScope(Scope *s) { scope_ = s; }
    void hostPosition(std::uint32_t line, std::uint32_t column) { hostLine_ = line, hostColumn_ = column; }
    void hostLoadInline(Node &node) { loadInline(node, nullptr); }
    void hostExpand(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified)
    {
        finishInstance(node, decl, specified, nullptr);
    }
    void hostResolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields) { resolveExtern(decl, fields, nullptr); }

private:
    static constexpr std::size_t kMaxReports = 200;

    Context &ctx_;
    Scene &scene_;
    std::string url_;
    int inlineDepth_;
    Scope *scope_ = nullptr;
    int nesting_ = 0;
    std::size_t errors_ = 0, reported_ = 0;
    ReadPages pages_;
    static constexpr int kCancelEvery = 1 << 16; // values read between looks at the cancel flag
    int cancelCountdown_ = kCancelEvery;
    std::uint32_t hostLine_ = 0, hostColumn_ = 0; // where reports without a text position go
    bool x3d_ = false;
    bool bareList_ = false;
    Units units_; // from UNIT statements

    void warn(const char *at, std::string message) override { report(Severity::Warning, at, std::move(message)); }

    // -- field values (Parser.cpp) -------------------------------------------------------

    void parseImage(Image &img);
    void parseValue(FieldType t, FieldValue &v);
    void colorRGBA(RGBA &c) { c.r = floatValue(), c.g = floatValue(), c.b = floatValue(), c.a = floatValue(); }
    void vec2d(Vec2d &a) { a.x = readDouble(), a.y = readDouble(); }
    void vec3d(Vec3d &a) { a.x = readDouble(), a.y = readDouble(), a.z = readDouble(); }
    void vec4f(Vec4f &a) { a.x = floatValue(), a.y = floatValue(), a.z = floatValue(), a.w = floatValue(); }
    void vec4d(Vec4d &a) { a.x = readDouble(), a.y = readDouble(), a.z = readDouble(), a.w = readDouble(); }
    template <class T, int N> void matrix(Matrix<T, N> &m)
    {
        for (T &e : m.m) {
            if constexpr (std::is_same_v<T, float>) e = floatValue();
            else e = readDouble();
        }
    }
    // Skips the value of an unknown field: numbers, strings, TRUE/FALSE/NULL, USE x,
    // a node, or a bracketed list; stops before the next field name or '}'.
    void skipValue();

    // -- MF values (NumberArrays.cpp) ------------------------------------------------------

    void parseArray(FieldType t, FieldValue &v);
    template <class T, class Elem> void parseMF(std::vector<T> &out, Elem elem);
    template <class T> std::size_t blockElements(std::vector<T> &out, const char *start, const char *&close);
    template <class T> bool parallelNumbers(std::vector<T> &out, bool bare);
    template <class T>
    [[gnu::noinline]] void grow(std::vector<T> &out, std::size_t read, std::size_t needed, const char *start,
                                const char *&close);
    template <class T> double textPerElement(const char *at, std::ptrdiff_t bytes) const;

    // -- nodes and statements (Parser.cpp) -----------------------------------------------------

    NodePtr parseNodeValue();
    void parseMFNode(std::vector<NodePtr> &out);
    NodePtr parseNodeFrom(std::string_view id, const char *at);
    struct NestingGuard;
    NodePtr parseNode(std::string_view typeName, std::string_view defName, const char *at);
    void setup(const NodePtr &node, std::string_view defName, const char *at);
    void parseBody(const NodePtr &nodePtr, std::vector<bool> *specified);
    template <class Resume> void recover(const char *errorStart, bool stopAtBrace, bool stopAtBracket, Resume resume);
    static bool isStatementKeyword(std::string_view id) { return id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE"; }
    static bool isDeclarationKeyword(std::string_view id)
    {
        return id == "eventIn" || id == "eventOut" || id == "field" || id == "exposedField" || id == "inputOnly" ||
               id == "outputOnly" || id == "initializeOnly" || id == "inputOutput";
    }
    void recoverInBody(const Node &node, const char *errorStart);
    void parseFieldAssignment(const NodePtr &nodePtr, std::string_view name, const char *at,
                              std::vector<bool> *specified);
    std::string declaredField(FieldType &type, const char *&nameAt);
    void parseScriptDeclaration(const NodePtr &nodePtr, std::string_view kw, const char *at);
    void parseScopedStatement(std::string_view id, const char *at);
    void parseStatement(std::vector<NodePtr> &out);
    bool parseX3dStatement(std::string_view id, const char *at);
    bool parseAccess(std::string_view kw, Access &out) const;
    bool parseType(std::string_view name, FieldType &out) const;
    void recoverStatement(const char *errorStart, bool inBody = false);
    std::vector<FieldInfo> parseInterface(bool external, Scope &bodyScope);
    void parseDeclaration(bool external, Scope &bodyScope, std::vector<FieldInfo> &fields);
    void recoverInInterface(const char *errorStart);
    void parseProto(const char *at);
    void declare(const std::shared_ptr<ProtoDecl> &decl, const char *at);
    void parseExternProto(const char *at);
    void parseRoute(const char *at);
    void loadInline(Node &node, const char *at);
    std::shared_ptr<Scene> readNested(const std::string &file, std::string_view data,
                                      std::vector<std::string> &chain);

    // -- IS and PROTO instances (Proto.cpp) ------------------------------------------------------

    void parseIs(const NodePtr &nodePtr, FieldIndex fi, const char *at);
    std::shared_ptr<Scene> library(const std::string &fileUrl, std::string &error);
    bool isThisFile(const std::string &url) const;
    void resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, const char *at);
    NodePtr parseInstance(const std::shared_ptr<ProtoDecl> &decl, std::string_view defName, const char *at);
    void finishInstance(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified,
                        const char *at);
};

} // namespace vistaro::vrml::read
