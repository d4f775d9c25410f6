// The sample model: unit conversions, the outputs' time sources and named sets, and the sample's accessors.
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixConversions.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixOutput.h"
#include "HardwareSupport/Olvarin/KestrixDownload/KestrixTimeSource.h"
#include "HardwareSupport/Olvarin/KestrixDownload/VKestrixSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using ZEL::EKestrixOutput;
using ZEL::TKestrixQuaternion;
using ZEL::TKestrixRawVector16;
using ZEL::TKestrixRawVector32;
using ZEL::TKestrixVector;

// Standard gravity in m/s^2, the value of one g in the expected results.
constexpr double s_G = 9.80665;

struct VVectorCase
{
    char const* m_pName;
    // The conversion functions are overloaded on their argument type, so a bare name would be
    // ambiguous here. Each case wraps its call in a lambda, which picks the 16-bit vector form.
    std::function<TKestrixVector(TKestrixRawVector16 const&)> m_Convert;
    TKestrixRawVector16 m_Raw;
    std::array<double, 3> m_Expected; // in SI units, computed in double
};

TEST(KestrixConversions, VectorsScaleEachComponentToSIUnits)
{
    // The cases fix the scale per count: g / 2048 for the accelerometer, 0.001065 rad/s for the
    // gyroscope, 0.15 microtesla for the magnetometer and g / 20.5 for high-g. So -32768
    // accelerometer counts are -16 g, and 205 high-g counts are 10 g. Zero, negative and
    // end-of-range counts show that there is no offset and no wrap at the limits.
    VVectorCase const cases[] = {
        {"accelerometer one g", [](auto const& r) { return ZEL::KestrixConvertAccelerometer(r); }, {2048, -2048, 0}, {s_G, -s_G, 0.0}},
        {"accelerometer extremes", [](auto const& r) { return ZEL::KestrixConvertAccelerometer(r); }, {-32768, 32767, 1},
         {-16.0 * s_G, 32767.0 / 2048.0 * s_G, s_G / 2048.0}},
        {"gyroscope", [](auto const& r) { return ZEL::KestrixConvertGyroscope(r); }, {1000, -1, 32767}, {1.065, -0.001065, 32767 * 0.001065}},
        {"magnetometer", [](auto const& r) { return ZEL::KestrixConvertMagnetometer(r); }, {1000, -20, 0}, {150e-6, -3e-6, 0.0}},
        {"high-g", [](auto const& r) { return ZEL::KestrixConvertHighG(r); }, {205, -41, -32768}, {10 * s_G, -2 * s_G, -32768 / 20.5 * s_G}},
    };
    for (VVectorCase const& rCase : cases)
    {
        // Expected values stay in double until the comparison, so they are rounded to float only
        // once. EXPECT_FLOAT_EQ then allows 4 units in the last place for the conversion's own
        // rounding.
        TKestrixVector const value = rCase.m_Convert(rCase.m_Raw);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(value[i], static_cast<float>(rCase.m_Expected[i])) << rCase.m_pName << " component " << i;
    }
    // The single-value form is the vector form's component; 2048 counts are exactly g as a float.
    EXPECT_EQ(ZEL::KestrixConvertAccelerometer(std::int16_t(2048)), 9.80665F);
    // Exact equality is meant: a count must give the same float whether it is converted alone or
    // as part of a vector.
    EXPECT_EQ(ZEL::KestrixConvertAccelerometer(std::int16_t(-77)), ZEL::KestrixConvertAccelerometer(TKestrixRawVector16{-77, 0, 0})[0]);
}

TEST(KestrixConversions, CalibratedMagnetometerIsSixteenDotSixteenMicrotesla)
{
    // 65536 stands for one microtesla and the result is in tesla, so -32768 is half a microtesla,
    // -0.5e-6. This overload takes 32-bit components and has a different scale from the 16-bit
    // one.
    TKestrixVector const value = ZEL::KestrixConvertMagnetometer(TKestrixRawVector32{65536, -32768, 50 * 65536});
    EXPECT_FLOAT_EQ(value[0], 1e-6F);
    EXPECT_FLOAT_EQ(value[1], -0.5e-6F);
    EXPECT_FLOAT_EQ(value[2], 50e-6F);
}

