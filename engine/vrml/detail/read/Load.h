#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// What one load shares across its files: options, diagnostics, memory budget, limits so far.
#include "vrml/Reader.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vistaro::vrml::read {

using Severity = Diagnostic::Severity;

// Ends the whole load: its memory budget is spent, it was cancelled, or memory ran out.
struct LoadStopped {
    std::string file, message;
    std::uint32_t line = 0, column = 0; // where reading was when it stopped
};

// What a node costs besides its field values' own arrays: the node, its values, its
// shared owner and its place in Scene::allNodes.
inline std::size_t nodeBytes(const Node &n) { return sizeof(Node) + n.fieldCount() * sizeof(FieldValue) + 48; }

struct Context {
    Context(const ReadOptions &o, std::vector<Diagnostic> &d, std::shared_ptr<LoadBudget> b)
        : options(o), diagnostics(d), budget(b ? std::move(b) : std::make_shared<LoadBudget>())
    {
    }
    const ReadOptions &options;
    std::vector<Diagnostic> &diagnostics;
    std::shared_ptr<LoadBudget> budget;
    std::size_t uncharged = 0; // bytes of small allocations not yet charged

    bool cancelled() const { return options.cancel && options.cancel->load(std::memory_order_relaxed); }
    void checkCancel() const
    {
        if (cancelled()) throw LoadStopped{{}, "loading cancelled"};
    }
    [[noreturn, gnu::cold]] void overBudget(const std::string &what) const
    {
        throw LoadStopped{{}, "the world needs more memory than the load's budget of " + megabytes(budget->limit()) +
                                  " (" + what + "); not loaded"};
    }
    // Charges bytes about to be allocated, or ends the load.
    void charge(std::size_t bytes, const char *what)
    {
        if (!budget->charge(bytes)) overBudget(what);
    }
    // Nodes are charged a batch at a time; a cancel is heard at each batch.
    void chargeSmall(std::size_t bytes, const char *what)
    {
        constexpr std::size_t kBatch = 1 << 20;
        if ((uncharged += bytes) < kBatch) return;
        checkCancel();
        charge(uncharged, what);
        uncharged = 0;
    }
    // Reads a file (local or through the fetcher) within the limits and the budget; held
    // keeps its bytes charged while data lives.
    bool fetch(const std::string &url, std::string &data, std::string &error, std::optional<BudgetCharge> &held)
    {
        checkCancel();
        bool over = false;
        LocalReadLimits local{options.limits.maxFileBytes, budget.get(), options.cancel, &over};
        std::string path;
        const bool isLocal = localPath(url, path);
        if (!readUrl(url, options.fetcher, data, error, local)) {
            checkCancel();
            if (over) overBudget("reading " + url);
            return false;
        }
        if (!isLocal) charge(data.size(), "a fetched file");
        held.emplace(*budget, data.size());
        return true;
    }
    std::size_t protoInstances = 0;
    std::size_t protoNodes = 0;
    std::size_t inlines = 0;
    bool instanceLimitReported = false;
    std::vector<std::string> inlineChain;
    std::vector<std::string> libraryChain;
    std::unordered_map<std::string, std::shared_ptr<Scene>> libraries;
    std::unordered_map<const ProtoDecl *, int> protoDepth; // deepest chain of instances in a body
    std::unordered_map<const ProtoDecl *, std::size_t> protoNodeCount; // nodes made reading a body
};

// Where one file's text lies: memory of the caller's, which is only read; a private
// read-only file mapping, whose pages may be given back once read (they read the same
// again); or memory the load owns, which readers may write to (an XML document is then
// parsed where it lies, not copied).
enum class TextMemory { Borrowed, Mapped, Owned };

// Reads one file of the load into scene (any encoding, plain or gzip).
void readInto(Context &ctx, Scene &scene, std::string_view data, const std::string &url, int inlineDepth,
              bool requireHeader, TextMemory memory = TextMemory::Borrowed);

} // namespace vistaro::vrml::read
