// Sound data: one shared object per loaded sound resource (a descriptor, a mix, a wave file
// and the rest), played by any number of sound objects. The common base carries the
// resource key, the kind (3 descriptor to 13 propagation configuration), the flags and, for
// a wave file, its wave data; each kind's class adds its own contents and answers the
// common operations.
#pragma once

#include "keel/core/types.h"
#include "slib/data/wavedata.h"

namespace SLib {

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
