// alignment-probe: runs the time-alignment libraries over files that a test script wrote, and prints or writes
// what they made, for the script to compare with its own model. Test use only; never installed.
//
//   alignment-probe beacons FILE RATE
//       reads hard-sync records (28 bytes each) from FILE, builds the beacon time map at RATE Hz and prints one
//       point a line, "sensor output" in 17 significant digits; exit status 3 when no map was built.
//   alignment-probe resample DIR PREFIX FLAGS PERIOD START OUT [SENSOR OUTPUT]...
//       reads the cache files DIR/PREFIX.* (the given time map from the pairs that follow, if any), resamples the
//       outputs FLAGS (a number) at PERIOD ticks of 135 MHz from START seconds and writes each output sample to
//       OUT as float32: the set outputs in ascending order, 3 values each (4 for quaternions). Prints the map's
//       origin ("beacons" or "given") and its points; exit status 4 when Resample returned false.
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixResample.h"
#include "HardwareSupport/Olvarin/KestrixDownload/SessionCacheDataReader.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferSessionDataHandler.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: alignment-probe beacons FILE RATE\n"
                         "       alignment-probe resample DIR PREFIX FLAGS PERIOD START OUT [SENSOR OUTPUT]...\n");
    return 2;
}

void PrintMap(KestrixDownload::TKestrixTimeMap const& i_rMap)
{
    for (auto const& [sensor, output] : i_rMap)
        std::printf("%.17g %.17g\n", sensor, output);
}

int Beacons(char const* i_pPath, char const* i_pRate)
{
    KestrixUsb::VTransferCacheReader reader(i_pPath, KestrixUsb::CACHE_READER_VALUES_PER_FILL);
    std::vector<ZEL::IKestrixHardSyncTimeEntry> entries;
    ZEL::IKestrixHardSyncRecord record;
    while (reader.ReadValue(record))
        entries.push_back(record);
    KestrixDownload::TKestrixTimeMap map;
    if (!KestrixDownload::BuildTimeMapFromBeaconFrameTimes(map, entries,
                                                           static_cast<TUInt32>(std::strtoul(i_pRate, nullptr, 10))))
        return 3;
    PrintMap(map);
    return 0;
}
// Writes the selected outputs of each sample as float32.
class VRawWriter : public KestrixDownload::IKestrixDataWriter
{
public:
    VRawWriter(char const* i_pPath, ZEL::IBitFlags<ZEL::EKestrixOutput> i_Outputs)
        : m_File(i_pPath, std::ios::binary), m_Outputs(i_Outputs)
    {
    }
    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override { return m_Outputs; }
    bool WriteSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const&, KestrixDownload::VKestrixSample const& i_rSample) override
    {
        m_Outputs.ForEachFlag([&](ZEL::EKestrixOutput i_Output) {
            if (ZEL::KESTRIX_QUATERNION_OUTPUTS.IsSet(i_Output))
                Put(i_rSample.Quaternion(i_Output));
            else
                Put(i_rSample.Vector(i_Output));
        });
        return static_cast<bool>(m_File);
    }

private:
    template <typename TValues>
    void Put(TValues const& i_rValues)
    {
        m_File.write(reinterpret_cast<char const*>(i_rValues.data()), sizeof(i_rValues));
    }

    std::ofstream m_File;
    ZEL::IBitFlags<ZEL::EKestrixOutput> m_Outputs;
};

int Resample(std::vector<std::string> const& i_rArguments)
{
    KestrixDownload::TKestrixTimeMap given;
    for (std::size_t i = 7; i + 1 < i_rArguments.size(); i += 2)
        given.emplace_back(std::stod(i_rArguments[i]), std::stod(i_rArguments[i + 1]));
    auto const handler = KestrixUsb::VTransferSessionDataHandler::ReadCache(i_rArguments[1], i_rArguments[2]);
    KestrixDownload::VSessionCacheDataReader reader(*handler, given);
    ZEL::IBitFlags<ZEL::EKestrixOutput> const outputs(static_cast<std::uint8_t>(std::stoul(i_rArguments[3])));
    KestrixDownload::VKestrixResample::TWriters writers;
    writers.push_back(std::make_unique<VRawWriter>(i_rArguments[6].c_str(), outputs));
    KestrixDownload::VKestrixResample resample(reader, writers, outputs);
    std::printf("%s\n", reader.TimeMapOrigin() == KestrixDownload::ETimeMapOrigin::EBeacons ? "beacons" : "given");
    PrintMap(resample.TimeMap());
    bool const done = resample.Resample(ZEL::ITick135MHz(std::stoll(i_rArguments[4])), std::stod(i_rArguments[5]));
    return done ? 0 : 4;
}
} // namespace

int main(int i_Argc, char** i_pArgv)
{
    std::vector<std::string> const arguments(i_pArgv + 1, i_pArgv + i_Argc);
    if (arguments.size() == 3 && arguments[0] == "beacons")
        return Beacons(i_pArgv[2], i_pArgv[3]);
    if (arguments.size() >= 7 && arguments.size() % 2 == 1 && arguments[0] == "resample")
        return Resample(arguments);
    return Usage();
}
