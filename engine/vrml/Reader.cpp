/*
 * Turns a path, URL or block of memory into a Scene. The public functions set up a Load, whose
 * Context carries budget, diagnostics and options, and call readInto under runLoad, which turns a
 * stopped load into one error and an emptied scene. readInto first unpacks gzip and converts
 * UTF-16, then chooses a reader from the start of the text: the VRML97 and classic X3D encodings
 * go straight to Parser, while VRML 1.0 and X3D XML have readers of their own that call back
 * through Host.
 */
#include "Reader.h"

#include "vrml/detail/Units.h"
#include "vrml/detail/Vrml1.h"
#include "vrml/detail/X3d.h"
#include "vrml/detail/read/Parser.h"
#include "vrml/detail/read/Source.h"

#include <algorithm>
#include <new>
#include <optional>

// Reading is split by job under read/: Source (mapping, gzip, giving pages back), Lexer,
// NumberArrays (block and threaded number arrays), Proto (instances, IS, EXTERNPROTO) and
// Parser; this file picks the encoding of a file and runs the load.
namespace vistaro::vrml {

namespace read {

namespace {

// The XML reader's access to this reader's value syntax, Inlines and PROTO expansion.
class Host final : public ReaderHost {
public:
    // base_ gets an empty text: it serves only for Inlines and PROTO work asked for by the other
    // readers, while values get a Parser each. It is handed a pointer to top_, so top_ must stay
    // declared before it. url is kept by reference and must outlive the Host.
    Host(Context &ctx, Scene &scene, const std::string &url, int inlineDepth)
        : ctx_(ctx), scene_(scene), url_(url), inlineDepth_(inlineDepth), base_(ctx, scene, {}, url, inlineDepth, false)
    {
        // Lets routes made in the outermost scope land directly in the scene.
        top_.routes = &scene.routes;
        base_.hostScope(&top_);
    }
    const ReadOptions &options() const override { return ctx_.options; }
    void report(Diagnostic d) override { ctx_.diagnostics.push_back(std::move(d)); }
    bool parseValue(FieldType type, std::string_view text, FieldValue &out, std::string &error) override
    {
        // A fresh Parser over just this piece of text. The last argument is what readInto passes
        // as releasable; it is false here because the text may be any buffer.
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        return p.parseValueText(type, out, error);
    }
    bool parseValuePrefix(FieldType type, std::string_view text, FieldValue &out, std::size_t &used,
                          std::string &error) override
    {
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        return p.parseValuePrefix(type, out, used, error);
    }
    bool parseList(FieldType type, std::string_view text, FieldValue &out, std::string &error) override
    {
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        // Has to be set before parsing; it is the one difference from parseValue.
        p.bareList();
        return p.parseValueText(type, out, error);
    }
    void loadInline(Node &node) override
    {
        // base_ has no text to take a position from, so the caller's line and column are set
        // before each such call.
        base_.hostPosition(node.line, node.column);
        base_.hostLoadInline(node);
    }
    void expand(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified,
                std::uint32_t line, std::uint32_t column) override
    {
        base_.hostPosition(line, column);
        base_.hostExpand(node, decl, specified);
    }
    void setProtoDepth(const ProtoDecl &decl, int depth) override { ctx_.protoDepth[&decl] = depth; }
    int protoDepth(const ProtoDecl &decl) const override
    {
        // Depths are keyed by the declaration's address in the shared Context; a declaration with
        // no recorded depth counts as 1.
        auto it = ctx_.protoDepth.find(&decl);
        return it == ctx_.protoDepth.end() ? 1 : it->second;
    }
    void resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, std::uint32_t line, std::uint32_t column) override
    {
        base_.hostPosition(line, column);
        base_.hostResolveExtern(decl, fields);
    }
    void charge(std::size_t bytes) override { ctx_.chargeSmall(bytes, "nodes"); }

private:
    Context &ctx_;
    Scene &scene_;
    const std::string &url_;
    int inlineDepth_;
    Scope top_;
    Parser base_;
};

// ---------------------------------------------------------------------------

// The words of a "#VRML <version> <encoding>" first line (ISO/IEC 14772-1 §4.2.2).
// Other readers take any run of blanks or tabs between the words and the encoding in
// any letter case, and so do we.
struct Header {
    bool vrml = false; // "#VRML" and a blank
    std::string_view version, encoding;
};

// For "#VRML V2.0 utf8" the scan starts at 5, skips the blank, takes "V2.0" up to 10 and then
// "utf8". A line such as "#VRMLx" leaves vrml false, and missing words stay empty. The words are
// views into line. A carriage return ends a word, so CRLF files match too.
Header parseHeader(std::string_view line)
{
    Header h;
    if (!line.starts_with("#VRML")) return h;
    std::size_t i = 5;
    auto blanks = [&] {
        const std::size_t from = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i > from;
    };
    auto word = [&] {
        const std::size_t from = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        return line.substr(from, i - from);
    };
    if (!blanks()) return h;
    h.vrml = true;
    h.version = word();
    blanks();
    h.encoding = word();
    return h;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Setting bit 32 folds ASCII letters to lower case: 'U' (85) becomes 117, 'u', while '8' (56)
    // already has the bit.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 32) == (y | 32); });
}

} // namespace

void readInto(Context &ctx, Scene &scene, std::string_view data, const std::string &url, int inlineDepth,
              bool requireHeader, TextMemory memory)
{
    // Only a file mapping's pages come back as they were when read again: dropped heap
    // pages would read as zeros.
    bool releasable = memory == TextMemory::Mapped;
    auto fatal = [&](std::string message) {
        ctx.diagnostics.push_back({url, 1, 1, Severity::Error, std::move(message)});
        scene.ok = false;
    };
    ctx.checkCancel();
    std::string inflated;
    std::size_t inflatedCharge = 0;
    // Holds the charge by reference because the amount is filled in later. The destructor gives
    // back whatever was charged on each way out, early returns and exceptions included.
    struct Release {
        LoadBudget &budget;
        const std::size_t &bytes;
        ~Release() { budget.release(bytes); }
    } releaseInflated{*ctx.budget, inflatedCharge};
    if (isGzip(data)) {
        std::string error;
        if (!gunzip(ctx, data, inflated, inflatedCharge, error)) {
            fatal(error);
            return;
        }
        data = inflated;
        releasable = false;
    }
    // Checked after unpacking, so a small gzip file that inflates past the limit is refused too. A
    // size exactly at the limit passes.
    if (data.size() > ctx.options.limits.maxFileBytes) {
        fatal("world larger than the limit of " + std::to_string(ctx.options.limits.maxFileBytes) + " bytes");
        return;
    }
    std::string transcoded;
    std::size_t transcodedCharge = 0;
    Release releaseTranscoded{*ctx.budget, transcodedCharge};
    if (isUtf16(data)) {
        utf16ToUtf8(ctx, data, transcoded, transcodedCharge);
        data = transcoded;
        releasable = false;
    }
    std::string_view text = data;
    std::size_t start = 0;
    // The byte order mark is skipped by offset, and data still covers the whole buffer.
    if (text.starts_with("\xEF\xBB\xBF")) start = 3;
    // The header is looked for in the first 256 bytes only, which bounds the search in a file
    // without line ends and the length of the messages below.
    std::string_view head = text.substr(start, 256);
    const Header header = parseHeader(head.substr(0, head.find('\n')));
    bool x3d = false;
    if (header.vrml && header.version == "V2.0" && equalsNoCase(header.encoding, "utf8")) {
        // Parsing starts on the line after the header; a header without a line end leaves an empty
        // body.
        std::size_t nl = text.find('\n', start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (header.vrml && header.version.starts_with("V1.")) {
        // Other 1.x versions and encodings stop here, even when no header is required.
        if (header.version != "V1.0" || !equalsNoCase(header.encoding, "ascii")) {
            fatal("unsupported VRML 1.0 header '" + std::string(head.substr(0, head.find_first_of("\r\n"))) +
                  "' (#VRML V1.0 ascii)");
            return;
        }
        Host host(ctx, scene, url, inlineDepth);
        // The text passed on still begins with the header line, unlike in the VRML97 branch.
        scene.ok = readVrml1(host, scene, text.substr(start), url);
        return;
    } else if (head.starts_with("#X3D")) {
        if (!isX3dClassicHeader(head)) {
            fatal("unsupported X3D header '" + std::string(head.substr(0, head.find_first_of("\r\n"))) +
                  "' (#X3D V3.0 to V4.0 utf8)");
            return;
        }
        std::size_t nl = text.find('\n', start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        x3d = true;
        scene.x3d = true;
        // Drops the 6 characters of "#X3D V", so "#X3D V3.0 utf8" is read from "3.0".
        scene.x3dVersion = x3dVersionNumber(head.substr(6));
    } else if (looksLikeX3dXml(text.substr(start))) {
        scene.x3d = true;
        // Parsed where it lies when the text is ours to write: the load's own buffer, the
        // inflated or transcoded copy, or the private mapping made writable (written pages
        // are copied; the file is untouched).
        const bool inPlace = memory == TextMemory::Owned || data.data() == inflated.data() ||
                             data.data() == transcoded.data() ||
                             (releasable && mprotect(const_cast<char *>(data.data()), data.size(), PROT_READ | PROT_WRITE) == 0);
        // If mprotect was tried and failed, inPlace is simply false and the load goes on.
        Host host(ctx, scene, url, inlineDepth);
        scene.ok = readX3dXml(host, scene, text.substr(start), url, inPlace);
        return;
    } else if (header.vrml && header.version == "V2.0") {
        fatal("unsupported VRML encoding '" + std::string(header.encoding.substr(0, 40)) + "' (only utf8)");
        return;
    } else if (header.vrml && requireHeader) {
        // Without requireHeader an unknown version falls through to the VRML97 parser with start
        // unmoved; its first line begins with '#', which is a comment there.
        fatal("unsupported VRML version '" + std::string(header.version.substr(0, 40)) +
              "' (only VRML97, #VRML V2.0 utf8)");
        return;
    } else if (requireHeader) {
        fatal("not a VRML file (no \"#VRML V2.0 utf8\" header)");
        return;
    }
    Parser parser(ctx, scene, text, url, inlineDepth, releasable);
    // The mode must be set before parseFile reads the body.
    if (x3d) parser.setX3d();
    try {
        bool any = parser.parseFile(text.data() + start);
        // Needs the finished parse: both the roots and the units come from it.
        applyUnits(scene.roots, parser.units());
        ctx.checkCancel(); // a cancelled load fails even when its last part was read whole
        // Errors alone do not fail the read: it fails only when parseFile returns false and errors
        // were counted. A body with nothing in it and no errors is therefore ok.
        scene.ok = any || parser.errors() == 0;
    } catch (LoadStopped &e) {
        // Only an exception without a file gets this position, so when reads are nested the
        // innermost one names the place. The bare throw passes on the same object with these
        // changes.
        if (e.file.empty()) {
            e.file = url;
            parser.whereNow(e.line, e.column);
        }
        throw;
    }
}

} // namespace read

namespace {

using read::Context;
using read::LoadStopped;
using read::Mapping;
using read::mapLarge;
using read::readInto;
using read::Severity;

// Runs a whole load: passing the budget, a cancel or running out of memory anywhere
// (in an Inline too) fails it with one error.
template <class Read> void runLoad(Context &ctx, Scene &scene, Read read)
{
    try {
        read();
        return;
    } catch (const LoadStopped &e) {
        // The file is still empty when the load stopped before a Parser existed, for example
        // during unpacking; the world's own URL is used then.
        ctx.diagnostics.push_back({e.file.empty() ? scene.url : e.file, e.line, e.column, Severity::Error, e.message});
    } catch (const std::bad_alloc &) {
        ctx.diagnostics.push_back({scene.url, 0, 0, Severity::Error, "out of memory while reading the world; not loaded"});
    }
    // Drops the partly built world so that callers don't get half of it; the diagnostics stay to
    // say why.
    scene.ok = false;
    scene.roots.clear();
    scene.routes.clear();
    scene.defs.clear();
    scene.protos.clear();
}

// scene must be declared before ctx, whose constructor takes a reference to the scene's
// diagnostics.
struct Load {
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    Context ctx;
    Load(const std::string &url, const ReadOptions &options) : ctx(options, scene->diagnostics, options.budget)
    {
        scene->url = url;
        scene->budget = ctx.budget;
        // The chain begins with the world itself, its URL cut at the fragment so that it names the
        // file alone.
        ctx.inlineChain.push_back(std::string(stripFragment(url)));
    }
};
} // namespace

std::shared_ptr<Scene> readString(std::string_view data, const std::string &url, const ReadOptions &options)
{
    Load load(url, options);
    runLoad(load.ctx, *load.scene, [&] {
        // Borrowed text is not written to, so an X3D XML document in it is parsed with inPlace
        // false unless it was unpacked or converted first.
        readInto(load.ctx, *load.scene, data, url, 0, options.requireHeader,
                 options.writableText ? read::TextMemory::Owned : read::TextMemory::Borrowed);
    });
    return load.scene;
}

std::shared_ptr<Scene> readString(std::string &&data, const std::string &url, const ReadOptions &options)
{
    Load load(url, options);
    std::string text = std::move(data); // freed with the load, whatever the caller does next
    runLoad(load.ctx, *load.scene, [&] {
        // The text belongs to this call, so it is Owned whatever writableText says.
        readInto(load.ctx, *load.scene, text, url, 0, options.requireHeader, read::TextMemory::Owned);
    });
    return load.scene;
}

std::shared_ptr<Scene> readFile(const std::string &pathOrUrl, const ReadOptions &options)
{
    Load load(pathOrUrl, options);
    Scene &scene = *load.scene;
    runLoad(load.ctx, scene, [&] {
        // Declared outside the if so that it lives until readInto has returned; the text is a view
        // of the mapped memory.
        Mapping mapping;
        if (mapLarge(pathOrUrl, mapping)) {
            readInto(load.ctx, scene, {static_cast<const char *>(mapping.addr), mapping.size}, pathOrUrl, 0,
                     options.requireHeader, read::TextMemory::Mapped);
            return;
        }
        std::string data, error;
        // Keeps the budget charge for the fetched text for as long as data is in use.
        std::optional<BudgetCharge> held;
        if (!load.ctx.fetch(pathOrUrl, data, error, held)) {
            // A failed fetch is reported here and returns normally, so runLoad adds no second
            // error.
            scene.diagnostics.push_back({pathOrUrl, 0, 0, Severity::Error, error});
            return;
        }
        readInto(load.ctx, scene, data, pathOrUrl, 0, options.requireHeader, read::TextMemory::Owned);
    });
    return load.scene;
}

} // namespace vistaro::vrml
