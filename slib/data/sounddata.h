// Sound data: one shared object per loaded sound resource (a descriptor, a mix, a wave file
// and the rest), played by any number of sound objects. The common base carries the
// resource key, the kind (3 descriptor to 13 propagation configuration), the flags and, for
// a wave file, its wave data; each kind's class adds its own contents and answers the
// common operations.
#pragma once

#include "keel/core/types.h"
#include "slib/data/wavedata.h"

class DataFileHeader;
class StreamReader;

namespace SLib {

class SoundData {
 public:
  // Flags.
  static constexpr u16 kResolved = 0x1;
  static constexpr u16 kRequested = 0x2;
  static constexpr u16 kConverted = 0x40;
  static constexpr u16 kMarked = 0x4000;  // created by the marked loading callback
  // Stored flags the sound objects read: exempt from pause level 0 and 1.
  static constexpr u16 kNoPauseLevel0 = 0x8;
  static constexpr u16 kNoPauseLevel1 = 0x10;

  explicit SoundData(u16 dataKind) : kind(dataKind) {}
  SoundData(const SoundData&) = delete;
  SoundData& operator=(const SoundData&) = delete;
  virtual ~SoundData() { ReleaseWave(); }

  // Gives back what the object holds (its kind's records and references); the base releases
  // the wave data.
  virtual void Unload();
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
  // Reads the kind's stored record after its data-file header; 0 on failure. Kinds whose
  // format this build does not read fail.
  virtual u32 Read(StreamReader&, DataFileHeader&) { return 0; }

  // The wave data goes: the data cache forgets it, then the release queue deletes it once it
  // can.
  void ReleaseWave();

  u32 key = 0;  // the invalid key until loaded
  u16 kind;
  u16 flags = 0;
  WaveData* data = nullptr;  // the wave data of a wave file
};

// Kind 3, the sound descriptor, is in slib/data/sounddescriptor.h.

// Kind 4: a silent sound of a duration set by its user.
class BlankData final : public SoundData {
 public:
  BlankData() : SoundData(4) {}
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return nullptr; }
  u32 Read(StreamReader&, DataFileHeader&) override { return 1; }
  f32 duration = 0.0f;
};

// Kinds 5 and 6, the mix definition and the micro configuration, are in slib/data/mixdata.h.

// Kinds 7 and 8, the container list and the sound variables file, are in
// slib/data/containerdata.h.

// Kind 9, the category file, and kind 13, the propagation configuration, are in
// slib/data/configdata.h.

// Kind 10: a wave file, its wave data and what of it is loaded.
class WaveFileData final : public SoundData {
 public:
  WaveFileData() : SoundData(10) {}
  // Once: a wave held in memory is loaded whole now; 1 when it loaded.
  u32 RequestData() override;
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return data; }
  u32 loadedSize = 0;
};

// Kind 11, the cluster definition, is in slib/data/clusterdata.h.

// Kind 12: the data of every emulated sound.
class EmulatedData final : public SoundData {
 public:
  EmulatedData() : SoundData(12) {}
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return data; }
  u32 Read(StreamReader&, DataFileHeader&) override { return 1; }
};

// The class of a kind (3 to 13), empty; null for any other kind or without memory.
SoundData* CreateSoundData(u32 kind);
// Fills an object made for a requested key: a wave file reads its wave (its decoder then
// set for streaming or for memory), the other kinds their data file; 0 on failure. A file
// found but refused (of another type than sound data, or a record its reader refuses) is
// said in one line naming its kind, key and why; a missing file is not.
u32 LoadSoundData(SoundData* data, u32 key);
// What a kind's record is called in refusals ("container list"); "sound data" for another kind.
const char* SoundDataKindName(u32 kind);
// Asks the loading service for the curve of the key; its reference arrives in destination.
void RequestCurveResource(u32 key, u32* destination);
// The index of the first byte of the list equal to the value's low byte, or -1.
s32 FindVariantIndex(const u8* list, u32 count, u32 value);

}  // namespace SLib
