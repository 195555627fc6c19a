// X3D XML encoding (ISO/IEC 19776-1) read with pugixml into the scene model: elements
// are nodes, attributes field values in the classic syntax without list brackets.
#include "vrml/detail/Units.h"
#include "vrml/detail/X3d.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistaro::vrml {

namespace {

using Severity = Diagnostic::Severity;

// The document is parsed where it lies and without conversions, so that a big attribute
// is never copied or rewritten: values are the raw text between the quotes, and the few
// that need it (entities, line ends, '#') are decoded one at a time by text() below.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string_view>> attributes;
    std::vector<std::unique_ptr<Element>> children;
    std::string text; // character data and CDATA; kept for Script only
    std::uint32_t line = 0, column = 0;

    const std::string_view *raw(std::string_view n) const
    {
        for (const auto &[k, v] : attributes)
            if (k == n) return &v;
        return nullptr;
    }
    std::optional<std::string> attribute(std::string_view n) const;
};

// -- decoding -----------------------------------------------------------------------------

// The flags the document's text means: XML's line-end and attribute-value normalization
// and its references (ISO/IEC 19776-1 follows XML 1.0). The document itself is parsed
// with none of them, and a value that needs them is parsed again alone with them.
constexpr unsigned kDecodeFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

std::string decoded(std::string wrapped)
{
    pugi::xml_document d;
    d.load_buffer_inplace(wrapped.data(), wrapped.size(), kDecodeFlags, pugi::encoding_utf8);
    const pugi::xml_node a = d.first_child();
    return a.first_attribute() ? a.first_attribute().value() : a.first_child().value();
}

std::string decodedAttribute(std::string_view raw)
{
    const char quote = raw.find('"') == std::string_view::npos ? '"' : '\''; // the one raw cannot hold
    std::string w = "<a v=";
    w.reserve(raw.size() + 10);
    (((w += quote) += raw) += quote) += "/>";
    return decoded(std::move(w));
}

bool contains(std::string_view s, char c) { return std::memchr(s.data(), c, s.size()) != nullptr; }

// An attribute's value as the document means it, in storage when it differs from raw.
// Numbers treat line ends and tabs as the blanks they become, so a big array is decoded
// only for a reference or a '#', which would otherwise end a comment at a line end.
std::string_view meant(std::string_view raw, bool numeric, std::string &storage)
{
    const bool plain = numeric ? !contains(raw, '&') && !contains(raw, '#')
                               : raw.find_first_of("&\r\n\t") == std::string_view::npos;
    if (plain) return raw;
    storage = decodedAttribute(raw);
    return storage;
}

std::optional<std::string> Element::attribute(std::string_view n) const
{
    const std::string_view *v = raw(n);
    if (!v) return std::nullopt;
    std::string s;
    const std::string_view t = meant(*v, false, s);
    return t.data() == s.data() ? std::move(s) : std::string(t);
}

// Character data and CDATA of a Script, with the line ends and references decoded.
std::string characterData(const pugi::xml_node &n)
{
    const std::string_view raw = n.value();
    if (n.type() == pugi::node_cdata)
        return contains(raw, '\r') ? decoded("<a><![CDATA[" + std::string(raw) + "]]></a>") : std::string(raw);
    return contains(raw, '\r') || contains(raw, '&') ? decoded("<a>" + std::string(raw) + "</a>") : std::string(raw);
}

// -- the element tree ------------------------------------------------------------------

// Line ends in [p, e): a big attribute holds millions, counted 16 bytes a step.
std::size_t countLineEnds(const char *p, const char *e)
{
    std::size_t n = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    while (e - p >= 16) {
        __m128i counts = _mm_setzero_si128(); // a byte each lane, so at most 255 steps
        for (int k = 0; k < 255 && e - p >= 16; ++k, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), nl));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; p < e; ++p) n += *p == '\n';
    return n;
}

// Line and column of byte offsets; the elements ask in document order, so the lines
// are counted once, as they pass.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    void at(std::ptrdiff_t offset, std::uint32_t &line, std::uint32_t &column)
    {
        const auto o = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), text_.size());
        if (o < at_) at_ = lineStart_ = 0, line_ = 1;
        const char *b = text_.data();
        line_ += static_cast<std::uint32_t>(countLineEnds(b + at_, b + o));
        if (o > at_) {
            const void *nl = memrchr(b + at_, '\n', o - at_);
            if (nl) lineStart_ = static_cast<std::size_t>(static_cast<const char *>(nl) - b) + 1;
        }
        at_ = o;
        line = line_;
        column = static_cast<std::uint32_t>(o - lineStart_) + 1;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0, lineStart_ = 0;
    std::uint32_t line_ = 1;
};

