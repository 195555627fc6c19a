/*
 * Recursive descent reader that turns world text into a Scene: nodes, routes, PROTO declarations
 * and DEF names, with X3D's additions when x3d_ is set. parseFile loops over statements;
 * parseStatement leads to parseNode, whose body reads fields through parseValue, which comes back
 * to nodes for SFNode and MFNode. The methods share the read position p_ and the current scope_,
 * which decides where DEF, PROTO and ROUTE are recorded, so code that changes scope_ must put it
 * back. Syntax errors travel as ParseError to the nearest loop over statements, fields, list items
 * or declarations, which reports them and moves p_ to a place where reading can go on. Problems
 * that leave the text readable, such as an unknown node type, are only reported.
 */
#include "vrml/detail/read/Parser.h"

#include "vrml/detail/read/Proto.h"
#include "vrml/detail/X3d.h"

#include <algorithm>

namespace vistaro::vrml::read {

// pages_ is the start of the text only when the caller marks the text as releasable; null
// otherwise.
Parser::Parser(Context &ctx, Scene &scene, std::string_view text, std::string url, int inlineDepth, bool releasable)
    : Lexer(text), ctx_(ctx), scene_(scene), url_(std::move(url)), inlineDepth_(inlineDepth),
      pages_(releasable ? text.data() : nullptr)
{
}

// Reads statements from bodyStart to the end of the text. One bad statement costs only itself,
// since the loop reports it and goes on. The result tells whether the text gave something: a file
// with only PROTOs succeeds, one that leaves no root, PROTO or route returns false even without an
// error.
bool Parser::parseFile(const char *bodyStart)
{
    p_ = bodyStart;
    Scope top;
    // Top-level routes go straight to the scene; a PROTO body points its scope at the
    // declaration's own list instead.
    top.routes = &scene_.routes;
    scope_ = &top;
    while (true) {
        skip();
        if (p_ >= end_) break;
        const char *at = p_;
        try {
            parseStatement(scene_.roots);
        } catch (const ParseError &e) {
            report(Severity::Error, e.at, e.message);
            recoverStatement(at);
        }
    }
    // The names are collected in the scope while reading, because USE, ROUTE and IMPORT look them
    // up there, and move to the scene at the end.
    scene_.defs = std::move(top.defs);
    return !scene_.roots.empty() || !scene_.protos.empty() || !scene_.routes.empty();
}

// Adds a diagnostic with the line and column of at, or with the host's position when at is null.
void Parser::report(Severity s, const char *at, std::string message)
{
    // Counted before the cap, so errors_ stays right when the messages are no longer listed.
    if (s == Severity::Error) ++errors_;
    if (++reported_ > kMaxReports) {
        // Only the first report past the cap adds this notice: with a cap of 100, number 101 adds
        // it and number 102 adds nothing.
        if (reported_ == kMaxReports + 1)
            ctx_.diagnostics.push_back({url_, 0, 0, Severity::Warning, "too many problems; the rest are not listed"});
        return;
    }
    Diagnostic d{url_, 0, 0, s, std::move(message)};
    if (at) position(at, d.line, d.column);
    else d.line = hostLine_, d.column = hostColumn_;
    ctx_.diagnostics.push_back(std::move(d));
}

// Reads a text that must be exactly one value; something left after it is an error. Failures come
// back in error instead of as diagnostics, though problems that do not throw, such as an unknown
// node type, are still reported.
bool Parser::parseValueText(FieldType t, FieldValue &v, std::string &error)
{
    // An empty scope: USE can find only names DEFed inside this value. scope_ is reset on both
    // ways out because the scope is a local.
    Scope none;
    none.routes = &scene_.routes;
    scope_ = &none;
    try {
        parseValue(t, v);
        skip();
        if (p_ < end_) fail(p_, "unexpected " + describe() + " after the value");
        scope_ = nullptr;
        return true;
    } catch (const ParseError &e) {
        scope_ = nullptr;
        error = e.message;
        return false;
    }
}

// Like parseValueText, but the text may go on after the value; used is the number of bytes from
// the start of the text to where reading stopped, with leading whitespace included.
bool Parser::parseValuePrefix(FieldType t, FieldValue &v, std::size_t &used, std::string &error)
{
    Scope none;
    none.routes = &scene_.routes;
    scope_ = &none;
    try {
        parseValue(t, v);
        scope_ = nullptr;
        used = static_cast<std::size_t>(p_ - begin_);
        return true;
    } catch (const ParseError &e) {
        scope_ = nullptr;
        error = e.message;
        return false;
    }
}

// Reads width, height, component count and then width * height pixels, one integer per pixel
// whatever the component count. "2 1 3 0xFF0000 0x00FF00" is two pixels of three components; "0 0
// 0" is an empty image.
void Parser::parseImage(Image &img)
{
    const char *at = (skip(), p_);
    std::int64_t w = intValueRaw(), h = intValueRaw(), c = intValueRaw();
    if (w < 0 || h < 0 || c < 0 || c > 4) fail(at, "SFImage needs width, height >= 0 and 0..4 components");
    // The size is checked before memory is reserved or pixels are read, so a huge size in a short
    // text costs nothing.
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > ctx_.options.limits.maxImagePixels)
        fail(at, "SFImage of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is larger than the limit of " +
                     std::to_string(ctx_.options.limits.maxImagePixels));
    std::size_t n = static_cast<std::size_t>(w * h);
    // Each pixel takes at least two bytes of text: cap the reservation by what is left.
    img.pixels.clear();
    // With 1000000 pixels claimed and 100 bytes left, room is min(1000000, 51) = 51, and 204 bytes
    // are charged instead of four million. The loop below then fails where the text runs out.
    const std::size_t room = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_) / 2 + 1);
    ctx_.charge(room * sizeof(std::uint32_t), "an SFImage");
    img.pixels.reserve(room);
    for (std::size_t i = 0; i < n; ++i) {
        skip();
        // Checked here rather than left to the integer reader, so the message can say how many
        // pixels were found.
        if (p_ >= end_ || *p_ == ']' || *p_ == '}')
            fail(p_, "SFImage has " + std::to_string(i) + " of " + std::to_string(n) + " pixels");
        // The cast keeps the low 32 bits, so a negative number wraps: -1 is stored as 0xFFFFFFFF.
        img.pixels.push_back(static_cast<std::uint32_t>(intValueRaw()));
    }
    img.width = static_cast<std::int32_t>(w);
    img.height = static_cast<std::int32_t>(h);
    img.components = static_cast<std::int32_t>(c);
}

