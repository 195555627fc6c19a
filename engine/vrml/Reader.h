#pragma once
// The VRML97 reader (ISO/IEC 14772-1 chapter 5, annex A), utf8 encoding, optionally gzip.
#include "LoadBudget.h"
#include "Scene.h"
#include "Url.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace vistaro::vrml {

struct ReadLimits {
    int maxNesting = 256;                       // nested nodes / brackets
    int maxProtoDepth = 32;                     // PROTO instances inside PROTO bodies
    std::size_t maxProtoInstances = 1'000'000;  // instances per world
    std::size_t maxProtoNodes = 20'000'000;     // nodes copied into expansions per world
    int maxInlineDepth = 16;                    // Inline inside Inline
    std::size_t maxInlines = 10'000;            // Inline files per world
    std::size_t maxImagePixels = 64u << 20;     // SFImage width * height
    std::size_t maxFileBytes = 2'000'000'000;   // after decompression
};

struct ReadOptions {
    Fetcher *fetcher = nullptr;    // for non-local URLs; nullptr: warnings for them
    bool loadInlines = true;
    bool loadExternProtos = true;
    bool requireHeader = true;     // false: text without "#VRML V2.0 utf8" (createVrmlFromString)
    bool threads = true;           // big number arrays read by several threads
    ReadLimits limits;
    // Memory of the whole load (the world, its Inlines and EXTERNPROTO files, and the
    // stages after reading, through Scene::budget); nullptr: a default budget of its own.
    std::shared_ptr<LoadBudget> budget;
    // Set (from any thread) to stop the load: it then fails with "cancelled".
    const std::atomic<bool> *cancel = nullptr;
    // readString's text may be written to while it is read (a private mapping, a buffer of
    // the caller's own): an X3D XML document is then parsed where it lies, not copied.
    bool writableText = false;
};

// Reads a world from a path or URL. Always returns a scene; scene->ok is false when
// nothing could be read, and scene->diagnostics say why. A load that passes its memory
// budget or is cancelled fails as a whole.
std::shared_ptr<Scene> readFile(const std::string &pathOrUrl, const ReadOptions &options = {});
// Reads a world from memory (plain or gzip). url names it in diagnostics and is the
// base for relative URLs.
std::shared_ptr<Scene> readString(std::string_view data, const std::string &url,
                                  const ReadOptions &options = {});
// The same with text the reader may take over and write to: an X3D XML document is then
// parsed where it lies instead of in a copy.
std::shared_ptr<Scene> readString(std::string &&data, const std::string &url, const ReadOptions &options = {});
inline std::shared_ptr<Scene> readString(const char *data, const std::string &url, const ReadOptions &options = {})
{
    return readString(std::string_view(data), url, options);
}

// Makes a PROTO instance with the declaration's defaults (used by the runtime to create
// nodes); nullptr when the declaration has no body.
NodePtr instantiate(const std::shared_ptr<const ProtoDecl> &decl);
// Sets an interface field of a PROTO instance and every inner field that IS it
// (through nested instances); false when the type does not match.
bool setProtoField(Node &instance, FieldIndex i, const FieldValue &value);

} // namespace vistaro::vrml
