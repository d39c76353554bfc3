// A sound object that is heard: besides the root's state it carries the four aux-send levels of
// the frame, one output record per micro output (level and pan, written during the frame by the
// inserts and the propagation) and, for a wave of more than one channel, one record per channel
// with its own outputs and position. The records collect a frame's contributions: EndFrame
// resets them, FrameUpdate turns them into the frame's aux-send levels. Main thread.
#pragma once

#include "keel/core/types.h"
#include "slib/objects/soundobject.h"

namespace SLib {

class OutputDeviceSet;

// One micro output's contribution: level in millibels and the pan, each -1 ... 1.
struct MicroOutput {
  s32 level;
  f32 panX;
  f32 panY;
};

// The per-channel output record of a sound of more than one channel.
struct ChannelRecord {
  static constexpr u32 kNextPosition = 0x1;
  // The channel has a position of its own (set once SetChannelPosition gave it one).
  static constexpr u32 kOwnPosition = 0x2;
  u32 flags;       // bit 0: a next position is set; bit 1: the channel has its own position
  u32 reserved;
  u32 microFlags;  // the bits of AudibleSound::microFlags, for this channel
  MicroOutput outputs[6];
  f32 position[3];
  f32 nextPosition[3];
};

class AudibleSound : public SoundObject {
 public:
  static constexpr u32 kMicroOutputs = 6;
  static constexpr u32 kAuxSends = 4;
  static constexpr s32 kSilence = -10000;
  // microFlags: bit i output i heard this frame, (64 << i) own pan x, (4096 << i) own pan y,
  // (0x40000 << i) output i muted for this sound.
  static constexpr u32 kMicroHeard = 0x1;
  static constexpr u32 kMicroMuted = 0x40000;
  static constexpr u32 kMicroPanX = 64;
  static constexpr u32 kMicroPanY = 4096;

  AudibleSound();
  ~AudibleSound() override;

  // Also moves every channel with a next position set to it.
  void UpdateTransform(EngineBase* engine) override;
  // Also resets the output records (every output silent and unheard but output 0) and the
  // aux-send sums.
  void EndFrame() override;
  // The root's step, then the four aux-send levels: base + this frame's sum + the level of
  // micro output 0 (unless the object's flag for that send leaves it out).
  void FrameUpdate(EngineBase* engine) override;
  // The root's release, then the channel records go.
  void Release() override;

  // The lock of the kind's buffer queue and its two queue operations; nothing here.
  virtual void Lock() {}
  virtual void Unlock() {}
  virtual void ResetBuffers(u32) {}
  virtual void FlushBuffers() {}

  // count records (outputs silent, no flags), the old ones copied over when keep is set; false
  // when no memory could be had (the old records stay).
  bool ResizeChannelRecords(u32 count, bool keep);
  // The micro flags, outputs and channel records of another sound.
  void CopySendsFrom(const AudibleSound& other);
  // The per-output setters of the inserts and the interface service: millibels added to a
  // channel's level on micro output 0 to 5 (marking it written), and a channel's own
  // position, taken at the next transform update. A channel or output without a record is
  // ignored.
  void AddSendVolume(u32 output, u32 channel, s32 millibels);
  void SetChannelPosition(u32 channel, const mth::Vector3& position);
  // The pan of micro output 0 to 5 (marking it written): the sound's own value as given, a
  // channel's clamped to -1 ... 1 (a value that is not a number becomes -1).
  void SetPanX(u32 output, f32 value);
  void SetPanY(u32 output, f32 value);
  void SetChannelPanX(u32 output, u32 channel, f32 value);
  void SetChannelPanY(u32 output, u32 channel, f32 value);
  void MuteMicro(u32 output);
  void UnmuteMicro(u32 output);
  // The level of a micro output for this frame: silence when its output device is muted, or it
  // is muted for this sound or not heard, else its level with the object's volume. Output 0's
  // is the sound's main level.
  s32 MicroLevel(u32 output) const;

  // The levels a voice sends, for each of its channels c: on output device a (silence when the
  // device is muted; the sound's level of that output when heard, the object's volume, and the
  // channel's own level of it when it has one), the position on output a (the channel's own
  // pan or depth, else the sound's; output 0's when output a has none), and the speaker levels
  // of the main layout for that position (eight, by output channel; all silent unless the
  // main level is heard).
  s32 OutputLevel(u32 output, u32 channel) const;
  f32 Pan(u32 output, u32 channel) const;
  f32 Depth(u32 output, u32 channel) const;
  void SpeakerLevels(u32 channel, s32* out) const;

  // The engine's output-device set, and whether record i of it is muted (no set: none is).
  static const OutputDeviceSet* Devices();
  static bool DeviceMuted(u32 output);

  s32 auxSendAccum[kAuxSends] = {};
  s32 auxSendLevel[kAuxSends] = {};
  s32 auxSendBase[kAuxSends] = {kSilence, kSilence, kSilence, kSilence};
  u32 microFlags = 0;
  MicroOutput microOutputs[kMicroOutputs];
  ChannelRecord* channelRecords = nullptr;
  u32 channelRecordCount = 0;
};

}  // namespace SLib