struct TreeBuilder {
    Lines &lines;
    int maxDepth;
    std::string refusal;
    std::uint32_t refusalLine = 0, refusalColumn = 0;

    // pugixml expands no entities beyond the five predefined ones and character
    // references, and loads nothing external; declarations are refused to say so.
    bool checkDoctype(const pugi::xml_node &doctype)
    {
        // Parameter entities (<!ENTITY % ...>) only select DTD sections and never reach the content.
        const std::string_view v = doctype.value();
        for (std::size_t at = v.find("<!ENTITY"); at != std::string_view::npos; at = v.find("<!ENTITY", at + 1)) {
            const std::size_t name = v.find_first_not_of(" \t\r\n", at + 8);
            if (name == std::string_view::npos || v[name] == '%') continue;
            const std::string_view decl = v.substr(name, v.find('>', name) - name);
            refusal = decl.find("SYSTEM") != std::string_view::npos || decl.find("PUBLIC") != std::string_view::npos
                          ? "external entities are not allowed"
                          : "entity declarations are not allowed";
            lines.at(doctype.offset_debug(), refusalLine, refusalColumn);
            return false;
        }
        return true;
    }

    // Without recursion, so that no nesting can exhaust the stack; in document order, so
    // that the lines are counted once.
    std::unique_ptr<Element> build(const pugi::xml_node &rootNode)
    {
        struct Open {
            pugi::xml_node next; // the next child to visit
            Element *element;
            int depth;
            bool keepText;
        };
        auto root = std::make_unique<Element>();
        fill(rootNode, *root);
        std::vector<Open> stack{{rootNode.first_child(), root.get(), 1, keepsText(*root)}};
        while (!stack.empty()) {
            Open &o = stack.back();
            const pugi::xml_node c = o.next;
            if (!c) {
                stack.pop_back();
                continue;
            }
            o.next = c.next_sibling();
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                if (o.keepText) o.element->text += characterData(c);
                continue;
            }
            if (c.type() != pugi::node_element) continue;
            if (o.depth >= maxDepth) {
                refusal = "elements nested deeper than " + std::to_string(maxDepth) + " levels";
                lines.at(c.offset_debug(), refusalLine, refusalColumn);
                return nullptr;
            }
            auto e = std::make_unique<Element>();
            fill(c, *e);
            Element *added = o.element->children.emplace_back(std::move(e)).get();
            const int depth = o.depth + 1; // o dies with the push
            stack.push_back({c.first_child(), added, depth, keepsText(*added)});
        }
        return root;
    }

    static bool keepsText(const Element &e) { return e.name == "Script" || e.name == "ShaderPart"; }

    void fill(const pugi::xml_node &n, Element &e) const
    {
        e.name = n.name();
        for (pugi::xml_attribute a : n.attributes()) e.attributes.emplace_back(a.name(), a.value());
        lines.at(n.offset_debug(), e.line, e.column);
    }
};

// -- values -----------------------------------------------------------------------------

std::string_view trim(std::string_view s)
{
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Quoted strings with \" and \\ escapes; text without any quote is one string.
bool parseMFString(std::string_view text, std::vector<std::string> &out, std::string &error)
{
    out.clear();
    std::string_view t = trim(text);
    if (t.empty()) return true;
    if (t.find('"') == std::string_view::npos) {
        out.emplace_back(t);
        return true;
    }
    std::size_t i = 0;
    for (;;) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == ',')) ++i;
        if (i >= t.size()) return true;
        if (t[i] != '"') {
            error = "MFString values are written in double quotes";
            return false;
        }
        std::string s;
        for (++i;; ++i) {
            if (i >= t.size()) {
                error = "unterminated string";
                return false;
            }
            if (t[i] == '\\' && i + 1 < t.size()) s += t[++i];
            else if (t[i] == '"') break;
            else s += t[i];
        }
        ++i;
        out.push_back(std::move(s));
    }
}

bool accessHoldsValue(Access a) { return a == Access::Field || a == Access::ExposedField; }

bool accessCompatible(Access inner, Access iface)
{
    return inner == Access::ExposedField || inner == iface;
}

