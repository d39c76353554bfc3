// The sound descriptor (sound data kind 3): one playable sound. It names the wave files it plays
// and how it picks among them, its volume and random range, priority and polyphony limit, mixer
// group and micro routing, up to 32 inserts, four aux sends, and an optional parent descriptor
// from which every field the record does not set itself is inherited.
//
// Stored record (the file's byte order): u32 version (8 to 22), 16-bit tagged fields up to tag 0,
// a two-word trailer and, for versions 13 to 16, a few skipped extras. Older versions are
// converted after reading (flag kConverted says the data should be exported again). The wave
// files come from the data file's reference table and are requested at the end of the read; the
// parent's fields are taken over at resolution, once the parent has arrived.
//
// Read runs in the sound engine's loading callbacks and Resolve when it resolves new data, one
// thread at a time; the instances change the selection words, weights and the playing counter
// afterwards on the main thread. The descriptor takes no lock of its own.
#pragma once

#include "keel/core/types.h"
#include "slib/data/sounddata.h"

namespace SLib {

class InsertRecord;
class GroupAuxSend;

// One wave file entry, six 32-bit words as stored.
struct FileDesc {
  static constexpr u32 kCacheKey = 0x4;  // the file is entered in the data cache's key set

  f32 f_BlankDuration;  // seconds of silence the entry plays without a wave file
  f32 f_Chance;         // weight of the entry in a random choice
  f32 f_Delay;
  f32 f_DeltaDelay;
  f32 f_Volume;
  u32 u_Flags;
};
static_assert(sizeof(FileDesc) == 24, "a file entry is six words");

class SoundDescriptor final : public SoundData {
 public:
  // FileDesc u_Flags: the file's head is prefetched once it is loaded.
  static constexpr u32 kFilePrefetch = 0x4;
  static constexpr u32 kOldestVersion = 8;
  static constexpr u32 kNewestVersion = 22;
  static constexpr u32 kMaxInserts = 32;
  // File entries carry a 16-bit index.
  static constexpr u32 kMaxFiles = 0x10000;
  static constexpr u32 kAuxSlots = 4;
  static constexpr u32 kMicros = 16;
  // Play mode 7 plays the file of the current audio language, among at most this many.
  static constexpr u32 kLanguageMode = 7;
  static constexpr u32 kLanguageFiles = 32;
  // The blank that replaces a file whose wave did not load, in seconds.
  static constexpr f32 kMissingFileBlank = 0.1f;
  // Flag bits the record stores (tag 22), and those a child keeps and takes from its parent.
  static constexpr u16 kStoredFlags = 0x3F9C;
  static constexpr u16 kOwnFlags = 0xC063;
  static constexpr u16 kParentFlags = 0x3F98;
  // Mode flags.
  static constexpr u32 kModeKeepSelection = 0x1;
  static constexpr u32 kModeSequence = 0x8;
  static constexpr u32 kModeRandom = 0x100;
  static constexpr u32 kModeUnresolved = 0x80;
  static constexpr u32 kModeGroupFlag = 0x200;
  static constexpr u32 kModeMicroOutput = 0x400;
  static constexpr u32 kModeFreshSelection = 0x80000000;
  // A level of silence, in millibels.
  static constexpr s32 kSilence = -10000;

  SoundDescriptor() : SoundData(3) {}
  // Frees the inserts, aux sends, arrays and the curve.
  ~SoundDescriptor() override;

  // Gives back the parent and the wave files, frees what the descriptor holds.
  void Unload() override;
  // Once: the wave files' requests; their results ORed.
  u32 RequestData() override;
  // Once, after the parent: inheritance, limits, weights and the wave files' blanks.
  void Resolve() override;
  s32 GetPriority() override { return ms_Priority; }
  WaveData* GetFirstWave() override;
  // The stored record, its conversions and the wave files' requests: 1, or 0 for a version out
  // of 8..22, a record cut short, an insert that cannot be read, or a limit the record breaks
  // (the field is named in the sound log). A refused read withdraws what it requested.
  u32 Read(StreamReader& reader, DataFileHeader& file) override;

