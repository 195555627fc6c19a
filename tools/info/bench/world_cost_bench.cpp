// What big worlds cost where users wait, against Coin3D's reading of the same file in the
// same run: the draw-ready mesh build (time, peak memory over what reading left, final
// arrays, vertices), vistaro-info's whole run and vistaro-snapshot's whole run.
//   vistaro_world_cost_bench WORLD...      (e.g. genworld.py mesh 1000 > mesh1000.wrl)
// Every figure comes from a child process of its own, so that peaks do not mix. Coin3D's
// figures need vistaro-coin-read (built when CMake finds Coin); without it the ratios are
// left out and the output says so.
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QGuiApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; spawn() passes it on so that a child runs in the
// same environment as the bench.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// `field` has to include its colon, as in "VmRSS:". The number is taken from behind the field and
// one blank; stol skips any further padding and stops before the unit. A field that is absent
// gives -1.
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

// Child: read, then prepare the meshes as the viewer does (batches are the renderer's).
int measureBuild(const char *world)
{
    std::shared_ptr<vistaro::vrml::Scene> scene = vistaro::vrml::readFile(world);
    // Resident memory with the scene loaded, taken before the peak is reset, so that it is the
    // base main() subtracts from the peak.
    const long readKb = statusKb("VmRSS:");
    // Peak from here on: what the build adds over the scene it reads.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const auto t0 = Clock::now();
    vistaro::render::PrepareOptions options;
    options.buildBatches = false;
    auto prepared = vistaro::render::prepareScene(*scene, options);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Writing 5 to clear_refs lowered the high-water mark to the memory then resident, so a higher
    // peak during reading no longer shows here.
    const long peakKb = statusKb("VmHWM:");
    // Several items may point to one mesh. insert().second is true just the first time a pointer
    // is met, so a shared mesh adds its bytes and vertices once.
    std::set<const vistaro::geometry::Mesh *> meshes;
    std::size_t bytes = 0, vertices = 0, triangles = 0, texCoords = 0;
    for (const auto &item : prepared->items)
        if (item.mesh && meshes.insert(item.mesh.get()).second) {
            bytes += item.mesh->bytes();
            vertices += item.mesh->vertexCount();
            triangles += item.mesh->primitiveCount();
            texCoords += item.mesh->texCoords.size() / 2;
        }
    // main() reads these seven numbers back with sscanf, by position: a change of order or count
    // here has to be made there too.
    std::printf("%.1f %ld %ld %zu %zu %zu %zu\n", ms, readKb, peakKb, bytes, vertices, triangles, texCoords);
    return 0;
}

// What one child process gave. A default Run has ok false, which best() also uses to tell that it
// holds no result yet.
struct Run {
    bool ok = false;
    double ms = 0;
    long peakKb = 0;
    std::string out;
};

