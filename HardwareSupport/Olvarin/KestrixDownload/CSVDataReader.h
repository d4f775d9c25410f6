// KestrixDownload::VCSVDataReader: a source of samples over the raw CSV dumps of a session (prefix + ".lowg-accel.csv"
// and its siblings, each opening with a header line): raw integers converted to SI units, the timing records of the
// low-g and high-g groups, and a time map from the dumped hard-sync beacons or the caller. The accelerometer is
// always announced; the gyroscope and the high-g accelerometer when their dumps exist; the magnetometer never (its
// timing is not dumped). One thread at a time.
#pragma once

#include "HardwareSupport/Olvarin/KestrixDownload/IKestrixDataReader.h"

#include <fstream>
#include <string>

namespace KestrixDownload
{
class VCSVDataReader : public IKestrixDataReader
{
public:
    // Opens the dumps named i_rPrefix + suffix and reads both timing dumps whole (until a line cannot be read).
    VCSVDataReader(std::string const& i_rPrefix, TKestrixTimeMap i_GivenTimeMap);

    ZEL::IBitFlags<ZEL::EKestrixOutput> OutputFlags() const override;
    // Replaces the map's contents by this reader's map, built on the first call and kept: the given map when it is
    // not empty, else the map of the dumped beacons at 25 Hz, else (no hard-sync dump, or fewer than two usable
    // entries in it) the identity (0, 0), (1, 1).
    void FillTimeMap(TKestrixTimeMap& o_rTimeMap) override;
    // The low-g timing records when the outputs hold any of the accelerometer, gyroscope or magnetometer, else the
    // high-g timing records.
    TKestrixTimeRecords const& TimeRecords(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs) override;
    // Reads the next line of each given output's dump, in ascending order of output, into the sample; false at the
    // first that has no further line (or is not dumped). A field that does not convert reads as 0.
    bool UpdateSample(ZEL::IBitFlags<ZEL::EKestrixOutput> const& i_rOutputs, VKestrixSample& o_rSample) override;

private:
    // Reads and converts the next line of one output's dump into the sample; false when there is none.
    bool ReadEntry(ZEL::EKestrixOutput i_Output, VKestrixSample& o_rSample);
    // The dump of output 1, 2, 32 or 128; for any other output this reader's stream that was never opened.
    std::ifstream& InputStream(ZEL::EKestrixOutput i_Output);
    void BuildTimeMap();

    ZEL::IBitFlags<ZEL::EKestrixOutput> m_OutputFlags{ZEL::EKestrixOutput::EAccelerometer};
    std::ifstream m_AccelerometerStream;
    std::ifstream m_GyroscopeStream;
    std::ifstream m_MagnetometerStream;
    std::ifstream m_HighGStream;
    std::ifstream m_HardSyncStream;
    std::ifstream m_LowGTimingStream;
    std::ifstream m_HighGTimingStream;
    std::ifstream m_NullStream;
    TKestrixTimeMap const m_GivenTimeMap;
    TKestrixTimeRecords m_LowGTimeRecords;
    TKestrixTimeRecords m_HighGTimeRecords;
    TKestrixTimeMap m_TimeMap;
    bool m_bTimeMapBuilt = false;
};
} // namespace KestrixDownload