// Reads one value of type t into v. v may already hold a default or an older value, which is
// overwritten in place.
void Parser::parseValue(FieldType t, FieldValue &v)
{
    // Relies on the FieldType enumerators having the same order as the alternatives of FieldValue.
    // Keep the two in step: the std::get calls below throw if v holds another alternative.
    if (v.index() != static_cast<std::size_t>(t)) v = defaultValue(t);
    switch (t) {
    case FieldType::SFBool: std::get<bool>(v) = boolValue(); break;
    case FieldType::SFColor: {
        auto &c = std::get<ColorRGB>(v);
        // Separate assignments fix the reading order from left to right; as arguments of one call
        // the order would be unspecified.
        c.r = floatValue(), c.g = floatValue(), c.b = floatValue();
        break;
    }
    case FieldType::SFFloat: std::get<float>(v) = floatValue(); break;
    case FieldType::SFImage: parseImage(std::get<Image>(v)); break;
    case FieldType::SFInt32: std::get<std::int32_t>(v) = intValue(); break;
    case FieldType::SFNode: std::get<NodePtr>(v) = parseNodeValue(); break;
    case FieldType::SFRotation: {
        auto &r = std::get<Rotation>(v);
        r.x = floatValue(), r.y = floatValue(), r.z = floatValue(), r.angle = floatValue();
        break;
    }
    case FieldType::SFString: parseStringRaw(std::get<std::string>(v)); break;
    // getIf picks the alternative by field type, which works even where two field types share one
    // C++ type; std::get by type does not compile in that case.
    case FieldType::SFTime: *getIf<FieldType::SFTime>(v) = readDouble(); break;
    case FieldType::SFVec2f: {
        auto &a = std::get<Vec2f>(v);
        a.x = floatValue(), a.y = floatValue();
        break;
    }
    case FieldType::SFVec3f: {
        auto &a = std::get<Vec3f>(v);
        a.x = floatValue(), a.y = floatValue(), a.z = floatValue();
        break;
    }
    case FieldType::MFNode: parseMFNode(std::get<std::vector<NodePtr>>(v)); break;
    // X3D types (ISO/IEC 19776-2 §5); only X3D worlds declare them.
    case FieldType::SFColorRGBA: colorRGBA(*getIf<FieldType::SFColorRGBA>(v)); break;
    case FieldType::SFDouble: *getIf<FieldType::SFDouble>(v) = readDouble(); break;
    case FieldType::SFVec2d: vec2d(*getIf<FieldType::SFVec2d>(v)); break;
    case FieldType::SFVec3d: vec3d(*getIf<FieldType::SFVec3d>(v)); break;
    case FieldType::SFVec4f: vec4f(*getIf<FieldType::SFVec4f>(v)); break;
    case FieldType::SFVec4d: vec4d(*getIf<FieldType::SFVec4d>(v)); break;
    case FieldType::SFMatrix3f: matrix(*getIf<FieldType::SFMatrix3f>(v)); break;
    case FieldType::SFMatrix3d: matrix(*getIf<FieldType::SFMatrix3d>(v)); break;
    case FieldType::SFMatrix4f: matrix(*getIf<FieldType::SFMatrix4f>(v)); break;
    case FieldType::SFMatrix4d: matrix(*getIf<FieldType::SFMatrix4d>(v)); break;
    case FieldType::MFColor:
    case FieldType::MFFloat:
    case FieldType::MFInt32:
    case FieldType::MFRotation:
    case FieldType::MFString:
    case FieldType::MFTime:
    case FieldType::MFVec2f:
    case FieldType::MFVec3f:
    case FieldType::MFBool:
    case FieldType::MFColorRGBA:
    case FieldType::MFDouble:
    case FieldType::MFImage:
    case FieldType::MFVec2d:
    case FieldType::MFVec3d:
    case FieldType::MFVec4f:
    case FieldType::MFVec4d:
    case FieldType::MFMatrix3f:
    case FieldType::MFMatrix3d:
    case FieldType::MFMatrix4f:
    case FieldType::MFMatrix4d:
        parseArray(t, v);
        break;
    }
}

