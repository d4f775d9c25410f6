// Listing a generated tree of 20,000 files recursively, filtered by a list of three extensions (letter case
// ignored), through UtilsFileSystem::ListFiles against a plain nftw walk applying the same filter. Compare
// the two times per iteration for the ratio; both see the same, cached, tree.
#include "Utils/UtilsFileSystem/DirectoryOperations.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <ftw.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace
{
constexpr int s_DirectoryCount = 100;
constexpr int s_FilesPerDirectory = 200;
char const* const s_Extensions[] = {".csv", ".r1k", ".imu", ".txt"}; // the last is not listed

// The tree, made once: 100 directories in two levels, 200 empty files each, a quarter of each extension.
fs::path const& Tree()
{
    static fs::path const s_Root = []()
    {
        fs::path const Root = "/tmp/quennet-directories-bench-" + std::to_string(::getpid());
        for (int Directory = 0; Directory < s_DirectoryCount; ++Directory)
        {
            char Group[32];
            char Name[32];
            std::snprintf(Group, sizeof(Group), "group%d", Directory % 10);
            std::snprintf(Name, sizeof(Name), "d%d", Directory);
            fs::path const Dir = Root / Group / Name;
            fs::create_directories(Dir);
            for (int File = 0; File < s_FilesPerDirectory; ++File)
            {
                char FileName[32];
                std::snprintf(FileName, sizeof(FileName), "f%d%s", File, s_Extensions[File % 4]);
                std::FILE* const pFile = std::fopen((Dir / FileName).c_str(), "w");
                if (pFile != nullptr)
                    std::fclose(pFile);
            }
        }
        return Root;
    }();
    return s_Root;
}

void ListFilesByExtension(benchmark::State& io_rState)
{
    UtilsFileSystem::TPaths const Extensions = {".CSV", ".r1k", ".imu"};
    std::size_t Count = 0;
    for (auto _ : io_rState)
    {
        UtilsFileSystem::TPaths const Files =
            UtilsFileSystem::ListFiles(Tree(), Extensions, UtilsFileSystem::EDirectoryOperationFlag::ERecursive);
        Count = Files.size();
        benchmark::DoNotOptimize(Files.data());
    }
    io_rState.counters["files"] = static_cast<double>(Count);
}

std::vector<std::string>* g_pFound = nullptr;

int CollectMatching(char const* i_pPath, struct stat const*, int i_Type, struct FTW* i_pFtw)
{
    if (i_Type != FTW_F)
        return 0;
    char const* const pExtension = std::strrchr(i_pPath + i_pFtw->base, '.');
    if (pExtension != nullptr && (strcasecmp(pExtension, ".csv") == 0 || strcasecmp(pExtension, ".r1k") == 0 ||
                                  strcasecmp(pExtension, ".imu") == 0))
    {
        g_pFound->emplace_back(i_pPath);
    }
    return 0;
}

void NftwByExtension(benchmark::State& io_rState)
{
    std::size_t Count = 0;
    for (auto _ : io_rState)
    {
        std::vector<std::string> Found;
        g_pFound = &Found;
        ::nftw(Tree().c_str(), &CollectMatching, 64, 0); // stat follows links, as the listing does
        Count = Found.size();
        benchmark::DoNotOptimize(Found.data());
    }
    io_rState.counters["files"] = static_cast<double>(Count);
}
} // namespace

BENCHMARK(ListFilesByExtension)->Unit(benchmark::kMillisecond);
BENCHMARK(NftwByExtension)->Unit(benchmark::kMillisecond);
int main(int i_ArgumentCount, char** i_ppArguments)
{
    Tree(); // made before any timing
    benchmark::Initialize(&i_ArgumentCount, i_ppArguments);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    boost::system::error_code Ignored;
    fs::remove_all(Tree(), Ignored);
    return 0;
}
