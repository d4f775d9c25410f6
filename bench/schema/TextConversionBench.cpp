// BinaryToJSON and JSONToBinary of 100,000 records of a named tuple (integers, floats, a string) in the
// values form, against the same fields written with snprintf and read back with strtol and strtod, in
// the same run. Counters: the baseline's time and the ratio of the two, each way.
#include "Core/Schema/TextConversion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
using TClock = std::chrono::steady_clock;
using ZEL::ISchema;
// Shared by Records(), which builds this many entries, and by both benchmarks' SetItemsProcessed,
// so the items per second stay right when it changes.
constexpr int RECORDS = 100000;

// The field order here is repeated by hand in RecordSchema, Binary, Snprintf and Strtol; a field
// added or moved has to change in all of them, or the two sides no longer handle the same data.
struct VRecord
{
    std::int32_t m_Id;
    std::uint16_t m_Count;
    double m_X;
    float m_Y;
    std::string m_Name;
};

ISchema Field(ISchema::EType i_Type)
{
    ISchema Schema;
    Schema.m_Type = i_Type;
    return Schema;
}

// The order of the sub-schemas has to be the order in which Binary puts the fields, since the
// bytes carry no names or tags that could tell them apart.
ISchema RecordSchema()
{
    ISchema Schema;
    Schema.m_Type = ISchema::ENamedTuple;
    Schema.m_SubSchemas = {{"id", Field(ISchema::EInt32)},
                           {"count", Field(ISchema::EUInt16)},
                           {"x", Field(ISchema::EFloat64)},
                           {"y", Field(ISchema::EFloat32)},
                           {"name", Field(ISchema::EString)}};
    return Schema;
}

std::vector<VRecord> Records()
{
    // A fixed seed gives both benchmarks, and repeated runs of one build, the same records.
    std::mt19937 Random(22);
    std::vector<VRecord> Out;
    for (int i = 0; i < RECORDS; ++i)
    {
        // Elements of a braced list are evaluated left to right, so the draws come in a defined
        // order. The cast to int32 lets ids be negative, the cast to uint16 keeps the low 16 bits,
        // and the names run from sensor-0 to sensor-999.
        Out.push_back({static_cast<std::int32_t>(Random()), static_cast<std::uint16_t>(Random()),
                       std::uniform_real_distribution<double>(-1000, 1000)(Random),
                       std::uniform_real_distribution<float>(0, 1)(Random), "sensor-" + std::to_string(Random() % 1000)});
    }
    return Out;
}

// Appends the value's bytes in the machine's own byte order; T has to be trivially copyable. It
// copies with memcpy because a field can start at an unaligned offset: in Binary the double starts
// at byte 6, after 4 bytes of id and 2 of count.
template <typename T>
void Put(std::vector<unsigned char>& io_rBytes, T i_Value)
{
    std::size_t const At = io_rBytes.size();
    io_rBytes.resize(At + sizeof(T));
    std::memcpy(io_rBytes.data() + At, &i_Value, sizeof(T));
}

// Packs one record without padding: 4 + 2 + 8 + 4 bytes of numbers, a 4-byte length and the name's
// characters without a terminator. A record named sensor-7 takes 22 + 8 = 30 bytes.
std::vector<unsigned char> Binary(VRecord const& i_rRecord)
{
    std::vector<unsigned char> Bytes;
    Put(Bytes, i_rRecord.m_Id);
    Put(Bytes, i_rRecord.m_Count);
    Put(Bytes, i_rRecord.m_X);
    Put(Bytes, i_rRecord.m_Y);
    Put(Bytes, static_cast<std::uint32_t>(i_rRecord.m_Name.size()));
    Bytes.insert(Bytes.end(), i_rRecord.m_Name.begin(), i_rRecord.m_Name.end());
    return Bytes;
}

// Returns the length snprintf reports, which leaves out the terminator. 17 significant digits for
// the double and 9 for the float are enough to read the same values back. The name goes in
// unescaped, which works because the generated names hold only letters, digits and a hyphen.
std::size_t Snprintf(char* o_pBuffer, std::size_t i_Size, VRecord const& i_rRecord)
{
    return static_cast<std::size_t>(std::snprintf(o_pBuffer, i_Size, "[%d,%u,%.17g,%.9g,\"%s\"]", i_rRecord.m_Id,
                                                  i_rRecord.m_Count, i_rRecord.m_X, static_cast<double>(i_rRecord.m_Y),
                                                  i_rRecord.m_Name.c_str()));
}

// Reads a text written by Snprintf back into a record; false when it is not one.
bool Strtol(char const* i_pText, VRecord& o_rRecord)
{
    char* p = nullptr;
    // Each call leaves p on the character that ended the number, and p + 1 steps over that comma
    // to the next one. In [7,3,0.5,0.25,"sensor-1"] the first read starts at 7, past the bracket,
    // and ends on the comma before 3.
    o_rRecord.m_Id = static_cast<std::int32_t>(std::strtol(i_pText + 1, &p, 10));
    o_rRecord.m_Count = static_cast<std::uint16_t>(std::strtoul(p + 1, &p, 10));
    o_rRecord.m_X = std::strtod(p + 1, &p);
    o_rRecord.m_Y = std::strtof(p + 1, &p);
    // After the last number p stands on the comma before the name, so p + 2 is the first character
    // inside the quotes. The next quote ends the name, as the names contain none themselves.
    char const* pEnd = std::strchr(p + 2, '"');
    if (pEnd == nullptr)
    {
        return false;
    }
    // The cast gives both arguments the same type, which the iterator form of assign needs; p is a
    // char* while pEnd is a char const*.
    o_rRecord.m_Name.assign(static_cast< char const* >(p + 2), pEnd);
    return true;
}

