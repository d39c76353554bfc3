// Playing limits and sound categories. A descriptor's limitation rule decides what happens
// when more of its instances want to play than it allows: refuse the new one, or steal a
// playing one (the oldest, the quietest or the lowest priority), which leaves the count at
// once and fades out within a few frames. Rule 5 counts instances per category instead, in a
// tree of categories loaded from the category file named by SND_Category: a category is full
// when its own list or any list on its way to the root is. Main thread only.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"

namespace SLib {

class CategoryData;
class EngineBase;
class InstanceTable;
class SoundInstance;
struct CategoryDef;

// Limitation rules (me_PlayingLimitation); any other value steals the quietest.
enum PlayingLimitation : u32 {
  kLimitNone = 0,
  kLimitRefuseNew = 1,
  kLimitStealOldest = 2,
  kLimitStealQuietest = 3,
  kLimitStealLowestPriority = 4,
  kLimitCategory = 5,
};

// Seconds of the engine clock, never 0 (0 marks an instance that is not counted).
f32 EngineClock();

// The victims of a descriptor's limit among the table's instances that are not children,
// play the descriptor, are active and counted; a later candidate wins only when strictly
// better. Null when there is none.
SoundInstance* FindOldest(const InstanceTable& table, const void* descriptor);
SoundInstance* FindLowestPriority(const InstanceTable& table, const void* descriptor);
SoundInstance* FindQuietest(const InstanceTable& table, const void* descriptor);

class SoundCategories {
 public:
  // Notice kinds.
  static constexpr u32 kEnter = 1;
  static constexpr u32 kLeaveOnStop = 2;
  static constexpr u32 kLeaveOnRelease = 3;

  SoundCategories();
  SoundCategories(const SoundCategories&) = delete;
  SoundCategories& operator=(const SoundCategories&) = delete;
  ~SoundCategories();

  // Walks from the category up to its root, entering the instance into (kind 1, while the
  // list has room) or taking it out of (kinds 2 and 3) each per-owner list on the way.
  void NotifyCategory(u32 kind, u32 categoryId, void* owner, SoundInstance* instance);
  // 1 when the category and every category above it have room for the owner (per-owner
  // lists are made on first use); 0 when one is full or missing. The last definition reached
  // is written out, and the owner becomes null for a category not counted per owner. A walk
  // longer than the table (ids forming a cycle) counts as full.
  u32 CategoryHasRoom(const CategoryDef** definition, void** owner, u32 categoryId);
  // Replaces the table with the category file of key (none for the invalid key).
  void LoadCategories(EngineBase* engine, u32 key);
  void UnloadCategories(EngineBase* engine);
  u32 CurrentCategoryKey() const;
  // Frees every per-owner list; the categories stay.
  void ClearCategoryLists();
  // Builds the table from loaded data (each category, then its members, by id).
  void BuildTable(const CategoryData& data);
  u32 EntryCount() const { return m_Entries.Count(); }
  // The instances the owner's list of a category holds (0 without a list).
  u32 ListedCount(u32 categoryId, void* owner) const;

 private:
  struct OwnerList;
  struct Entry;
  Entry* FindEntry(u32 id) const;
  OwnerList* ListOf(Entry& entry, void* owner, bool create);
  void FreeEntries();

  KeyedArray m_Entries;  // id -> Entry*
  CategoryData* m_Data = nullptr;
};

}  // namespace SLib