TEST(KestrixConversions, QuaternionRebuildsANonNegativeScalarPart)
{
    // 2^30 stands for 1.0, which leaves the 32-bit range at -2 up to just under 2. Only x, y and z
    // are given, and w is sqrt(1 - x^2 - y^2 - z^2): three halves give sqrt(1 - 0.75) = 0.5. For
    // (1, 1, 0) the radicand is -1, and w has to become 0 instead of NaN.
    constexpr std::int32_t one = 1 << 30;
    struct VCase
    {
        TKestrixRawVector32 m_Raw;
        TKestrixQuaternion m_Expected;
    } const cases[] = {
        {{0, 0, 0}, {0, 0, 0, 1}},
        {{one, 0, 0}, {1, 0, 0, 0}},
        {{one / 2, one / 2, one / 2}, {0.5F, 0.5F, 0.5F, 0.5F}},
        {{-one / 2, 0, one / 2}, {-0.5F, 0, 0.5F, static_cast<float>(std::sqrt(0.5))}},
        // A vector part longer than 1 gives w = 0, not a failure.
        {{one, one, 0}, {1, 1, 0, 0}},
        {{std::numeric_limits<std::int32_t>::min(), 0, 0}, {-2, 0, 0, 0}},
    };
    for (VCase const& rCase : cases)
    {
        TKestrixQuaternion const q = ZEL::KestrixConvertQuaternion(rCase.m_Raw);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(q[i], rCase.m_Expected[i]) << rCase.m_Raw[0] << "," << rCase.m_Raw[1] << "," << rCase.m_Raw[2];
        // The sign of w cannot be recovered from the vector part, so the non-negative root is the
        // rule. This comparison fails on NaN too.
        EXPECT_GE(q[3], 0.0F);
    }
}

TEST(KestrixConversions, ConvertVectorPicksTheOutputsConversion)
{
    // The three components differ in size and sign, so a swapped component or another sensor's
    // scale changes the result.
    TKestrixRawVector16 const raw{123, -4567, 32000};
    EXPECT_EQ(ZEL::KestrixConvertVector(EKestrixOutput::EAccelerometer, raw), ZEL::KestrixConvertAccelerometer(raw));
    EXPECT_EQ(ZEL::KestrixConvertVector(EKestrixOutput::EGyroscope, raw), ZEL::KestrixConvertGyroscope(raw));
    // The bias shares the gyroscope's scale; it has no conversion of its own.
    EXPECT_EQ(ZEL::KestrixConvertVector(EKestrixOutput::EGyroscopeBias, raw), ZEL::KestrixConvertGyroscope(raw));
    EXPECT_EQ(ZEL::KestrixConvertVector(EKestrixOutput::EMagnetometer, raw), ZEL::KestrixConvertMagnetometer(raw));
    EXPECT_EQ(ZEL::KestrixConvertVector(EKestrixOutput::EHighGAccelerometer, raw), ZEL::KestrixConvertHighG(raw));
    // Outputs without a raw 16-bit vector form.
    for (EKestrixOutput output : {EKestrixOutput::ESixAxisQuaternion, EKestrixOutput::ENineAxisQuaternion,
                                  EKestrixOutput::ECalibratedMagnetometer, EKestrixOutput(0)})
        EXPECT_EQ(ZEL::KestrixConvertVector(output, raw), (TKestrixVector{0, 0, 0})) << int(output);
}

TEST(KestrixOutputs, TimeSourcesAndNamedSetsPartitionTheOutputs)
{
    using ZEL::EKestrixTimeSource;
    // One row per output, in the order in which the enumeration lists its values, since the loop
    // pairs both by index. An output added to the enumeration needs a row here.
    struct VCase
    {
        EKestrixOutput m_Output;
        EKestrixTimeSource m_Source;
        bool m_bVector;
    } const cases[] = {
        {EKestrixOutput::EAccelerometer, EKestrixTimeSource::ELowG, true},
        {EKestrixOutput::EGyroscope, EKestrixTimeSource::ELowG, true},
        {EKestrixOutput::EGyroscopeBias, EKestrixTimeSource::ELowG, true},
        {EKestrixOutput::ESixAxisQuaternion, EKestrixTimeSource::ELowG, false},
        {EKestrixOutput::ENineAxisQuaternion, EKestrixTimeSource::ELowG, false},
        {EKestrixOutput::EMagnetometer, EKestrixTimeSource::EMagnetometer, true},
        {EKestrixOutput::ECalibratedMagnetometer, EKestrixTimeSource::EMagnetometer, true},
        {EKestrixOutput::EHighGAccelerometer, EKestrixTimeSource::EHighG, true},
    };
    auto const values = ZEL::Enum::Values<EKestrixOutput>();
    // The sizes must agree before the loop, which indexes the table by the enumeration's count and
    // would otherwise read past its end.
    ASSERT_EQ(values.size(), std::size(cases));
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        VCase const& rCase = cases[i];
        EXPECT_EQ(values[i], rCase.m_Output);
        EXPECT_EQ(ZEL::KestrixOutputTimeSource(rCase.m_Output), rCase.m_Source) << int(rCase.m_Output);
        EXPECT_EQ(ZEL::KESTRIX_VECTOR_OUTPUTS.IsSet(rCase.m_Output), rCase.m_bVector) << int(rCase.m_Output);
        // Expecting the negated flag makes the quaternion set the exact complement of the vector
        // set: no output is in both or in neither.
        EXPECT_EQ(ZEL::KESTRIX_QUATERNION_OUTPUTS.IsSet(rCase.m_Output), !rCase.m_bVector) << int(rCase.m_Output);
        EXPECT_EQ(ZEL::KESTRIX_LOWG_RATE_OUTPUTS.IsSet(rCase.m_Output), rCase.m_Source == EKestrixTimeSource::ELowG);
        EXPECT_EQ(ZEL::KESTRIX_MAGNETOMETER_RATE_OUTPUTS.IsSet(rCase.m_Output),
                  rCase.m_Source == EKestrixTimeSource::EMagnetometer);
    }
}