// Passes over a value whose type is unknown, going by its looks: a bracketed list, a node, one
// TRUE, FALSE or NULL, or a run of numbers and strings. For "1 0 0 size 2" it passes the three
// numbers and stops before size.
void Parser::skipValue()
{
    skip();
    if (p_ >= end_) return;
    if (*p_ == '[') {
        skipGroup();
        return;
    }
    bool first = true;
    for (;;) {
        skip();
        if (p_ >= end_) return;
        char c = *p_;
        if (c == '"') {
            skipToken();
        } else if (isDigit(c) || c == '-' || c == '+' || c == '.') {
            // The number's form is not checked; the run ends at a separator, a bracket, a brace or
            // a comment.
            while (p_ < end_ && !isWs(*p_) && *p_ != ']' && *p_ != '}' && *p_ != '#' && *p_ != '[' && *p_ != '{')
                ++p_;
        } else if (isIdFirst(c)) {
            const char *save = p_;
            std::string_view id = ident();
            if (id == "TRUE" || id == "FALSE" || id == "NULL") {
                // A single boolean or NULL is a whole value. After a number or string it is passed
                // as part of the run.
                if (first) return;
            } else if (id == "USE") {
                ident();
                return;
            } else if (id == "DEF") {
                ident();
                ident();
                skip();
                if (p_ < end_ && *p_ == '{') skipGroup();
                return;
            } else {
                skip();
                // An identifier followed by '{' is a node only as the first thing of the value;
                // after numbers or strings it belongs to what comes next.
                if (first && p_ < end_ && *p_ == '{') {
                    skipGroup();
                    return;
                }
                // The identifier is the next field's name, so it is left unread. When it is the
                // first thing found, nothing is skipped.
                p_ = save;
                return;
            }
        } else {
            // A closing '}' or ']' is left for the caller.
            return;
        }
        first = false;
    }
}

// -- nodes -------------------------------------------------------------------------

NodePtr Parser::parseNodeValue()
{
    skip();
    const char *at = p_;
    std::string_view id = ident();
    // NULL is a valid value, so it gives an empty pointer without a report.
    if (id == "NULL") return nullptr;
    if (id.empty() || id == "eventIn" || id == "eventOut" || id == "field" || id == "exposedField") {
        p_ = at; // a missing value: recovery starts at the next declaration
        fail(at, "expected a node, found " + describe());
    }
    return parseNodeFrom(id, at);
}

void Parser::parseMFNode(std::vector<NodePtr> &out)
{
    // Reads a bracketed list or a single node without brackets. NULL and nodes that could not be
    // made are dropped, so out holds no empty pointers.
    out.clear();
    skip();
    if (p_ < end_ && *p_ == '[') {
        ++p_;
        for (;;) {
            if (closed(']', [] { return ""; })) break;
            // Thrown outside the inner try, so it ends the list. The '}' stays unread, and
            // recoverInBody stops at it, letting it close the enclosing node; the nodes read so
            // far remain in out.
            if (*p_ == '}') fail(p_, "expected ']' before '}'");
            const char *at = p_;
            try {
                std::string_view id = ident();
                if (id == "NULL") continue;
                // Declarations and routes may stand between the nodes of a list; they act on the
                // current scope and add nothing to out.
                if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
                    parseScopedStatement(id, at);
                    continue;
                }
                if (id.empty()) fail(at, "expected a node, found " + describe());
                if (NodePtr n = parseNodeFrom(id, at)) out.push_back(std::move(n));
            } catch (const ParseError &e) {
                report(Severity::Error, e.at, e.message);
                // Without this, an error that consumed nothing would repeat forever at the same
                // place.
                if (p_ == at) skipToken();
            }
        }
    } else {
        if (NodePtr n = parseNodeValue()) out.push_back(std::move(n));
    }
}

