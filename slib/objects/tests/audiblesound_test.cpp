/*
 * Exercises the level arithmetic and the per-channel records of an audible sound with no engine
 * behind it. The first test drives one sound through EndFrame and FrameUpdate by hand, writing the
 * accumulators between the two calls as other code would during a frame. The second follows
 * channel records from allocation through growth, copying, moving and frame reset to release.
 * Levels use -10000 for silence and 0 for no attenuation.
 */
#include <gtest/gtest.h>

#include "slib/objects/audiblesound.h"

namespace {

// The audible class alone: what the abstract operations answer does not matter here.
class PlainAudible final : public SLib::AudibleSound {
 public:
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  SLib::WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 0; }
  void Pause(u32) override {}
  void Resume() override {}
  u32 Init(SLib::EngineBase*, u32) override { return 1; }
};

TEST(AudibleSound, AuxSendLevelsAddBaseSumAndTheOwnLevelUnlessTheSendLeavesItOut) {
  PlainAudible sound;
  EXPECT_EQ(-10000, sound.microOutputs[0].level);
  EXPECT_EQ(-10000, sound.MicroLevel(0)) << "nothing heard before the first frame";
  // EndFrame lifts the outputs from -10000 to 0 and leaves just bit 0x1 in microFlags, so output 1
  // stays silent until its bit 0x2 is set further down.
  sound.EndFrame();
  EXPECT_EQ(1u, sound.microFlags);
  EXPECT_EQ(0, sound.microOutputs[3].level);
  sound.baseVolume = -300;
  sound.volumeOffset = -200;
  sound.microOutputs[0].level = -100;
  sound.auxSendBase[0] = sound.auxSendBase[1] = -1000;
  sound.auxSendAccum[1] = 50;
  sound.flags &= ~0x40000u;  // send 0 includes the own level; sends 1 to 3 do not
  sound.FrameUpdate(nullptr);
  // Base, offset and output level add up: -300 - 200 - 100 = -600. Send 0 then gives -1000 - 600 =
  // -1600, while send 1 leaves the own level out and gives -1000 + 50 = -950.
  EXPECT_EQ(-600, sound.MicroLevel(0));
  EXPECT_EQ(-1600, sound.auxSendLevel[0]);
  EXPECT_EQ(-950, sound.auxSendLevel[1]);
  EXPECT_EQ(-10000, sound.auxSendLevel[2]);
  // Unheard and muted outputs are silent.
  EXPECT_EQ(-10000, sound.MicroLevel(1));
  sound.microFlags |= 0x2;
  EXPECT_EQ(-500, sound.MicroLevel(1));
  sound.MuteMicro(1);
  EXPECT_EQ(-10000, sound.MicroLevel(1));
  sound.UnmuteMicro(1);
  EXPECT_EQ(-500, sound.MicroLevel(1));
  EXPECT_EQ(-10000, sound.MicroLevel(6));
  sound.EndFrame();
  EXPECT_EQ(0, sound.auxSendAccum[1]);
  EXPECT_EQ(0, sound.volumeOffset);
}

TEST(AudibleSound, ChannelRecordsResizeCopyMuteResetAndMove) {
  PlainAudible sound;
  sound.channels = 2;
  ASSERT_TRUE(sound.ResizeChannelRecords(2, false));
  EXPECT_EQ(-10000, sound.channelRecords[1].outputs[5].level);
  sound.channelRecords[1].outputs[0].level = -42;
  sound.channelRecords[1].nextPosition[0] = 3.0f;
  sound.channelRecords[1].flags = SLib::ChannelRecord::kNextPosition;
  // Growing with true preserves the -42 written above, and the added third record starts silent.
  ASSERT_TRUE(sound.ResizeChannelRecords(3, true));
  EXPECT_EQ(-42, sound.channelRecords[1].outputs[0].level) << "kept";
  EXPECT_EQ(-10000, sound.channelRecords[2].outputs[0].level);
  sound.MuteMicro(2);
  EXPECT_EQ(0x100000u, sound.channelRecords[0].microFlags & 0x100000u);

  PlainAudible copy;
  copy.CopySendsFrom(sound);
  ASSERT_EQ(3u, copy.channelRecordCount) << "grown first";
  EXPECT_EQ(-42, copy.channelRecords[1].outputs[0].level);
  EXPECT_EQ(sound.microFlags, copy.microFlags);

  sound.UpdateTransform(nullptr);
  EXPECT_EQ(3.0f, sound.channelRecords[1].position[0]) << "moved to its next position";
  EXPECT_EQ(0u, sound.channelRecords[1].flags);
  // The frame reset overwrites the kept -42 with 0 and also clears the mute bit that MuteMicro(2)
  // set in the records.
  sound.EndFrame();
  EXPECT_EQ(0, sound.channelRecords[1].outputs[0].level);
  EXPECT_EQ(0u, sound.channelRecords[0].microFlags);
  sound.Release();
  EXPECT_EQ(nullptr, sound.channelRecords);
  EXPECT_EQ(0u, sound.channelRecordCount);
}

}  // namespace
