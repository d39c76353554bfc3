// The two records a container sound reads: the container list (kind 7), which names the
// child sounds and how one is chosen (at random by weights, by a sound variable's value, in
// sequence, or all at once), and the sound variables file (kind 8), which declares the
// variables (switches) that game code sets per sound owner and the values each can take.
#pragma once

#include "keel/core/types.h"
#include "slib/data/sounddata.h"

namespace SLib {

class ContainerData final : public SoundData {
 public:
  // The flag bits a container takes from its first child.
  static constexpr u16 kChildFlags = 0x1F18;
  static constexpr u16 kOwnFlags = 0xE0E7;
  // The stored flag bits the record keeps.
  static constexpr u16 kStoredFlags = 0x3F9C;
  static constexpr u32 kNewestVersion = 6;
  // A reference with this state bit names no child; its slot stays empty.
  static constexpr u32 kRefNoChild = 0x10000000;
  static constexpr u8 kNoSwitchValue = 255;
  static constexpr u16 kNoVariable = 0xFFFF;
  // Draws a no-immediate-repeat choice makes before it steps to the next drawable child.
  static constexpr u32 kMaxRepeatDraws = 64;

  enum PlayMode : u32 { kModeAll = 0, kModeRandom = 1, kModeSwitch = 2, kModeSequence = 3 };
  enum RepeatRule : u8 { kRepeatAllowed = 0, kNoImmediateRepeat = 1, kShuffle = 2 };

  ContainerData() : SoundData(7) {}
  ~ContainerData() override { FreeArrays(); }
  // Gives every child's reference back, then frees the arrays.
  void Unload() override;
  // Once: the children's requests.
  u32 RequestData() override;
  // Once: the first child's flag bits.
  void Resolve() override;
  // The highest of the children's.
  s32 GetPriority() override;
  // The first child's first wave.
  WaveData* GetFirstWave() override;
  // Versions up to 6; 0 on failure. A switch list needs its variable in the engine's loaded
  // sound variables file; a random list's running weights may not fall.
  u32 Read(StreamReader& reader, DataFileHeader& file) override;
  SoundData* Child(u32 index) const;

  // The next child in random mode under the repeat rule, or -1 when there is none to draw.
  s32 ChooseRandom();
  // Sets one child's weight; the cumulative entries from index on are rebuilt.
  void SetWeight(u32 index, u16 weight);
  // The switch variable's id in switch mode, else 0xFFFF.
  u16 GetSwitchId() const { return playMode == kModeSwitch ? switchVariableId : kNoVariable; }
  // One child's own weight (its cumulative entry less the one before).
  u16 Weight(u32 index) const;

  u32 childCount = 0;
  // 32-bit references of the loaded child records (0 for an empty slot), one per child the
  // file's reference table names: children past it are empty and have no entry.
  u32* children = nullptr;
  u32 childSlots = 0;
  u8 repeatRule = 0;
  u32 playMode = 0;
  u16* weights = nullptr;      // cumulative, random mode only
  u16* playedMarks = nullptr;  // shuffle only
  s32 lastChoice = -1;
  u16 switchVariableId = kNoVariable;
  u8* switchValues = nullptr;  // the variable value that selects each child
  u32 followFlag = 0;
  s32 sequenceIndex = -1;

 private:
  // One draw by the cumulative weights: 0 with nothing to draw from. Within the total, a draw
  // lands on a child of non-zero weight.
  s32 Draw(bool withinTotal = false) const;
  u16 TotalWeight() const { return childCount && weights ? weights[childCount - 1] : 0; }
  bool ReadRandomMode(StreamReader& reader, u32 version);
  bool ReadSwitchMode(StreamReader& reader, u32 version);
  void RequestChildren(DataFileHeader& file);
  void FreeArrays();
};

struct SoundVariableDef {
  static constexpr u32 kNewestVersion = 3;
  static constexpr u32 kNameBytes = 64;

  SoundVariableDef() = default;
  SoundVariableDef(const SoundVariableDef&) = delete;
  SoundVariableDef& operator=(const SoundVariableDef&) = delete;
  ~SoundVariableDef() { delete[] values; }
  bool Read(StreamReader& reader);
  // The position of the first value equal to value, or -1.
  s32 ValueIndex(u8 value) const;
  u8 Default() const { return valueCount ? values[0] : 0; }

  u32 scope = 0;  // non-zero: one value shared by every owner
  u16 id = 0xFFFF;
  u8* values = nullptr;  // the first is the default
  u8 valueCount = 0;
};

class SoundVariablesData final : public SoundData {
 public:
  static constexpr u32 kNewestVersion = 1;

  SoundVariablesData() : SoundData(8) {}
  ~SoundVariablesData() override { Free(); }
  void Unload() override;
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return nullptr; }
  u32 Read(StreamReader& reader, DataFileHeader& file) override;
  // The first variable of the id, or null.
  const SoundVariableDef* Find(u16 id) const;

  u16 count = 0;
  SoundVariableDef** variables = nullptr;

 private:
  void Free();
};

}  // namespace SLib
