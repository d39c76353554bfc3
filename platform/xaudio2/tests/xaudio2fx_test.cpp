// The I3DL2 reverb settings turned into the reverb's own block.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/xaudio2/xaudio2fx.h"

namespace {

using pxaudio2::XAUDIO2FX_REVERB_I3DL2_PARAMETERS;
using pxaudio2::XAUDIO2FX_REVERB_PARAMETERS;

TEST(ReverbConvertI3DL2ToNative, DelaysClampEqGainsFollowTheDecayRatioAndTheRestTakeDefaults) {
  struct Case {
    const char* what;
    float decayHFRatio, reflectionsDelay, reverbDelay, diffusion;
    UINT32 nativeReflectionsDelay;
    BYTE nativeReverbDelay, diffusionStep, lowEQGain, highEQGain;
    float decayTime;
  };
  // Gains move by 4 * log10(ratio), cut towards zero: 0.25 gives -2.4, so two steps down from 8 to
  // 6; 2.0 gives one step down on the low side and a decay of 1.5 * 2 = 3 s. Delays go from
  // seconds to whole milliseconds: 0.0625 becomes 62.5, then 62, while 500 and 100 are held at 299
  // and 84. Diffusion maps 0 to 100 onto 0 to 15, so 50 gives 7.5, then 7.
  const Case cases[] = {
      {"high frequencies die first: the high EQ gain falls", 0.25f, 0.0625f, 0.03125f, 100.0f, 62, 31, 15, 8, 6, 1.5f},
      {"a ratio of 1 is flat", 1.0f, 0.0625f, 0.03125f, 50.0f, 62, 31, 7, 8, 8, 1.5f},
      {"high frequencies last: the low EQ gain falls, the decay stretches", 2.0f, 0.5f, 0.1f, 0.0f, 299, 84, 0, 7, 8,
       3.0f},
      {"three decades: at most eight steps, the delays at their floor", 1000.0f, 0.0f, 0.0f, 0.0f, 1, 0, 0, 0, 8,
       1500.0f},
      {"a ratio of 0 is the deepest cut", 0.0f, 0.001f, 0.0f, 100.0f, 1, 0, 15, 8, 0, 1.5f},
      {"values out of a byte's range are held at its ends", 0.25f, -1.0f, -5.0f, 5000.0f, 1, 0, 255, 8, 6, 1.5f},
  };
  for (const Case& c : cases) {
    // The decay time is 1.5 s in each case, and the fixed levels are checked again every time to
    // show that the varied fields do not disturb them.
    XAUDIO2FX_REVERB_I3DL2_PARAMETERS in = {75.0f, -1000, -100, 3.0f, 1.5f, c.decayHFRatio, -2600, c.reflectionsDelay,
                                            200, c.reverbDelay, c.diffusion, 90.0f, 5000.0f};
    XAUDIO2FX_REVERB_PARAMETERS out;
    // Fills the block with a pattern so that a field the conversion leaves unwritten fails its
    // check instead of passing on a lucky zero.
    std::memset(&out, 0xCD, sizeof(out));
    pxaudio2::ReverbConvertI3DL2ToNative(&in, &out);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.nativeReflectionsDelay, out.ReflectionsDelay);
    EXPECT_EQ(c.nativeReverbDelay, out.ReverbDelay);
    EXPECT_EQ(c.diffusionStep, out.EarlyDiffusion);
    EXPECT_EQ(c.diffusionStep, out.LateDiffusion);
    EXPECT_EQ(c.lowEQGain, out.LowEQGain);
    EXPECT_EQ(c.highEQGain, out.HighEQGain);
    EXPECT_FLOAT_EQ(c.decayTime, out.DecayTime);
    // Levels from millibels to decibels, the reference frequency and density as they are.
    EXPECT_FLOAT_EQ(75.0f, out.WetDryMix);
    // -1000 / 100; the other three levels are divided in the same way.
    EXPECT_FLOAT_EQ(-10.0f, out.RoomFilterMain);
    EXPECT_FLOAT_EQ(-1.0f, out.RoomFilterHF);
    EXPECT_FLOAT_EQ(-26.0f, out.ReflectionsGain);
    EXPECT_FLOAT_EQ(2.0f, out.ReverbGain);
    EXPECT_FLOAT_EQ(5000.0f, out.RoomFilterFreq);
    EXPECT_FLOAT_EQ(90.0f, out.Density);
    // No I3DL2 counterpart: the defaults, with the high EQ cut-off at 6.
    EXPECT_EQ(5, out.RearDelay);
    EXPECT_EQ(6, out.PositionLeft);
    EXPECT_EQ(6, out.PositionRight);
    EXPECT_EQ(27, out.PositionMatrixLeft);
    EXPECT_EQ(27, out.PositionMatrixRight);
    EXPECT_EQ(4, out.LowEQCutoff);
    EXPECT_EQ(6, out.HighEQCutoff);
    EXPECT_FLOAT_EQ(100.0f, out.RoomSize);
  }
}

}  // namespace
