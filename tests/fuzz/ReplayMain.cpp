// Replays every file of the given folders (or the given files) through
// LLVMFuzzerTestOneInput, so inputs that once crashed a fuzz target stay
// covered by the ordinary test run. Fails (exit status 1) when an argument
// does not exist or no input was replayed, so a mistyped or emptied corpus
// cannot pass unnoticed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* i_pData, std::size_t i_Size);

namespace
{
    void Replay(const std::filesystem::path& i_rPath)
    {
        std::ifstream In(i_rPath, std::ios::binary);
        std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    }
}

int main(int argc, char** argv)
{
    int Count = 0;
    bool bAllFound = true;
    for (int i = 1; i < argc; ++i)
    {
        std::filesystem::path Path(argv[i]);
        if (std::filesystem::is_directory(Path))
        {
            for (const auto& Entry : std::filesystem::directory_iterator(Path))
            {
                if (Entry.is_regular_file())
                {
                    Replay(Entry.path());
                    ++Count;
                }
            }
        }
        else if (std::filesystem::exists(Path))
        {
            Replay(Path);
            ++Count;
        }
        else
        {
            std::fprintf(stderr, "no such corpus file or folder: %s\n", argv[i]);
            bAllFound = false;
        }
    }
    // An empty input must be safe too.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", Count);
    if (Count == 0)
    {
        std::fprintf(stderr, "no input replayed\n");
    }
    return bAllFound && Count != 0 ? 0 : 1;
}