// `id` (already read) starts a node statement: DEF, USE, or a node type.
NodePtr Parser::parseNodeFrom(std::string_view id, const char *at)
{
    if (id == "USE") {
        std::string_view name = expectIdent("a name after USE");
        // Only the current scope's names count: a PROTO body cannot USE a node DEFed outside it.
        auto it = scope_->defs.find(std::string(name));
        if (it == scope_->defs.end()) {
            report(Severity::Warning, at, "USE of undefined name '" + std::string(name) + "'");
            return nullptr;
        }
        // The same node is shared, not copied, so a change made through one parent shows in the
        // others.
        return it->second;
    }
    std::string_view defName;
    if (id == "DEF") {
        defName = expectIdent("a name after DEF");
        skip();
        // From here on positions refer to the node type, not to the word DEF.
        at = p_;
        id = expectIdent("a node type after DEF " + std::string(defName));
    }
    return parseNode(id, defName, at);
}

// Counts the node levels open at present and gives the level back when parseNode leaves, also by
// an exception. With a limit of 100, level 100 is read and level 101 fails.
struct Parser::NestingGuard {
    int &n;
    NestingGuard(int &depth, Parser &p, const char *at) : n(depth)
    {
        if (++n > p.ctx_.options.limits.maxNesting) {
            // A constructor that throws gets no destructor call, so the count is taken back here.
            --n;
            p.fail(at, "nesting deeper than " + std::to_string(p.ctx_.options.limits.maxNesting) + " levels");
        }
    }
    ~NestingGuard() { --n; }
};

// Makes the node for typeName and reads its body. A declared PROTO is looked up first, so it hides
// a standard type of the same name. Returns null, after a warning, for an unknown type.
NodePtr Parser::parseNode(std::string_view typeName, std::string_view defName, const char *at)
{
    NestingGuard guard(nesting_, *this, at);
    if (auto decl = scope_->findProto(typeName)) return parseInstance(decl, defName, at);
    NodePtr node;
    if (typeName == "Script") {
        // Each Script gets a NodeType of its own, starting from the standard fields, because its
        // body declares further fields that must not show up in other Scripts.
        auto t = std::make_shared<NodeType>("Script", NodeKind::Script,
                                            std::vector<FieldInfo>(standardType(NodeKind::Script).fields().begin(),
                                                                   standardType(NodeKind::Script).fields().end()));
        t->markCustom();
        node = std::make_shared<Node>(std::move(t));
    } else if (const NodeType *t = findStandardType(typeName); t && (x3d_ || !isX3dOnly(t->kind()))) {
        node = std::make_shared<Node>(*t);
    } else {
        report(Severity::Warning, at, "unknown node type '" + std::string(typeName) + "'; skipped");
        skip();
        // The body is passed as a whole, so its contents do not look like fields of the enclosing
        // node. Without a '{' there is nothing to skip by, so this becomes a syntax error.
        if (p_ < end_ && *p_ == '{') skipGroup();
        else fail(p_, "expected '{' after " + std::string(typeName) + ", found " + describe());
        return nullptr;
    }
    // The order matters: setup makes the DEF name known before the body is read, and loadInline
    // needs the url and load fields that the body sets.
    setup(node, defName, at);
    parseBody(node, nullptr);
    if (node->is(NodeKind::Inline)) loadInline(*node, at);
    return node;
}

void Parser::setup(const NodePtr &node, std::string_view defName, const char *at)
{
    ctx_.chargeSmall(nodeBytes(*node), "nodes");
    position(at, node->line, node->column);
    // Nodes are listed whether or not they end up in a parent; parseProto counts a body's nodes by
    // how much this list grows.
    scene_.allNodes.push_back(node);
    if (!defName.empty()) {
        node->setName(std::string(defName));
        // A repeated DEF rebinds the name: earlier USEs keep the old node, later ones get the new.
        scope_->defs[std::string(defName)] = node;
    }
}

// Reads "{ ... }". specified (PROTO instances) records the fields given.
void Parser::parseBody(const NodePtr &nodePtr, std::vector<bool> *specified)
{
    Node &node = *nodePtr;
    expect('{');
    const bool script = node.is(NodeKind::Script);
    for (;;) {
        if (closed('}', [&] { return " to close " + node.typeName(); })) return;
        const char *at = p_;
        try {
            std::string_view id = ident();
            if (id.empty()) fail(at, "expected a field name or '}', found " + describe());
            if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
                parseScopedStatement(id, at);
                continue;
            }
            // Access keywords start a declaration only in a Script; in another node they are
            // looked up as field names.
            if (Access a; script && parseAccess(id, a)) {
                parseScriptDeclaration(nodePtr, id, at);
                continue;
            }
            parseFieldAssignment(nodePtr, id, at, specified);
        } catch (const ParseError &e) {
            report(Severity::Error, e.at, e.message);
            // Caught per entry, so a bad field does not lose the rest of the node.
            recoverInBody(node, at);
        }
    }
}