double SecondsSince(TClock::time_point i_Start)
{
    return std::chrono::duration<double>(TClock::now() - i_Start).count();
}

void BM_BinaryToJSON(benchmark::State& io_rState)
{
    ISchema const Schema = RecordSchema();
    std::vector<VRecord> const Source = Records();
    // The records are packed before the loop, so the time covers the conversion to text and not
    // the making of its input.
    std::vector<std::vector<unsigned char>> Binaries;
    for (VRecord const& rRecord : Source)
    {
        Binaries.push_back(Binary(rRecord));
    }
    std::string Text;
    char Buffer[256];
    double Ours = 0;
    double Baseline = 0;
    std::size_t Bytes = 0;
    for (auto _ : io_rState)
    {
        TClock::time_point const Start = TClock::now();
        for (std::vector<unsigned char> const& rBinary : Binaries)
        {
            if (!ZEL::IO::BinaryToJSON(rBinary, Schema, Text, ZEL::IO::EJSONBinaryValues))
            {
                io_rState.SkipWithError("conversion failed");
                return;
            }
            // Both loops add their text lengths to Bytes, which DoNotOptimize consumes at the end,
            // so the formatting counts as used work.
            Bytes += Text.size();
        }
        // The clock is read once, so the time reported for the iteration and the share added to
        // Ours are the same. The baseline runs after this point and stays out of the reported
        // time.
        double const Time = SecondsSince(Start);
        io_rState.SetIterationTime(Time);
        Ours += Time;
        TClock::time_point const BaselineStart = TClock::now();
        for (VRecord const& rRecord : Source)
        {
            Bytes += Snprintf(Buffer, sizeof(Buffer), rRecord);
        }
        Baseline += SecondsSince(BaselineStart);
    }
    benchmark::DoNotOptimize(Bytes);
    io_rState.SetItemsProcessed(io_rState.iterations() * RECORDS);
    io_rState.counters["snprintf_ms"] = benchmark::Counter(Baseline * 1000, benchmark::Counter::kAvgIterations);
    // Above 1 means slower than the baseline: 0.2 s against 0.1 s gives 2. The test avoids
    // dividing by zero when no time was gathered.
    io_rState.counters["vs_snprintf"] = Baseline > 0 ? Ours / Baseline : 0;
}

void BM_JSONToBinary(benchmark::State& io_rState)
{
    ISchema const Schema = RecordSchema();
    std::vector<VRecord> const Source = Records();
    // Each parser gets text from its own counterpart, BinaryToJSON or Snprintf, because Strtol
    // accepts only the exact layout Snprintf writes.
    std::vector<std::string> Texts;
    std::vector<std::string> BaselineTexts;
    char Buffer[256];
    for (VRecord const& rRecord : Source)
    {
        std::string Text;
        ZEL::IO::BinaryToJSON(Binary(rRecord), Schema, Text, ZEL::IO::EJSONBinaryValues);
        Texts.push_back(Text);
        Snprintf(Buffer, sizeof(Buffer), rRecord);
        BaselineTexts.emplace_back(Buffer);
    }
    std::vector<unsigned char> Out;
    VRecord Back;
    double Ours = 0;
    double Baseline = 0;
    for (auto _ : io_rState)
    {
        TClock::time_point const Start = TClock::now();
        for (std::string const& rText : Texts)
        {
            char const* p = rText.data();
            if (!ZEL::IO::JSONToBinary(p, rText.data() + rText.size(), Schema, Out))
            {
                io_rState.SkipWithError("parse failed");
                return;
            }
        }
        double const Time = SecondsSince(Start);
        io_rState.SetIterationTime(Time);
        Ours += Time;
        TClock::time_point const BaselineStart = TClock::now();
        for (std::string const& rText : BaselineTexts)
        {
            // Back is overwritten by each text and handed to DoNotOptimize after the loop, so the
            // parsed fields count as used.
            if (!Strtol(rText.c_str(), Back))
            {
                io_rState.SkipWithError("baseline parse failed");
                return;
            }
        }
        Baseline += SecondsSince(BaselineStart);
    }
    benchmark::DoNotOptimize(Back);
    io_rState.SetItemsProcessed(io_rState.iterations() * RECORDS);
    io_rState.counters["strtol_ms"] = benchmark::Counter(Baseline * 1000, benchmark::Counter::kAvgIterations);
    io_rState.counters["vs_strtol"] = Baseline > 0 ? Ours / Baseline : 0;
}
} // namespace

// Manual time makes the benchmark report what SetIterationTime was given; otherwise the baseline
// loop, which runs in the same iteration, would be counted too.
BENCHMARK(BM_BinaryToJSON)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONToBinary)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