// -- the reader --------------------------------------------------------------------------

struct Scope {
    Scope *parent = nullptr;
    std::unordered_map<std::string, NodePtr> defs;
    std::unordered_map<std::string, std::shared_ptr<ProtoDecl>> protos;
    ProtoDecl *proto = nullptr; // the ProtoBody being read: IS allowed
    std::vector<Route> *routes = nullptr;
    int depth = 0;

    std::shared_ptr<ProtoDecl> findProto(const std::string &name) const
    {
        for (const Scope *s = this; s; s = s->parent)
            if (auto it = s->protos.find(name); it != s->protos.end()) return it->second;
        return nullptr;
    }
};

class XmlReader {
public:
    XmlReader(ReaderHost &host, Scene &scene, const std::string &url) : host_(host), scene_(scene), url_(url) {}

    bool read(std::string_view text, bool inPlace)
    {
        std::unique_ptr<Element> root = parse(text, inPlace);
        document_.reset(); // the tree points into the text, not into the document
        if (!root) return false;
        if (root->name != "X3D") {
            report(Severity::Error, *root, "not an X3D document (root element <" + root->name + ">)");
            return false;
        }
        // A document without a version is read as the oldest X3D, whose rules are VRML97's.
        scene_.x3dVersion = std::max(30, x3dVersionNumber(root->attribute("version").value_or("3.0")));
        Scope top;
        top.routes = &scene_.routes;
        scope_ = &top;
        bool sawScene = false;
        for (const auto &c : root->children) {
            if (c->name == "head") {
                for (const auto &h : c->children)
                    if (h->name == "unit") unit(*h);
            } else if (c->name == "Scene") {
                sawScene = true;
                for (const auto &s : c->children) statement(*s, scene_.roots);
            } else if (c->name != "Header" && c->name != "component" && c->name != "meta") {
                // (Header, and component or meta outside head, are from drafts of the encoding)
                report(Severity::Warning, *c, "unknown element <" + c->name + "> in <X3D>; skipped");
            }
        }
        if (!sawScene) report(Severity::Warning, *root, "no <Scene> in the document");
        root.reset();
        copy_.reset();
        applyUnits(scene_.roots, units_);
        scene_.defs = std::move(top.defs);
        scope_ = nullptr;
        return !scene_.roots.empty() || !scene_.protos.empty() || errors_ == 0;
    }

private:
    ReaderHost &host_;
    Scene &scene_;
    const std::string &url_;
    Scope *scope_ = nullptr;
    Units units_; // from <unit> elements
    std::unique_ptr<char[]> copy_; // the text, when it may not be parsed where it lies
    pugi::xml_document document_;
    std::size_t errors_ = 0, reported_ = 0;
    static constexpr std::size_t kMaxReports = 200;

    void report(Severity s, std::uint32_t line, std::uint32_t column, std::string message)
    {
        if (s == Severity::Error) ++errors_;
        if (++reported_ > kMaxReports) {
            if (reported_ == kMaxReports + 1)
                host_.report({url_, 0, 0, Severity::Warning, "too many problems; the rest are not listed"});
            return;
        }
        host_.report({url_, line, column, s, std::move(message)});
    }
    void report(Severity s, const Element &e, std::string message) { report(s, e.line, e.column, std::move(message)); }