TEST(KestrixSample, AccessorsReachOnlyTheirOwnKindOfOutput)
{
    // One sample is kept through all passes, so a value stored under the wrong output shows up
    // when that output's turn comes and it should still read zero.
    KestrixDownload::VKestrixSample sample;
    TKestrixVector const vector{1.5F, -2.5F, 3.5F};
    TKestrixQuaternion const quaternion{0.5F, 0.5F, 0.5F, 0.5F};
    int stored = 0;
    for (EKestrixOutput output : ZEL::Enum::Values<EKestrixOutput>())
    {
        bool const bVector = ZEL::KESTRIX_VECTOR_OUTPUTS.IsSet(output);
        EXPECT_EQ(sample.Vector(output), (TKestrixVector{})) << "constructed to zero";
        EXPECT_EQ(sample.Quaternion(output), (TKestrixQuaternion{})) << "constructed to zero";

        // The copy is taken before both setters. Exactly one of them may store, and the comparison
        // with this copy below finds out where the value went.
        KestrixDownload::VKestrixSample const before = sample;
        EXPECT_EQ(sample.SetVector(output, vector), bVector) << int(output);
        EXPECT_EQ(sample.SetQuaternion(output, quaternion), !bVector) << int(output);
        if (bVector)
            EXPECT_EQ(sample.Vector(output), vector);
        else
            EXPECT_EQ(sample.Quaternion(output), quaternion);
        // The other kind reads as the shared zero value, which stays zero.
        EXPECT_EQ(sample.Vector(output), bVector ? vector : KestrixDownload::VKestrixSample::NullVector);
        EXPECT_EQ(sample.Quaternion(output), bVector ? KestrixDownload::VKestrixSample::NullQuaternion : quaternion);
        // Exactly one member changed.
        int changed = 0;
        // Every output is read through both accessors and each difference counts as 1. Reads of
        // the wrong kind give zero before and after and add nothing, so the sum is 1 only if the
        // store reached a single place.
        for (EKestrixOutput other : ZEL::Enum::Values<EKestrixOutput>())
            changed += (sample.Vector(other) != before.Vector(other)) + (sample.Quaternion(other) != before.Quaternion(other));
        EXPECT_EQ(changed, 1) << int(output);
        ++stored;
    }
    // Guards against an enumeration that yields too few values, with which the loop would check
    // little or nothing and still pass.
    EXPECT_EQ(stored, 8);
    // The zero values are shared by all samples, so a refused setter that wrote through to them
    // would spoil every later read of the wrong kind.
    EXPECT_EQ(KestrixDownload::VKestrixSample::NullVector, (TKestrixVector{}));
    EXPECT_EQ(KestrixDownload::VKestrixSample::NullQuaternion, (TKestrixQuaternion{}));
    // 0 is not an output, so the setter has to refuse it. The members read directly afterwards
    // still hold what the loop stored, which also ties the accessors to the public fields.
    EXPECT_FALSE(sample.SetVector(EKestrixOutput(0), vector));
    EXPECT_EQ(sample.m_HighGAccelerometer, vector);
    EXPECT_EQ(sample.m_NineAxisQuaternion, quaternion);
}
} // namespace