// Takes the strings by value because posix_spawn wants writable char pointers, and these must stay
// valid through the call. args[0] is used as a path, without a search of PATH, so `args` must not
// be empty.
Run spawn(std::vector<std::string> args)
{
    Run r;
    int pipefd[2];
    if (pipe(pipefd) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // their warnings are not figures
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Started before the spawn, so the time includes process start and library loading as well as
    // the work.
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end: as long as it stays open, the read loop
    // below gets no end of file and would wait for ever.
    close(pipefd[1]);
    if (err != 0) {
        close(pipefd[0]);
        return r;
    }
    char buf[4096];
    // The pipe is emptied before the wait. A child with more output than the pipe holds would
    // otherwise block on writing while the parent blocks on its exit.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
    close(pipefd[0]);
    int status = 0;
    rusage ru{};
    // wait4 reports the usage of this one child; getrusage(RUSAGE_CHILDREN) would give the largest
    // peak of all children so far.
    wait4(pid, &status, 0, &ru);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    r.peakKb = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The best of a few runs: the figure the machine can give, not its noise.
Run best(const std::vector<std::string> &args, int runs = 3)
{
    Run b;
    for (int i = 0; i < runs; ++i) {
        Run r = spawn(args);
        // One failed run fails the whole figure, even after good ones.
        if (!r.ok) return r;
        // The Run is kept whole, so output and peak belong to the fastest process. Of 900, 850 and
        // 870 ms the second is returned, with the build time that process printed, which need not
        // be the lowest of the three.
        if (!b.ok || r.ms < b.ms) b = r;
    }
    return b;
}

// The key with its quotes and colon is 10 characters long, hence at + 10; stod stops at the comma.
// Output without the key gives 0, which main() takes as no ratio.
double coinReadMs(const std::string &out)
{
    const auto at = out.find("\"read_ms\":");
    return at == std::string::npos ? 0 : std::stod(out.substr(at + 10));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--build") == 0) {
        // Qt chooses its platform when the application object is made, so this has to come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return measureBuild(argv[2]);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: vistaro_world_cost_bench WORLD...\n");
        return 2;
    }
    std::string self = argv[0];
    // Without a slash rfind gives npos, and npos + 1 wraps to 0: `dir` is then empty.
    // "build/bench" gives "build/".
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    const std::string coin = dir + "vistaro-coin-read";
    const bool haveCoin = access(coin.c_str(), X_OK) == 0;
    if (!haveCoin) std::printf("Coin3D: vistaro-coin-read not built (libcoin-dev missing), no ratios\n");
    const std::string snapshotPng = "/tmp/vistaro_world_cost_bench.png";
    for (int i = 1; i < argc; ++i) {
        const std::string world = argv[i];
        std::printf("%s\n", world.c_str());
        Run build = best({self, "--build", world});
        double ms = 0, bytes = 0;
        long readKb = 0, peakKb = 0;
        std::size_t vertices = 0, triangles = 0, texCoords = 0;
        // The byte count is printed as an integer but read as a double for the divisions below.
        // Anything short of seven values counts as a failed build.
        if (build.ok && std::sscanf(build.out.c_str(), "%lf %ld %ld %lf %zu %zu %zu", &ms, &readKb, &peakKb, &bytes,
                                    &vertices, &triangles, &texCoords) == 7) {
            // With 204800 kB after reading and a peak of 512000 kB, the build took 300 MB; against
            // final arrays of 150 MB that prints as 2.00.
            const double arraysMb = bytes / 1048576.0, peakMb = (peakKb - readKb) / 1024.0;
            std::printf("  mesh build   : %.0f ms, %zu vertices, %zu triangles, %zu texture coordinates\n", ms,
                        vertices, triangles, texCoords);
            std::printf("  mesh memory  : %.0f MB after reading, build peak %.0f MB above it, final arrays %.0f MB "
                        "(peak/arrays %.2f)\n",
                        readKb / 1024.0, peakMb, arraysMb, arraysMb > 0 ? peakMb / arraysMb : 0.0);
        } else {
            std::printf("  mesh build   : failed\n");
        }
        Run coinRun;
        double coinMs = 0;
        if (haveCoin) {
            coinRun = best({coin, world});
            coinMs = coinRun.ok ? coinReadMs(coinRun.out) : 0;
            if (coinRun.ok)
                std::printf("  Coin3D read  : %.0f ms (process %.0f ms), peak %.0f MB\n", coinMs, coinRun.ms,
                            coinRun.peakKb / 1024.0);
            else
                std::printf("  Coin3D read  : failed\n");
        }
        Run info = best({dir + "vistaro-info", world});
        Run snap = best({dir + "vistaro-snapshot", world, snapshotPng});
        auto line = [&](const char *name, const Run &r) {
            if (!r.ok) {
                std::printf("  %s: failed\n", name);
                return;
            }
            std::printf("  %s: %.0f ms, peak %.0f MB", name, r.ms, r.peakKb / 1024.0);
            // coinMs is 0 when the reader is absent or failed, so this also guards the divisions.
            // The whole run is set against the read time alone: 300 ms against 600 ms prints 0.50
            // x, and 2.0 x the other way round.
            if (coinMs > 0)
                std::printf("; ratio vs Coin3D in the same run: %.2f x its read time (its read %.1f x this), "
                            "%.2f x its peak memory",
                            r.ms / coinMs, coinMs / r.ms, double(r.peakKb) / double(coinRun.peakKb));
            std::printf("\n");
        };
        line("vistaro-info    ", info);
        line("vistaro-snapshot", snap);
    }
    unlink(snapshotPng.c_str());
    return 0;
}