    // inPlace: text may be written to, and is parsed where it lies; otherwise it is copied
    // once. Either way the buffer outlives the element tree, whose values point into it.
    std::unique_ptr<Element> parse(std::string_view text, bool inPlace)
    {
        char *buffer = const_cast<char *>(text.data());
        if (!inPlace) {
            copy_ = std::make_unique_for_overwrite<char[]>(text.size());
            std::memcpy(copy_.get(), text.data(), text.size());
            buffer = copy_.get();
        }
        Lines lines({buffer, text.size()});
        pugi::xml_document &doc = document_;
        // No conversions: they would rewrite every big attribute (see meant()).
        const unsigned flags = pugi::parse_cdata | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
        const pugi::xml_parse_result r = doc.load_buffer_inplace(buffer, text.size(), flags, pugi::encoding_utf8);
        if (!r) {
            std::uint32_t line, column;
            lines.at(r.offset, line, column);
            report(Severity::Error, line, column, std::string("XML: ") + r.description());
            // What came before a syntax error is kept, as far as it was read.
        }
        TreeBuilder b{lines, std::max(1, host_.options().limits.maxNesting), {}, 0, 0};
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype && !b.checkDoctype(n)) {
                report(Severity::Error, b.refusalLine, b.refusalColumn, "XML: " + b.refusal);
                return nullptr;
            }
        pugi::xml_node root = doc.document_element();
        if (!root) {
            if (r) report(Severity::Error, 1, 1, "XML: no root element");
            return nullptr;
        }
        std::unique_ptr<Element> tree = b.build(root);
        if (!tree) report(Severity::Error, b.refusalLine, b.refusalColumn, "XML: " + b.refusal);
        return tree;
    }

    static bool isListSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
    static bool boolValue(std::string_view v, bool &out, std::string &error)
    {
        if (v == "true" || v == "TRUE") out = true;
        else if (v == "false" || v == "FALSE") out = false;
        else {
            error = "expected true or false, found '" + std::string(v.substr(0, 40)) + "'";
            return false;
        }
        return true;
    }

    // Text of an attribute into a value of the field's type.
    bool value(FieldType t, std::string_view raw, FieldValue &out, std::string &error)
    {
        if (out.index() != static_cast<std::size_t>(t)) out = defaultValue(t);
        const bool numeric = t != FieldType::SFBool && t != FieldType::MFBool && t != FieldType::SFString &&
                             t != FieldType::MFString && t != FieldType::SFNode && t != FieldType::MFNode;
        std::string storage;
        const std::string_view text = meant(raw, numeric, storage);
        switch (t) {
        case FieldType::SFBool: return boolValue(trim(text), std::get<bool>(out), error);
        case FieldType::MFBool: {
            auto &list = *getIf<FieldType::MFBool>(out);
            list.clear();
            for (std::size_t i = 0; i < text.size();) {
                if (isListSeparator(text[i])) {
                    ++i;
                    continue;
                }
                std::size_t e = i;
                while (e < text.size() && !isListSeparator(text[e])) ++e;
                bool b = false;
                if (!boolValue(text.substr(i, e - i), b, error)) return false;
                list.push_back(b);
                i = e;
            }
            return true;
        }
        case FieldType::SFString: std::get<std::string>(out) = std::string(text); return true;
        case FieldType::MFString: return parseMFString(text, std::get<std::vector<std::string>>(out), error);
        case FieldType::SFNode:
        case FieldType::MFNode:
            if (std::string_view v = trim(text); v.empty() || v == "NULL") return true;
            error = "node fields take child elements, not text";
            return false;
        default: break;
        }
        return isMulti(t) ? host_.parseList(t, text, out, error) : host_.parseValue(t, text, out, error);
    }

    // -- statements --------------------------------------------------------------------

    void unit(const Element &e)
    {
        const auto factor = e.attribute("conversionFactor");
        const std::string category = e.attribute("category").value_or("?");
        std::string why = "no conversionFactor";
        if (factor && setUnit(units_, category, std::strtod(factor->c_str(), nullptr), why)) return;
        report(Severity::Warning, e,
               "unit " + category + " " + e.attribute("name").value_or("?") + " is not applied (" + why + ")");
    }

    void statement(const Element &e, std::vector<NodePtr> &out)
    {
        if (e.name == "ROUTE") route(e);
        else if (e.name == "ProtoDeclare") protoDeclare(e);
        else if (e.name == "ExternProtoDeclare") externProtoDeclare(e);
        else if (e.name == "IMPORT") {
            const std::string imported = e.attribute("importedDEF").value_or(e.attribute("exportedDEF").value_or(""));
            const std::string why = importNode(scope_->defs, e.attribute("inlineDEF").value_or(""), imported,
                                               e.attribute("AS").value_or(""));
            if (!why.empty()) report(Severity::Warning, e, why);
        } else if (e.name == "EXPORT") {
            const std::string why = exportNode(scene_, scope_->defs, e.attribute("localDEF").value_or(""),
                                               e.attribute("AS").value_or(""));
            if (!why.empty()) report(Severity::Warning, e, why);
        }
        else if (NodePtr n = node(e); n && !isMetadataName(n->typeName())) out.push_back(std::move(n));
    }

    void setup(const NodePtr &n, const Element &e)
    {
        n->line = e.line;
        n->column = e.column;
        scene_.allNodes.push_back(n);
        if (std::optional<std::string> def = e.attribute("DEF"); def && !def->empty()) {
            n->setName(*def);
            scope_->defs[*def] = n;
        }
    }

    NodePtr node(const Element &e)
    {
        if (std::optional<std::string> use = e.attribute("USE")) {
            auto it = scope_->defs.find(*use);
            if (it == scope_->defs.end()) {
                report(Severity::Warning, e, "USE of undefined name '" + *use + "'");
                return nullptr;
            }
            return it->second;
        }
        if (e.name == "ProtoInstance") return protoInstance(e);
        NodePtr n;
        if (e.name == "Script") {
            const NodeType &st = standardType(NodeKind::Script);
            auto t = std::make_shared<NodeType>("Script", NodeKind::Script,
                                                std::vector<FieldInfo>(st.fields().begin(), st.fields().end()));
            t->markCustom();
            n = std::make_shared<Node>(std::move(t));
        } else if (const NodeType *t = findStandardType(e.name)) {
            n = std::make_shared<Node>(*t);
        } else if (auto decl = scope_->findProto(e.name)) {
            return protoInstance(e, decl); // <Name .../> for a declared PROTO, as some writers do
        } else {
            report(Severity::Warning, e, "unknown node <" + e.name + ">; skipped");
            return nullptr;
        }
        setup(n, e);
        attributes(*n, e, nullptr);
        const bool script = n->is(NodeKind::Script);
        if (script)
            for (const auto &c : e.children)
                if (c->name == "field") scriptField(n, *c);
        for (const auto &c : e.children) {
            if (c->name == "IS") is(n, *c, nullptr);
            else if (script && c->name == "field") continue;
            else if (c->name == "ROUTE" || c->name == "ProtoDeclare" || c->name == "ExternProtoDeclare") {
                std::vector<NodePtr> none;
                statement(*c, none);
            } else child(n, *c, nullptr);
        }
        if (script) scriptSource(*n, e);
        if (n->is(NodeKind::Inline)) host_.loadInline(*n);
        return n;
    }

    // DEF, USE, containerField and the HTML-ish attributes are not fields.
    static bool isStructural(std::string_view k)
    {
        return k == "DEF" || k == "USE" || k == "containerField" || k == "class" || k == "id" || k == "style" ||
               k == "name" || k.starts_with("xmlns") || k.starts_with("xsd:");
    }

    void attributes(Node &n, const Element &e, std::vector<bool> *specified)
    {
        const NodeType &t = n.type();
        for (const auto &[k, v] : e.attributes) {
            if (isStructural(k) && !(k == "name" && t.find("name") != kNoField)) continue;
            const int fi = findX3dField(t, k);
            if (fi == kNoField) {
                std::string storage;
                if (!isQuietX3dField(t, k, meant(v, false, storage)))
                    report(Severity::Warning, e, "unknown field '" + k + "' in " + t.name() + "; skipped");
                continue;
            }
            const FieldInfo &f = t.field(static_cast<FieldIndex>(fi));
            if (!accessHoldsValue(f.access)) {
                report(Severity::Error, e,
                       std::string(accessName(f.access)) + " '" + f.name + "' of " + t.name() + " cannot be given a value");
                continue;
            }
            std::string error;
            if (!value(f.type, v, n.initValue(static_cast<FieldIndex>(fi)), error)) {
                n.initValue(static_cast<FieldIndex>(fi)) = f.defaultValue;
                report(Severity::Error, e, t.name() + "." + f.name + ": " + error);
                continue;
            }
            if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
        }
    }

    // A child node element into the parent's field named by containerField.
    void child(const NodePtr &parent, const Element &c, std::vector<bool> *specified)
    {
        NodePtr n = node(c);
        if (!n) return;
        std::string container;
        if (std::optional<std::string> cf = c.attribute("containerField")) container = *cf;
        else if (const Node *k = n->concrete()) container = std::string(defaultContainerField(k->type()));
        else container = "children";
        attach(*parent, n, container, c, specified);
    }

    void attach(Node &parent, const NodePtr &n, const std::string &container, const Element &c,
                std::vector<bool> *specified)
    {
        const NodeType &t = parent.type();
        int fi = findX3dField(t, container);
        if (fi == kNoField) {
            if (container != "metadata" && !isMetadataName(n->typeName()))
                report(Severity::Warning, c,
                       t.name() + " has no field '" + container + "' for <" + c.name + ">; dropped");
            return;
        }
        const FieldInfo &f = t.field(static_cast<FieldIndex>(fi));
        if (!accessHoldsValue(f.access) && parent.is(NodeKind::ProtoInstance) == false) {
            report(Severity::Error, c, std::string(accessName(f.access)) + " '" + f.name + "' of " + t.name() +
                                           " cannot be given a value");
            return;
        }
        FieldValue &v = parent.initValue(static_cast<FieldIndex>(fi));
        if (f.type == FieldType::MFNode) {
            if (specified && !(*specified)[static_cast<std::size_t>(fi)]) std::get<std::vector<NodePtr>>(v).clear();
            std::get<std::vector<NodePtr>>(v).push_back(n);
        } else if (f.type == FieldType::SFNode) {
            if (std::get<NodePtr>(v) && (!specified || (*specified)[static_cast<std::size_t>(fi)]))
                report(Severity::Warning, c, t.name() + "." + f.name + " is given twice; the later node is kept");
            std::get<NodePtr>(v) = n;
        } else {
            report(Severity::Warning, c, t.name() + "." + f.name + " is not a node field; <" + c.name + "> dropped");
            return;
        }
        if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
    }

    // -- Script ----------------------------------------------------------------------------

    // <field name type accessType value> or with node children, for a Script or an interface.
    bool declaration(const Element &e, FieldInfo &out)
    {
        std::optional<std::string> name = e.attribute("name");
        std::optional<std::string> type = e.attribute("type");
        std::optional<std::string> access = e.attribute("accessType");
        if (!name || name->empty() || !type) {
            report(Severity::Error, e, "<field> needs name and type");
            return false;
        }
        FieldType ft;
        if (!parseX3dFieldType(*type, ft)) {
            report(Severity::Warning, e, "field " + *name + ": type " + *type + " is not supported; dropped");
            return false;
        }
        Access a = Access::Field;
        if (access && !parseX3dAccess(*access, a)) {
            report(Severity::Error, e, "field " + *name + ": unknown accessType '" + *access + "'");
            return false;
        }
        out = FieldInfo{*name, ft, a, defaultValue(ft)};
        if (!accessHoldsValue(a)) return true;
        if (const std::string_view *v = e.raw("value")) {
            std::string error;
            if (!value(ft, *v, out.defaultValue, error)) {
                out.defaultValue = defaultValue(ft);
                report(Severity::Error, e, "field " + *name + ": " + error);
            }
        }
        nodeValue(e, out.type, out.defaultValue);
        return true;
    }

    // Node children of a <field> or <fieldValue> as its value.
    void nodeValue(const Element &e, FieldType type, FieldValue &v)
    {
        if (type != FieldType::SFNode && type != FieldType::MFNode) return;
        for (const auto &c : e.children) {
            if (c->name == "IS") continue;
            NodePtr n = node(*c);
            if (!n || isMetadataName(n->typeName())) continue;
            if (type == FieldType::MFNode) std::get<std::vector<NodePtr>>(v).push_back(std::move(n));
            else std::get<NodePtr>(v) = std::move(n);
        }
    }

    void scriptField(const NodePtr &n, const Element &e)
    {
        FieldInfo f;
        if (!declaration(e, f)) return;
        if (n->type().find(f.name) != kNoField) {
            report(Severity::Error, e, "Script already has a field '" + f.name + "'");
            return;
        }
        FieldValue v = f.defaultValue;
        const FieldIndex fi = n->addField(std::move(f));
        n->initValue(fi) = std::move(v);
    }

    // The CDATA source joins the url list, as an inline ecmascript: URL.
    void scriptSource(Node &n, const Element &e)
    {
        std::string_view src = trim(e.text);
        if (src.empty()) return;
        std::string code(src);
        if (!code.starts_with("javascript:") && !code.starts_with("ecmascript:") && !code.starts_with("vrmlscript:"))
            code = "ecmascript:" + code;
        auto &urls = n.initValue(Script::url);
        std::get<std::vector<std::string>>(urls).insert(std::get<std::vector<std::string>>(urls).begin(), std::move(code));
    }

    // -- PROTO -------------------------------------------------------------------------------

    void is(const NodePtr &n, const Element &e, std::vector<bool> *specified)
    {
        for (const auto &c : e.children) {
            if (c->name != "connect") {
                report(Severity::Warning, *c, "unknown element <" + c->name + "> in <IS>; skipped");
                continue;
            }
            std::optional<std::string> nodeField = c->attribute("nodeField");
            std::optional<std::string> protoField = c->attribute("protoField");
            if (!nodeField || !protoField) {
                report(Severity::Error, *c, "<connect> needs nodeField and protoField");
                continue;
            }
            if (!scope_->proto) {
                report(Severity::Error, *c, "<IS> outside a <ProtoBody>");
                return;
            }
            const NodeType &t = n->type();
            int fi = findX3dField(t, *nodeField);
            if (fi == kNoField) fi = t.findEventIn(*nodeField);
            if (fi == kNoField) fi = t.findEventOut(*nodeField);
            const NodeType &iface = *scope_->proto->interfaceType;
            const int ii = iface.find(*protoField);
            if (fi == kNoField || ii == kNoField) {
                report(Severity::Error, *c,
                       fi == kNoField ? t.name() + " has no field '" + *nodeField + "'"
                                      : "'" + *protoField + "' is not in the interface of " + scope_->proto->name);
                continue;
            }
            const FieldInfo &inner = t.field(static_cast<FieldIndex>(fi));
            const FieldInfo &outer = iface.field(static_cast<FieldIndex>(ii));
            if (inner.type != outer.type || !accessCompatible(inner.access, outer.access)) {
                report(Severity::Error, *c,
                       "IS mismatch: " + std::string(accessName(inner.access)) + " " +
                           std::string(fieldTypeName(inner.type)) + " " + inner.name + " and " +
                           std::string(accessName(outer.access)) + " " + std::string(fieldTypeName(outer.type)) + " " +
                           outer.name);
                continue;
            }
            scope_->proto->is.push_back({static_cast<FieldIndex>(ii), n, static_cast<FieldIndex>(fi)});
            if (accessHoldsValue(inner.access) && accessHoldsValue(outer.access))
                n->initValue(static_cast<FieldIndex>(fi)) = outer.defaultValue;
            if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
        }
    }

    void declare(const std::shared_ptr<ProtoDecl> &decl, const Element &e)
    {
        auto &slot = scope_->protos[decl->name];
        if (slot) report(Severity::Warning, e, "PROTO " + decl->name + " declared again; the later one is used");
        slot = decl;
        if (!scope_->parent) scene_.protos.push_back(decl);
    }

    std::vector<FieldInfo> interface(const Element &e)
    {
        std::vector<FieldInfo> fields;
        for (const auto &c : e.children) {
            if (c->name != "field") {
                report(Severity::Warning, *c, "unknown element <" + c->name + "> in an interface; skipped");
                continue;
            }
            FieldInfo f;
            if (!declaration(*c, f)) continue;
            if (std::any_of(fields.begin(), fields.end(), [&](const FieldInfo &g) { return g.name == f.name; })) {
                report(Severity::Error, *c, "interface already has a field '" + f.name + "'; the first is kept");
                continue;
            }
            fields.push_back(std::move(f));
        }
        return fields;
    }

    void protoDeclare(const Element &e)
    {
        std::optional<std::string> name = e.attribute("name");
        if (!name || name->empty()) {
            report(Severity::Error, e, "<ProtoDeclare> needs a name");
            return;
        }
        auto decl = std::make_shared<ProtoDecl>();
        decl->name = *name;
        Scope body;
        body.parent = scope_;
        body.routes = &decl->routes;
        std::vector<FieldInfo> fields;
        const Element *bodyElement = nullptr;
        Scope *saved = scope_;
        scope_ = &body; // node defaults of the interface see the declarations around it
        for (const auto &c : e.children) {
            if (c->name == "ProtoInterface") fields = interface(*c);
            else if (c->name == "ProtoBody") bodyElement = c.get();
        }
        decl->interfaceType = std::make_shared<NodeType>(*name, NodeKind::ProtoInstance, std::move(fields));
        body.proto = decl.get();
        if (bodyElement)
            for (const auto &c : bodyElement->children) statement(*c, decl->body);
        scope_ = saved;
        if (decl->body.empty()) report(Severity::Warning, e, "PROTO " + *name + " has no nodes in its body");
        host_.setProtoDepth(*decl, body.depth + 1);
        declare(decl, e);
    }

    void externProtoDeclare(const Element &e)
    {
        std::optional<std::string> name = e.attribute("name");
        if (!name || name->empty()) {
            report(Severity::Error, e, "<ExternProtoDeclare> needs a name");
            return;
        }
        std::vector<FieldInfo> fields = interface(e);
        auto decl = std::make_shared<ProtoDecl>();
        decl->name = *name;
        decl->external = true;
        decl->resolved = false;
        std::string error;
        if (std::optional<std::string> u = e.attribute("url"); u && !parseMFString(*u, decl->urls, error))
            report(Severity::Error, e, "ExternProtoDeclare url: " + error);
        if (host_.options().loadExternProtos) host_.resolveExtern(*decl, fields, e.line, e.column);
        decl->interfaceType = std::make_shared<NodeType>(*name, NodeKind::ProtoInstance, std::move(fields));
        declare(decl, e);
    }

    NodePtr protoInstance(const Element &e, std::shared_ptr<ProtoDecl> decl = nullptr)
    {
        if (!decl) {
            std::optional<std::string> name = e.attribute("name");
            if (!name) {
                report(Severity::Error, e, "<ProtoInstance> needs a name");
                return nullptr;
            }
            decl = scope_->findProto(*name);
            if (!decl) {
                report(Severity::Warning, e, "ProtoInstance of undeclared PROTO '" + *name + "'; skipped");
                return nullptr;
            }
        }
        auto n = std::make_shared<Node>(decl->interfaceType);
        setup(n, e);
        std::vector<bool> specified(n->fieldCount(), false);
        if (e.name != "ProtoInstance") attributes(*n, e, &specified);
        for (const auto &c : e.children) {
            if (c->name == "fieldValue") fieldValue(*n, *c, specified);
            else if (c->name == "IS") is(n, *c, &specified);
            else if (e.name != "ProtoInstance") child(n, *c, &specified);
            else report(Severity::Warning, *c, "unknown element <" + c->name + "> in <ProtoInstance>; skipped");
        }
        scope_->depth = std::max(scope_->depth, host_.protoDepth(*decl));
        host_.expand(n, decl, specified, e.line, e.column);
        return n;
    }

    void fieldValue(Node &n, const Element &e, std::vector<bool> &specified)
    {
        std::optional<std::string> name = e.attribute("name");
        const NodeType &t = n.type();
        const int fi = name ? t.find(*name) : kNoField;
        if (fi == kNoField) {
            report(Severity::Warning, e, "unknown field '" + (name ? *name : std::string()) + "' in " + t.name() + "; skipped");
            return;
        }
        const FieldInfo &f = t.field(static_cast<FieldIndex>(fi));
        if (!accessHoldsValue(f.access)) {
            report(Severity::Error, e, std::string(accessName(f.access)) + " '" + f.name + "' of " + t.name() +
                                           " cannot be given a value");
            return;
        }
        FieldValue &v = n.initValue(static_cast<FieldIndex>(fi));
        if (f.type == FieldType::SFNode || f.type == FieldType::MFNode) {
            v = defaultValue(f.type);
            nodeValue(e, f.type, v);
        } else if (const std::string_view *text = e.raw("value")) {
            std::string error;
            if (!value(f.type, *text, v, error)) {
                v = f.defaultValue;
                report(Severity::Error, e, t.name() + "." + f.name + ": " + error);
                return;
            }
        }
        specified[static_cast<std::size_t>(fi)] = true;
    }

    // -- ROUTE -------------------------------------------------------------------------------

    void route(const Element &e)
    {
        const auto from = e.attribute("fromNode"), out = e.attribute("fromField"), to = e.attribute("toNode"),
                          in = e.attribute("toField");
        if (!from || !out || !to || !in) {
            report(Severity::Error, e, "<ROUTE> needs fromNode, fromField, toNode and toField");
            return;
        }
        Route route;
        const std::string why = checkRoute(scope_->defs, std::string(*from), std::string(*out), std::string(*to),
                                           std::string(*in), route);
        if (!why.empty()) {
            report(Severity::Warning, e, why);
            return;
        }
        scope_->routes->push_back(std::move(route));
    }
};

} // namespace

bool looksLikeX3dXml(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    std::string_view head = text.substr(i, 4096);
    if (!head.starts_with("<")) return false;
    return head.starts_with("<X3D") ||
           ((head.starts_with("<?xml") || head.starts_with("<!")) && head.find("<X3D") != std::string_view::npos);
}

bool readX3dXml(ReaderHost &host, Scene &scene, std::string_view text, const std::string &url, bool inPlace)
{
    XmlReader r(host, scene, url);
    return r.read(text, inPlace);
}

} // namespace vistaro::vrml