// Skips from a syntax error to where reading can go on: an identifier `resume`
// accepts (left unread; it may look ahead), or a closing '}' / ']' when told to stop
// there. Always moves past the error's start.
template <class Resume> void Parser::recover(const char *errorStart, bool stopAtBrace, bool stopAtBracket, Resume resume)
{
    // An error raised at its own start would otherwise be met again at once; passing one token
    // guarantees progress.
    if (p_ <= errorStart) {
        p_ = errorStart;
        skipToken();
    }
    for (;;) {
        skip();
        if (p_ >= end_ || (stopAtBrace && *p_ == '}') || (stopAtBracket && *p_ == ']')) return;
        if (!isIdFirst(*p_)) {
            skipToken();
            continue;
        }
        const char *save = p_;
        // When resume refuses, p_ stays where it left off, so a group it skipped is not searched
        // again.
        if (resume(ident())) {
            p_ = save;
            return;
        }
    }
}

// Next field of the node, or the '}' closing it; ']' of a broken list is passed.
void Parser::recoverInBody(const Node &node, const char *errorStart)
{
    recover(errorStart, true, false, [&](std::string_view id) {
        // These start something the body can read: a field of this node's type, a scoped statement
        // or, in a Script, a declaration.
        if (node.type().find(id) != kNoField || isStatementKeyword(id) ||
            (node.is(NodeKind::Script) && isDeclarationKeyword(id)))
            return true;
        skip();
        // An unaccepted name with a '{' is taken as a whole node; stepping inside could mistake
        // its fields for this node's.
        if (p_ < end_ && *p_ == '{') skipGroup();
        return false;
    });
}

// Handles "name value" and "name IS interfaceName" for one field. specified, when given, is marked
// only after the value was read, so a field whose value fails does not count as given.
void Parser::parseFieldAssignment(const NodePtr &nodePtr, std::string_view name, const char *at,
                          std::vector<bool> *specified)
{
    Node &node = *nodePtr;
    const NodeType &t = node.type();
    int fi = x3d_ ? findX3dField(t, name) : t.find(name);
    if (!x3d_ && fi != kNoField && isX3dOnlyField(t, FieldIndex(fi))) fi = kNoField;
    bool isRef = peekIdent("IS");
    if (fi == kNoField && isRef) {
        // IS may also connect events, so a name that is no field is tried as an eventIn and then
        // as an eventOut.
        fi = t.findEventIn(name);
        if (fi == kNoField) fi = t.findEventOut(name);
    }
    if (fi == kNoField && x3d_ && !isRef) {
        const char *from = p_;
        // The value is skipped first to get its text, since isQuietX3dField judges by name and
        // value. If the field is not one of those, p_ goes back and the value is skipped again
        // after the warning.
        skipValue();
        if (isQuietX3dField(t, name, {from, static_cast<std::size_t>(p_ - from)})) return;
        p_ = from;
    }
    if (fi == kNoField) {
        report(Severity::Warning, at, "unknown field '" + std::string(name) + "' in " + t.name() + "; skipped");
        // peekIdent has already consumed IS, so only the interface name is left to pass.
        if (isRef) ident();
        else skipValue();
        return;
    }
    const FieldInfo &f = t.field(static_cast<FieldIndex>(fi));
    if (isRef) {
        parseIs(nodePtr, static_cast<FieldIndex>(fi), at);
        // A nested instance takes the interface default now and on every instantiation.
        if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
        return;
    }
    // eventIn and eventOut hold no value; the one given is skipped, so reading goes on at the next
    // field.
    if (!holdsValue(f.access)) {
        report(Severity::Error, at, std::string(accessName(f.access)) + " '" + f.name + "' of " + t.name() +
                                        " cannot be given a value");
        skipValue();
        return;
    }
    parseValue(f.type, node.initValue(static_cast<FieldIndex>(fi)));
    if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
}

// The type and name of a field declaration, after its access keyword; nameAt: where the
// name is.
std::string Parser::declaredField(FieldType &type, const char *&nameAt)
{
    const char *typeAt = (skip(), p_);
    std::string_view typeName = expectIdent("a field type");
    if (!parseType(typeName, type)) fail(typeAt, "unknown field type '" + std::string(typeName) + "'");
    nameAt = (skip(), p_);
    return std::string(expectIdent("a field name"));
}

