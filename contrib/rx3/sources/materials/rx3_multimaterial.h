// A multi-material: the per-visual list of material sets, indexed by an element's material
// index, with four mask words (128 bits, bit i for set i) of the sets that are fully
// opaque. A scene object may hold its own instance list of set copies that replace
// shared sets for it alone. Multi-materials are resources shared by use count through the
// resource loader. Threads: changed under the renderer lock or on the thread that draws.
#pragma once

#include <vector>

#include "engine/base/command/commandbuffer.h"
#include "keel/core/types.h"

class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_SceneObject;

// A scene object's own material sets: {set, element material index} pairs that replace the
// shared sets for that object, with a copy of the multi-material's count and masks. The
// list owns its sets.
class RX3_MaterialInstanceList {
 public:
  struct Entry {
    RX3_MaterialSet* set;
    u32 index;
  };

  // Copies the count and mask words of the multi-material (zero without one).
  explicit RX3_MaterialInstanceList(const RX3_MultiMaterial* from);
  ~RX3_MaterialInstanceList() { Clear(); }
  RX3_MaterialInstanceList(const RX3_MaterialInstanceList&) = delete;
  RX3_MaterialInstanceList& operator=(const RX3_MaterialInstanceList&) = delete;

  // Releases every set and empties the list.
  void Clear();
  // The set for an element's material index, or null.
  RX3_MaterialSet* Find(u32 index) const;
  // Appends {set, index}.
  void Store(RX3_MaterialSet* set, u32 index);
  // Makes the set the one for the index: replaces (and releases) an earlier set for it,
  // else appends.
  void Install(RX3_MaterialSet* set, u32 index);

  u32 GetEntryCount() const { return static_cast<u32>(m_Entries.size()); }
  u16 GetSetCount() const { return m_SetCount; }
  const u32* GetMasks() const { return m_Masks; }

 private:
  std::vector<Entry> m_Entries;
  u16 m_SetCount = 0;
  u32 m_Masks[4] = {};
};

class RX3_MultiMaterial : public CommandTarget {
 public:
  static constexpr u32 kInvalidateCommand = 1;
  static constexpr u32 kMaskBits = 128;

  // No sets, marked changed, masks clear.
  RX3_MultiMaterial() = default;
  // Releases every set.
  ~RX3_MultiMaterial() override;

  // Drops one use through the resource loader; the last one (or a multi-material the
  // loader does not know) clears the sets and deletes it. Nothing for null.
  static void Release(RX3_MultiMaterial* multiMaterial);

  // Resizes to n sets keeping the first ones; new entries are new empty sets.
  bool SetCount(u32 count);
  // Resizes to n slots keeping the first pointers, new slots empty (null); marks the
  // multi-material changed and refreshes it.
  bool SetSlotCount(u32 count);
  u16 GetCount() const { return m_Count; }
  RX3_MaterialSet* GetSet(u32 index) const { return index < m_Count ? m_Sets[index] : nullptr; }
  // Puts a set in a slot (owned from then on; the slot's earlier set is released).
  bool SetSet(u32 index, RX3_MaterialSet* set);

  // The set for an element's material index: the last set beyond the count, the object's
  // own set when its instance list holds one; null without sets.
  RX3_MaterialSet* GetMaterialSet(u32 index, const RX3_SceneObject* object) const;
  static RX3_MaterialSet* GetMaterialSet(const RX3_MultiMaterial* multiMaterial, u32 index,
                                         const RX3_SceneObject* object);

  // When marked changed: recomputes every set's combined flags and the four mask words,
  // then clears the mark. True when it did.
  bool RecomputeMasks();
  bool IsChanged() const { return m_Changed != 0; }
  const u32* GetMasks() const { return m_Masks; }
  // Marks every material of every set changed.
  void Refresh();
  // The refresh operation of each set, in order.
  static void RefreshSets(RX3_MultiMaterial* multiMaterial);
  // Prepares every set and computes the masks once.
  void Prepare();

  // A record with command 1 and kind 0 marks every material changed and answers 1.
  u32 Execute(CommandRecord* record) override;

  u16 m_Flags = 0;

 private:
  bool Resize(u32 count, bool createSets);

  u16 m_Count = 0;
  RX3_MaterialSet** m_Sets = nullptr;
  u32 m_Changed = 1;
  u32 m_Masks[4] = {};
};