  // Version 9 and older: the first pan insert's legacy levels become a first-output level
  // insert; a pan insert that pans nothing goes.
  void ConvertLegacyInserts();
  // Mode flag 0x400: set when a micro of the mask has an output of kind 2 to 5.
  void ConvertMicroModeFlag();
  // Requests the wave files of the data file's reference table into the file slots: the
  // current audio language's only in play mode 7. False when mode 7 finds more than 32 files.
  bool RequestFiles(DataFileHeader& file);
  // Files whose wave did not load become 0.1-second blanks; the selection starts afresh.
  void FinishFiles();
  // The first insert of the kind and its index (up to the first empty entry), or null.
  InsertRecord* FindInsert(u32 kind, u32* index = nullptr) const;
  u32 InsertCount() const;

  SoundDescriptor* Parent() const;
  SoundData* File(u32 index) const;
  u32 FileKey(u32 index) const { return index < m_AllocatedFiles && mp_FileKeys ? mp_FileKeys[index] : 0; }
  u32 TagMask() const { return m_TagMask; }
  u16 AuxSendReadMask() const { return m_AuxSendReadMask; }
  u16 AuxSendClearMask() const { return m_AuxSendClearMask; }
  u16 MicroSendMask() const { return m_MicroSendMask; }

  u32 me_PlayMode = 0;
  u32 mu_FileCount = 0;
  u32* mp_Files = nullptr;  // per file, the reference of its wave file record (kind 10)
  FileDesc* ma_FileDesc = nullptr;
  u32 mu_FileLoopBegin = 0;
  u32 mu_FileLoopEnd = 0;
  u32 mu_FileLoopCount = 0;
  u32 mu_ModeFlags = kModeFreshSelection;
  u32 selection[2] = {};  // the instances' file selection
  f32 chanceTotal = 1.0f;
  f32* weights = nullptr;  // per file, play modes 1, 3, 4, 6 and 9
  u32 m_xfadeDurationOverloading = 0;
  u32 curve = 0;  // reference of the descriptor's curve
  s32 mi_Volume = 0;
  s32 mi_VolRandomMax = 0;
  s32 mi_VolRandomMin = 0;
  InsertRecord* inserts[kMaxInserts] = {};
  GroupAuxSend* auxSends[kAuxSlots] = {};
  f32 mf_PriorityScale = 0.0f;
  s16 ms_Priority = 128;
  u16 mu_PlayingMaxCount = 0;
  u16 playingCount = 0;
  u32 me_PlayingLimitation = 0;
  u32 mu_CategoryId = 0;
  u32 mu_Group = 0;
  u32 mu_MicroMask = 0;
  s32 mai_MicroSend[kMicros] = {};
  u32 parent = 0;  // reference of the parent descriptor
  u8 removedKinds[kMaxInserts] = {};
  u8 insertKinds[kMaxInserts] = {};

 private:
  // The record broke a limit: the field is named in the sound log; answers 0.
  u32 Refuse(const char* field) const;
  // Allocates the zeroed file arrays for mu_FileCount files when absent (and the weights for the
  // modes that draw); false without memory.
  bool AllocateFiles();
  void FreeOwned();
  void RemoveInsert(u32 index);
  bool ReadTags(StreamReader& reader, DataFileHeader& file, u32 version, u32* result);

  u32* mp_FileKeys = nullptr;  // per file, the key requested into its slot
  u32 m_AllocatedFiles = 0;
  u32 m_TagMask = 0;
  u32 m_RemovedKindCount = 0;
  u32 m_InsertKindCount = 0;
  u16 m_AuxSendReadMask = 0;
  u16 m_AuxSendClearMask = 0;
  u16 m_MicroSendMask = 0;
  bool m_Resolving = false;
};

// Reads one stored resource key into the destination; 16, or 0 when the stream ended first.
// The data file is not used.
u32 ReadKey(StreamReader& reader, DataFileHeader* file, u32* destination);

}  // namespace SLib
