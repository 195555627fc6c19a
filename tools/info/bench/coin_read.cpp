// vistaro-coin-read WORLD: Coin3D's reading of a VRML97 file, as the peer figure for the
// world cost bench. Prints one JSON line: read time and peak memory of this process.
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vistaro-coin-read WORLD\n");
        return 2;
    }
    SoDB::init();
    const auto t0 = std::chrono::steady_clock::now();
    SoInput in;
    if (!in.openFile(argv[1])) return 1;
    SoSeparator *root = SoDB::readAll(&in);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!root) return 1;
    root->ref();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("{\"read_ms\":%.1f,\"peak_kb\":%ld}\n", ms, ru.ru_maxrss);
    return 0;
}