void Parser::parseScriptDeclaration(const NodePtr &nodePtr, std::string_view kw, const char *at)
{
    Node &node = *nodePtr;
    Access access = Access::Field;
    parseAccess(kw, access);
    FieldType type;
    const char *nameAt;
    std::string name = declaredField(type, nameAt);
    if (node.type().find(name) != kNoField) fail(nameAt, "Script already has a field '" + name + "'");
    // The field exists with its type's default before its value is read, so it stays declared if
    // that value is bad.
    FieldIndex fi = node.addField(FieldInfo{name, type, access, defaultValue(type)});
    if (peekIdent("IS")) {
        parseIs(nodePtr, fi, at);
        return;
    }
    // "field SFInt32 n 5" reads 5 here; "eventIn SFBool go" ends after the name.
    if (holdsValue(access)) parseValue(type, node.initValue(fi));
}

// PROTO, EXTERNPROTO or ROUTE (already read as `id`).
void Parser::parseScopedStatement(std::string_view id, const char *at)
{
    // The caller must already have matched one of the three keywords; whatever is not a PROTO form
    // is read as a ROUTE.
    if (id == "PROTO") parseProto(at);
    else if (id == "EXTERNPROTO") parseExternProto(at);
    else parseRoute(at);
}

void Parser::parseStatement(std::vector<NodePtr> &out)
{
    const char *at = p_;
    std::string_view id = ident();
    if (id.empty()) {
        if (p_ < end_ && (*p_ == '}' || *p_ == ']')) fail(at, std::string("unexpected '") + *p_ + "'");
        fail(at, "expected a node or statement, found " + describe());
    }
    if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
        parseScopedStatement(id, at);
        return;
    }
    // Tried before node types, so these keywords are not reported as unknown nodes.
    if (x3d_ && parseX3dStatement(id, at)) return;
    if (NodePtr n = parseNodeFrom(id, at)) out.push_back(std::move(n));
}

// PROFILE, COMPONENT, UNIT, META, IMPORT, EXPORT (ISO/IEC 19776-2 §6): read; UNIT's
// factors are applied when the file is read.
bool Parser::parseX3dStatement(std::string_view id, const char *at)
{
    // Returns false, with nothing more consumed, when id is none of these statements. The names of
    // PROFILE and COMPONENT and the strings of META are checked for form and dropped.
    if (id == "PROFILE" || id == "COMPONENT") {
        expectIdent("a name after " + std::string(id));
    } else if (id == "UNIT") {
        std::string category(expectIdent("a unit category"));
        std::string name(expectIdent("a unit name"));
        std::string why;
        if (const double factor = readDouble(); !setUnit(units_, category, factor, why))
            report(Severity::Warning, at, "UNIT " + category + " " + name + " is not applied (" + why + ")");
    } else if (id == "META") {
        std::string key, value;
        parseStringRaw(key);
        parseStringRaw(value);
    } else if (id == "IMPORT" || id == "EXPORT") {
        const std::string name(expectIdent("a node name after " + std::string(id)));
        std::string exported, as;
        if (id == "IMPORT") {
            expect('.');
            exported = std::string(expectIdent("an exported name"));
        }
        if (peekIdent("AS")) as = std::string(expectIdent("a name after AS"));
        // Both calls return the reason for a failure, or an empty string on success; as stays
        // empty when there is no AS.
        const std::string why = id == "IMPORT" ? importNode(scope_->defs, name, exported, as)
                                               : exportNode(scene_, scope_->defs, name, as);
        if (!why.empty()) report(Severity::Warning, at, why);
    } else {
        return false;
    }
    return true;
}

// Access keywords: VRML97's, and X3D's in an X3D world.
bool Parser::parseAccess(std::string_view kw, Access &out) const
{
    if (!x3d_ && kw != "eventIn" && kw != "eventOut" && kw != "field" && kw != "exposedField") return false;
    return parseX3dAccess(kw, out);
}

bool Parser::parseType(std::string_view name, FieldType &out) const
{
    return x3d_ ? parseX3dFieldType(name, out) : parseFieldType(name, out);
}

// Next node or statement; inside a PROTO body also the '}' closing it.
void Parser::recoverStatement(const char *errorStart, bool inBody)
{
    // A bare identifier is too weak a sign to resume at, so a node type must be known and followed
    // by '{'. After an error in "foo 1 Shape {", foo and 1 are passed and reading resumes at
    // Shape.
    recover(errorStart, inBody, false, [&](std::string_view id) {
        if (id == "DEF" || id == "USE" || isStatementKeyword(id)) return true;
        if (x3d_ && (id == "PROFILE" || id == "COMPONENT" || id == "UNIT" || id == "META" || id == "IMPORT" ||
                     id == "EXPORT"))
            return true;
        skip();
        return p_ < end_ && *p_ == '{' && (findStandardType(id) || scope_->findProto(id) || id == "Script");
    });
}

// -- PROTO ---------------------------------------------------------------------------

