// Peak heap of reading the 1 M-point triangle mesh in each encoding, against the bytes
// its geometry arrays hold: `vistaro_vrml_memory_bench [threads|one-thread]`. Heap is
// counted exactly; anonymous resident memory (heap and written mapped pages) is sampled.
// malloc and friends are wrapped here (glibc's __libc_* underneath) so that pugixml's
// allocations count as well as operator new's.
#include "GeneratedWorlds.h"
#include "vrml/Reader.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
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

// Resident pages that no file backs (heap, and mapped pages the process wrote), in bytes.
long long anonBytes()
{
    long long size = 0, resident = 0, shared = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld %lld", &size, &resident, &shared) != 3) resident = shared = 0;
        std::fclose(f);
    }
    return (resident - shared) * sysconf(_SC_PAGESIZE);
}

} // namespace

int main(int argc, char **argv)
{
    using vistaro::bench::MeshEncoding;
    const bool threads = !(argc > 1 && std::strcmp(argv[1], "one-thread") == 0);
    const struct {
        const char *name;
        MeshEncoding encoding;
        bool file; // opened as a file (mapped) rather than read from memory
        bool owned = false; // memory handed over to the reader (readString of a std::string &&)
        bool privateMap = false; // a private writable mapping given with writableText, as the viewer does
    } cases[] = {{"VRML97 IndexedFaceSet", MeshEncoding::Vrml97, false},
                 {"X3D XML IndexedTriangleSet", MeshEncoding::X3dXml, false},
                 {"X3D XML IndexedTriangleSet, owned", MeshEncoding::X3dXml, false, true},
                 {"X3D classic IndexedTriangleSet", MeshEncoding::X3dClassic, false},
                 {"VRML97 IndexedFaceSet, file", MeshEncoding::Vrml97, true},
                 {"X3D XML IndexedTriangleSet, file", MeshEncoding::X3dXml, true},
                 {"X3D XML, private map, writable", MeshEncoding::X3dXml, true, false, true}};
    std::printf("%-34s %8s %10s %14s %8s %14s %8s\n", "world (threads)", "text MB", "arrays MB", "heap peak MB",
                "ratio", "anon peak MB", "ratio");
    for (const auto &c : cases) {
        std::string text = vistaro::bench::bigTriangleMesh(1000, c.encoding);
        const std::size_t textBytes = text.size();
        malloc_trim(0); // what the last case freed is not counted again
        double anon = 0;
        ReadOptions options;
        options.threads = threads;
        const std::string path = (std::filesystem::temp_directory_path() / "vistaro-memory-bench").string();
        if (c.file) std::ofstream(path, std::ios::binary) << text;
        const long long anonBefore = anonBytes();
        const long long before = live.load();
        peak.store(before);
        std::shared_ptr<Scene> scene;
        {
            // Pages the reader writes in a private mapping are memory too, though not heap.
            std::atomic<bool> done{false};
            long long anonPeak = anonBefore;
            std::thread sampler([&] {
                while (!done) {
                    anonPeak = std::max(anonPeak, anonBytes());
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            // Handed-over text is the caller's before the read, not the reader's peak.
            if (c.privateMap) {
                const int fd = open(path.c_str(), O_RDONLY);
                void *map = mmap(nullptr, textBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
                close(fd);
                options.writableText = true;
                scene = readString(std::string_view(static_cast<const char *>(map), textBytes), "bench", options);
                munmap(map, textBytes);
            } else if (c.file) {
                scene = readFile(path, options);
            } else {
                scene = c.owned ? readString(std::move(text), "bench", options) : readString(text, "bench", options);
            }
            done = true;
            sampler.join();
            anon = static_cast<double>(anonPeak - anonBefore) / 1e6;
        }
        if (c.file) std::filesystem::remove(path);
        const double extra = static_cast<double>(peak.load() - before) / 1e6;
        const double arrays = static_cast<double>(arrayBytes(*scene)) / 1e6;
        std::printf("%-34s %8.1f %10.1f %14.1f %8.2f %14.1f %8.2f%s\n", c.name, static_cast<double>(textBytes) / 1e6,
                    arrays, extra, extra / arrays, anon, anon / arrays, threads ? "" : " (one thread)");
    }
    return 0;
}
