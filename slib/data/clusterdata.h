// The cluster definition (data kind 11) that a cluster sound plays by: the sound variable whose
// values are the emitter variants, the most emitters and clusters a cluster sound holds, how far an
// emitter must move to count as moved, and per variant a row of levels, each naming a sound and the
// member counts at which a cluster climbs to it (rise) and falls back from it (fall).
//
// Stored layout after the data-file header: u32 version (0 or 1), u32 variable id, u32 maximum,
// f32 movement threshold, u32 row count; then, when the variable is in the engine's loaded sound
// variables file, per row {u32 row word, u32 entry count, per entry {u32 rise, u32 fall}}. The
// entries' sounds are the file's references, numbered over all rows in order.
#pragma once

#include "keel/core/types.h"
#include "slib/data/sounddata.h"

namespace SLib {

class ClusterData final : public SoundData {
 public:
  static constexpr u32 kNewestVersion = 1;
  static constexpr u32 kDefaultMaximum = 20;
  // A maximum above this is refused: the cluster sound's tables grow with its square.
  static constexpr u32 kMaximumLimit = 1024;
  // A reference with this state bit names no sound.
  static constexpr u32 kRefNoSound = 0x10000000;

  struct Row {
    u32 word = 0;
    u32 entryCount = 0;
    s32* rise = nullptr;
    s32* fall = nullptr;
    u32* sounds = nullptr;  // 32-bit references of the loaded sound records; 0 for none
  };

  ClusterData() : SoundData(11) {}
  ~ClusterData() override { Free(); }
  // Gives every entry's sound back, then frees the rows.
  void Unload() override;
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return nullptr; }
  // Versions up to 1; 0 on failure. Without its variable in the loaded sound variables file the
  // record reads with no rows.
  u32 Read(StreamReader& reader, DataFileHeader& file) override;

  // The sound of a row's entry, or null (no row, no entry or no sound).
  SoundData* Sound(u32 row, u32 entry) const;
  // The rise or fall count of a row's entry; 0 out of range.
  s32 Rise(u32 row, u32 entry) const;
  s32 Fall(u32 row, u32 entry) const;
  u32 EntryCount(u32 row) const { return row < rowCount && rows ? rows[row].entryCount : 0; }
  // The emitter variant values (the variable's values, copied when read: the variables file may
  // be replaced while the record stays) and their count.
  const u8* Variants() const { return variants; }
  u32 VariantCount() const { return variantCount; }

  u32 variableId = 0xFFFF;
  u32 rowCount = 0;
  u8 variants[256] = {};
  u32 variantCount = 0;
  Row* rows = nullptr;
  u32 maximum = kDefaultMaximum;
  f32 movementThreshold = 0.001f;

 private:
  void Free();
};

}  // namespace SLib
