// Peak heap of reading the 1 M-point triangle mesh in each encoding, against the bytes
// its geometry arrays hold: `vistaro_vrml_memory_bench [threads|one-thread]`.
// malloc and friends are wrapped here (glibc's __libc_* underneath) so that pugixml's
// allocations count as well as operator new's.
#include "GeneratedWorlds.h"
#include "vrml/Reader.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unordered_set>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long long> live{0}, peak{0};
void grew(void *p)
{
    if (!p) return;
    const long long now = live += static_cast<long long>(malloc_usable_size(p));
    for (long long old = peak.load(std::memory_order_relaxed); now > old && !peak.compare_exchange_weak(old, now);) {
    }
}
void shrinks(void *p)
{
    if (p) live -= static_cast<long long>(malloc_usable_size(p));
}
} // namespace

extern "C" {
void *malloc(std::size_t n)
{
    void *p = __libc_malloc(n);
    grew(p);
    return p;
}
void *calloc(std::size_t a, std::size_t b)
{
    void *p = __libc_calloc(a, b);
    grew(p);
    return p;
}
void *realloc(void *old, std::size_t n)
{
    const long long was = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, n);
    if (!p && n) return p; // failed: the old block stays
    live -= was;
    grew(p);
    return p;
}
void free(void *p)
{
    shrinks(p);
    __libc_free(p);
}
void *memalign(std::size_t a, std::size_t n)
{
    void *p = __libc_memalign(a, n);
    grew(p);
    return p;
}
void *aligned_alloc(std::size_t a, std::size_t n) { return memalign(a, n); }
int posix_memalign(void **out, std::size_t a, std::size_t n)
{
    *out = memalign(a, n);
    return *out ? 0 : 12; // ENOMEM
}
}

namespace {

using namespace vistaro::vrml;

// Bytes of the number arrays held by the scene's nodes (the geometry, here).
std::size_t arrayBytes(const Scene &scene)
{
    std::size_t bytes = 0;
    std::unordered_set<const Node *> seen;
    std::vector<const Node *> todo;
    for (const NodePtr &r : scene.roots) todo.push_back(r.get());
    while (!todo.empty()) {
        const Node *n = todo.back();
        todo.pop_back();
        if (!n || !seen.insert(n).second) continue;
        for (std::size_t i = 0; i < n->fieldCount(); ++i) {
            std::visit(
                [&](const auto &v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, NodePtr>) todo.push_back(v.get());
                    else if constexpr (std::is_same_v<T, std::vector<NodePtr>>)
                        for (const NodePtr &c : v) todo.push_back(c.get());
                    else if constexpr (std::is_same_v<T, std::vector<Vec3f>> || std::is_same_v<T, std::vector<std::int32_t>>)
                        bytes += v.size() * sizeof(typename T::value_type);
                },
                n->get(static_cast<FieldIndex>(i)));
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    using vistaro::bench::MeshEncoding;
    const bool threads = !(argc > 1 && std::strcmp(argv[1], "one-thread") == 0);
    const struct {
        const char *name;
        MeshEncoding encoding;
    } cases[] = {{"VRML97 IndexedFaceSet", MeshEncoding::Vrml97},
                 {"X3D XML IndexedTriangleSet", MeshEncoding::X3dXml},
                 {"X3D classic IndexedTriangleSet", MeshEncoding::X3dClassic}};
    std::printf("%-32s %10s %12s %12s %8s\n", "world (threads)", "text MB", "arrays MB", "peak MB", "ratio");
    for (const auto &c : cases) {
        const std::string text = vistaro::bench::bigTriangleMesh(1000, c.encoding);
        ReadOptions options;
        options.threads = threads;
        const long long before = live.load();
        peak.store(before);
        auto scene = readString(text, "bench", options);
        const double extra = static_cast<double>(peak.load() - before) / 1e6;
        const double arrays = static_cast<double>(arrayBytes(*scene)) / 1e6;
        std::printf("%-32s %10.1f %12.1f %12.1f %8.2f%s\n", c.name, static_cast<double>(text.size()) / 1e6, arrays,
                    extra, extra / arrays, threads ? "" : " (one thread)");
    }
    return 0;
}
