// Sound data: one shared object per loaded sound resource (a descriptor, a mix, a wave file
// and the rest), played by any number of sound objects. The common base carries the
// resource key, the kind (3 descriptor to 13 propagation configuration), the flags and, for
// a wave file, its wave data; each kind's class adds its own contents and answers the
// common operations. The wave data's fields here are those the sound objects read (format,
// rate, length, channel layout, cue points); the wave reader fills them.
#pragma once

#include "keel/core/types.h"

namespace SLib {

// A cue point of a wave: its id, its sample position and its label (up to four lower-case
// letters, zero-padded, and a number).
struct CuePoint {
  u32 id;
  u32 position;
  char labelCode[4];
  u32 labelNumber;
};
static_assert(sizeof(CuePoint) == 16, "cue points are four words");

class WaveData {
 public:
  // Bit 0 of the flags word: the wave streams from its file instead of being held in memory.
  static constexpr u32 kStreamed = 0x1;
  // Channel mask speakers the surround mode looks at.
  static constexpr u32 kSpeakerFrontCenter = 0x4;
  static constexpr u32 kSpeakerLowFrequency = 0x8;

  u32 Flags() const { return settings[2]; }

  u16 formatTag = 0;
  u16 channels = 0;
  u32 sampleRate = 0;
  u32 mu32_ChannelMask = 0;
  // Cue points as stored, and their indexes in position order.
  u32 cueCount = 0;
  CuePoint* cues = nullptr;
  u16* cueOrder = nullptr;
  // Settings words: the third is the flags word, streamed by default.
  u32 settings[4] = {1, 16, 127, 0};
  u32 mu32_SampleCount = 0;
};

class SoundData {
 public:
  // Flags.
  static constexpr u16 kResolved = 0x1;
  static constexpr u16 kRequested = 0x2;
  static constexpr u16 kConverted = 0x40;
  // Stored flags the sound objects read: exempt from pause level 0 and 1.
  static constexpr u16 kNoPauseLevel0 = 0x8;
  static constexpr u16 kNoPauseLevel1 = 0x10;

  explicit SoundData(u16 dataKind) : kind(dataKind) {}
  SoundData(const SoundData&) = delete;
  SoundData& operator=(const SoundData&) = delete;
  virtual ~SoundData() = default;

  // Gives back what the object holds (its kind's records and references).
  virtual void Unload() = 0;
  // Loads what must be in memory before the data plays; the base only marks it requested.
  virtual u32 RequestData() {
    flags |= kRequested;
    return 0;
  }
  // Completes the object once everything it references has arrived; the base marks it.
  virtual void Resolve() { flags |= kResolved; }
  virtual s32 GetPriority() = 0;
  // The first wave the data plays, or null.
  virtual WaveData* GetFirstWave() = 0;

  u32 key = 0;  // the invalid key until loaded
  u16 kind;
  u16 flags = 0;
  WaveData* data = nullptr;  // the wave data of a wave file
};

}  // namespace SLib