std::vector<FieldInfo> Parser::parseInterface(bool external, Scope &bodyScope)
{
    std::vector<FieldInfo> fields;
    expect('[');
    for (;;) {
        if (closed(']', [] { return " to close the interface"; })) break;
        const char *at = p_;
        // A bad declaration is reported and skipped; the rest of the interface is kept.
        try {
            parseDeclaration(external, bodyScope, fields);
        } catch (const ParseError &e) {
            report(Severity::Error, e.at, e.message);
            recoverInInterface(at);
        }
    }
    return fields;
}

// Appends one interface field. The default value is read only for a PROTO; an EXTERNPROTO declares
// type and name alone.
void Parser::parseDeclaration(bool external, Scope &bodyScope, std::vector<FieldInfo> &fields)
{
    const char *at = p_;
    std::string_view kw = ident();
    Access access;
    if (!parseAccess(kw, access))
        fail(at, "expected eventIn, eventOut, field or exposedField, found " +
                     (kw.empty() ? describe() : "'" + std::string(kw) + "'"));
    FieldType type;
    const char *nameAt;
    std::string name = declaredField(type, nameAt);
    for (const FieldInfo &f : fields)
        if (f.name == name) fail(nameAt, "interface already has a field '" + name + "'; the first is kept");
    // Added before its default is read, so a bad default costs only the value: the catch below
    // restores the type's default and the field stays.
    fields.push_back(FieldInfo{std::move(name), type, access, defaultValue(type)});
    if (!external && holdsValue(access)) {
        Scope *saved = scope_;
        // Nodes in a default value DEF their names in the PROTO's scope, not in the one around it.
        scope_ = &bodyScope;
        try {
            parseValue(type, fields.back().defaultValue);
        } catch (...) {
            scope_ = saved;
            fields.back().defaultValue = defaultValue(type);
            throw;
        }
        scope_ = saved;
    }
}

void Parser::recoverInInterface(const char *errorStart)
{
    // Stops at a ']' too, so that parseInterface can still close the list.
    recover(errorStart, true, true, isDeclarationKeyword);
}

void Parser::parseProto(const char *at)
{
    const char *nameAt = (skip(), p_);
    std::string name(expectIdent("a PROTO name"));
    auto decl = std::make_shared<ProtoDecl>();
    decl->name = name;
    Scope body;
    // The body sees outer PROTOs through parent, but starts with its own empty set of DEF names.
    body.parent = scope_;
    body.routes = &decl->routes;
    auto fields = parseInterface(false, body);
    body.proto = decl.get(); // IS only in the body, not in the interface's default values
    decl->interfaceType = std::make_shared<NodeType>(name, NodeKind::ProtoInstance, std::move(fields));
    expect('{');
    // Taken after the interface, so nodes in default values are not counted: if the list grows
    // from 10 to 14 during the body, the count is 4.
    const std::size_t nodesBefore = scene_.allNodes.size();
    Scope *saved = scope_;
    scope_ = &body;
    try {
        for (;;) {
            if (closed('}', [&] { return " to close PROTO " + name; })) break;
            const char *st = p_;
            try {
                parseStatement(decl->body);
            } catch (const ParseError &e) {
                report(Severity::Error, e.at, e.message);
                recoverStatement(st, true);
            }
        }
    } catch (...) {
        // body is a local, so scope_ must not keep pointing at it when an exception leaves.
        scope_ = saved;
        throw;
    }
    scope_ = saved;
    if (decl->body.empty()) report(Severity::Warning, at, "PROTO " + name + " has no nodes in its body");
    ctx_.protoDepth[decl.get()] = body.depth + 1;
    ctx_.protoNodeCount[decl.get()] = scene_.allNodes.size() - nodesBefore;
    // Declared only after the body is read, so the body cannot find this declaration and a PROTO
    // cannot contain itself.
    declare(decl, nameAt);
}

void Parser::declare(const std::shared_ptr<ProtoDecl> &decl, const char *at)
{
    auto &slot = scope_->protos[decl->name];
    if (slot) report(Severity::Warning, at, "PROTO " + decl->name + " declared again; the later one is used");
    slot = decl;
    // Only PROTOs of a scope without a parent are listed in the scene. A redeclared one is listed
    // as well, while the name lookup gives the latest.
    if (scope_->parent == nullptr) scene_.protos.push_back(decl);
}

