// alignment-probe: runs the time-alignment libraries over files that a test script wrote, and prints or writes
// what they made, for the script to compare with its own model. Test use only; never installed.
//
//   alignment-probe beacons FILE RATE
//       reads hard-sync records (28 bytes each) from FILE, builds the beacon time map at RATE Hz and prints one
//       point a line, "sensor output" in 17 significant digits; exit status 3 when no map was built.
#include "HardwareSupport/Olvarin/KestrixCommon/KestrixHardSyncRecord.h"
#include "HardwareSupport/Olvarin/KestrixDownload/TimeMap.h"
#include "HardwareSupport/Olvarin/KestrixUsb/VTransferCacheReader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: alignment-probe beacons FILE RATE\n");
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
} // namespace

int main(int i_Argc, char** i_pArgv)
{
    std::vector<std::string> const arguments(i_pArgv + 1, i_pArgv + i_Argc);
    if (arguments.size() == 3 && arguments[0] == "beacons")
        return Beacons(i_pArgv[2], i_pArgv[3]);
    return Usage();
}
