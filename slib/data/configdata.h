// The two engine-wide configuration records: the category file (data kind 9), a tree of
// playing-limit categories that descriptors with limitation 5 count against, named by the
// setting SND_Category; and the propagation configuration (kind 13), the 37-word settings
// block of the propagation manager, named by SND_PropagationConfigFile. Both are read on
// whichever thread runs the loading callbacks; afterwards the main thread only reads them.
#pragma once

#include "keel/core/types.h"
#include "slib/data/sounddata.h"

namespace SLib {

// One category: its limit and where it sits in the tree. A top-level category of versions 3
// to 5 names itself as parent; a member names the category it is stored under.
struct CategoryDef {
  static constexpr u32 kPerOwner = 0x1;  // flags: counted per owner

  CategoryDef() = default;
  CategoryDef(const CategoryDef&) = delete;
  CategoryDef& operator=(const CategoryDef&) = delete;
  // Members first, then the node.
  ~CategoryDef();

  // The third rule word: an equal priority may steal.
  u32 StealOnEqual() const { return rules[2]; }

  u32 id = 0;
  u32 maxCount = 1;
  u32 flags = 0;
  u32 rules[3] = {0, 1, 0};
  u32 parentId = 0;
  u32 childCount = 0;
  CategoryDef** children = nullptr;
};

class CategoryData final : public SoundData {
 public:
  // Deepest nesting of members a file may store.
  static constexpr u32 kMaxDepth = 64;
  static constexpr u32 kLatestVersion = 5;

  CategoryData() : SoundData(9) {}
  ~CategoryData() override { FreeTree(); }
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return nullptr; }
  // Versions 0 to 5. A count or nesting the bytes left cannot hold fails the read.
  u32 Read(StreamReader& reader, DataFileHeader& header) override;
  void Unload() override;

  u32 count = 0;
  CategoryDef** categories = nullptr;

 private:
  void FreeTree();
};

// The propagation manager's settings in their stored order: words 0 and 13, 15 to 24, 26, 28,
// 30, 31 and 36 are whole numbers, the others floats.
constexpr u32 kPropagationSettingCount = 37;
// The manager's defaults, as stored words.
void DefaultPropagationSettings(u32 (&words)[kPropagationSettingCount]);

class PropagationConfigData final : public SoundData {
 public:
  static constexpr u32 kLatestVersion = 2;

  PropagationConfigData() : SoundData(13) { DefaultPropagationSettings(settings); }
  s32 GetPriority() override { return 0; }
  WaveData* GetFirstWave() override { return nullptr; }
  // Versions 0 to 2; what an older version does not store keeps its default.
  u32 Read(StreamReader& reader, DataFileHeader& header) override;

  f32 Float(u32 index) const;
  u32 settings[kPropagationSettingCount];
};

}  // namespace SLib
