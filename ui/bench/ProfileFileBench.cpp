// Loading and saving the window settings when the file is huge (100 MB of blank lines):
// both are one pass over the file.
#include "ProfileFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string &hugeFile()
{
    static const std::string path = [] {
        const auto folder = std::filesystem::temp_directory_path() / ("vistaro-profile-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string file = (folder / "Vistaro.ini").string();
        std::ofstream out(file, std::ios::binary);
        out << std::string(100'000'000, '\n') << "[Okno]\nVyska=623\nSirka=804\nVlevo=265\nNahore=111\nExplorer=180\n";
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(hugeFile()).parent_path()); });
        return file;
    }();
    return path;
}

void LoadFiveValues(benchmark::State &state)
{
    const ProfileFile file(hugeFile());
    for (auto _ : state) {
        const ProfileSection section = file.readSection("Okno");
        int sum = 0;
        for (const char *key : {"Vyska", "Sirka", "Vlevo", "Nahore", "Explorer"})
            sum += section.readInteger(key, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 100'000'000);
}
BENCHMARK(LoadFiveValues)->Unit(benchmark::kMillisecond)->Iterations(3);

void SaveFiveValues(benchmark::State &state)
{
    ProfileFile file(hugeFile());
    int i = 0;
    for (auto _ : state) {
        ++i;
        file.writeStrings("Okno", {{"Vyska", std::to_string(600 + i)}, {"Sirka", "800"}, {"Vlevo", "10"},
                                   {"Nahore", "20"}, {"Explorer", "180"}});
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 100'000'000);
}
BENCHMARK(SaveFiveValues)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