void Parser::parseExternProto(const char *at)
{
    const char *nameAt = (skip(), p_);
    std::string name(expectIdent("an EXTERNPROTO name"));
    // Only fills the parameter: an external interface reads no default values, so nothing is
    // recorded in it.
    Scope dummy;
    auto fields = parseInterface(true, dummy);
    auto decl = std::make_shared<ProtoDecl>();
    decl->name = name;
    decl->external = true;
    FieldValue urls = std::vector<std::string>{};
    parseValue(FieldType::MFString, urls);
    decl->urls = std::get<std::vector<std::string>>(urls);
    decl->resolved = false;
    // Must come before interfaceType is built, which moves fields away.
    if (ctx_.options.loadExternProtos) resolveExtern(*decl, fields, at);
    decl->interfaceType = std::make_shared<NodeType>(name, NodeKind::ProtoInstance, std::move(fields));
    declare(decl, nameAt);
}

// -- ROUTE -----------------------------------------------------------------------------

void Parser::parseRoute(const char *at)
{
    std::string from(expectIdent("a node name after ROUTE"));
    expect('.');
    std::string out(expectIdent("an eventOut name"));
    const char *toAt = (skip(), p_);
    if (ident() != "TO") fail(toAt, "expected TO in ROUTE, found " + describe());
    std::string to(expectIdent("a node name after TO"));
    expect('.');
    std::string in(expectIdent("an eventIn name"));
    Route route;
    // Checked against the names DEFed so far in this scope, so a ROUTE has to follow both of its
    // nodes. A failed check is a warning and the route is dropped.
    const std::string why = checkRoute(scope_->defs, from, out, to, in, route);
    if (!why.empty()) {
        report(Severity::Warning, at, why);
        return;
    }
    scope_->routes->push_back(std::move(route));
}

// Reads another file of this load (an Inline, an EXTERNPROTO library) into a scene of
// its own; chain lists the files of its kind being read, for finding cycles.
std::shared_ptr<Scene> Parser::readNested(const std::string &file, std::string_view data,
                                          std::vector<std::string> &chain)
{
    auto sub = std::make_shared<Scene>();
    sub->url = file;
    // The nested scene shares this load's budget, so splitting a world into many files does not
    // raise the limit.
    sub->budget = ctx_.budget;
    chain.push_back(file);
    readInto(ctx_, *sub, data, file, inlineDepth_ + 1, true, TextMemory::Owned);
    chain.pop_back();
    return sub;
}

// -- Inline ------------------------------------------------------------------------------

void Parser::loadInline(Node &node, const char *at)
{
    if (!ctx_.options.loadInlines || !node.sfBool(Inline::load)) return; // X3D: load FALSE waits
    const auto &urls = node.mfString(Inline::url);
    if (urls.empty()) return;
    // With a limit of 1, the main file at depth 0 may load Inlines, but those files may not load
    // further ones.
    if (inlineDepth_ + 1 > ctx_.options.limits.maxInlineDepth) {
        report(Severity::Warning, at,
               "Inline nested deeper than " + std::to_string(ctx_.options.limits.maxInlineDepth) + " levels; not loaded");
        return;
    }
    if (ctx_.inlines >= ctx_.options.limits.maxInlines) {
        report(Severity::Warning, at,
               "more Inline files than the limit of " + std::to_string(ctx_.options.limits.maxInlines) + "; not loaded");
        return;
    }
    std::string lastError, tried;
    // The urls are alternatives in order of preference: the first that can be read is used, and a
    // failure moves on to the next.
    for (const std::string &u : urls) {
        if (!lastError.empty()) tried += (tried.empty() ? "" : "; ") + lastError;
        lastError.clear();
        std::string full = resolveUrl(url_, u);
        std::string file(stripFragment(full));
        // Compared without the fragment, so a.wrl#View counts as a.wrl. A cycle ends the search
        // instead of trying the next url.
        if (file == stripFragment(url_) ||
            std::find(ctx_.inlineChain.begin(), ctx_.inlineChain.end(), file) != ctx_.inlineChain.end()) {
            report(Severity::Warning, at, "Inline " + u + " includes itself (cycle); not loaded");
            return;
        }
        if (!mayFollow(url_, file)) {
            report(Severity::Error, at, "Inline: " + refusedReference(file));
            // lastError is still empty here, so a refusal, already reported, is not repeated in
            // the closing warning.
            continue;
        }
        std::string data;
        std::optional<BudgetCharge> held;
        if (!ctx_.fetch(file, data, lastError, held)) continue;
        // Counted before the file is read, so Inlines inside it see the new total; a file that
        // then fails to parse still counts.
        ++ctx_.inlines;
        auto sub = readNested(file, data, ctx_.inlineChain);
        if (!sub->ok) {
            lastError = "could not read " + file;
            continue;
        }
        node.setInlineScene(std::move(sub));
        return;
    }
    // The loop adds an error only when it reaches the next url, so the last one is added here. Two
    // failures give "first; second".
    if (!lastError.empty()) tried += (tried.empty() ? "" : "; ") + lastError;
    if (!tried.empty()) report(Severity::Warning, at, "Inline not loaded: " + tried); // refusals said why
}

} // namespace vistaro::vrml::read
