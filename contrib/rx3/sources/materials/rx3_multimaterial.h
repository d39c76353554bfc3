// A multi-material: the per-visual list of material sets, indexed by an element's material
// index, with a 128-bit mask (bit i for set i) of the sets that are fully opaque. A scene object may hold its own instance list of set copies that replace
// shared sets for it alone. Multi-materials are resources shared by use count through the
// resource loader. Threads: changed under the renderer lock or on the thread that draws.
#pragma once

#include <vector>

#include "engine/base/command/commandbuffer.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

namespace loa {
struct RequestSlot;
}

class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_SceneObject;
class RX3_Visual;
class StreamReader;

// 128 bits, one per set index, as four 32-bit words (bit i in word i / 32). Sets from
// index 128 on have no bit: they are never marked.
struct RX3_MaterialMask {
  static constexpr u32 kBits = 128;
  u32 words[4] = {};

  void Clear() { words[0] = words[1] = words[2] = words[3] = 0; }
  void Set(u32 bit, bool on);
  bool Test(u32 bit) const { return bit < kBits && (words[bit / 32] >> (bit % 32)) & 1u; }
  // The 64-bit word i (0 or 1).
  u64 Word64(u32 i) const { return words[2 * i] | (static_cast<u64>(words[2 * i + 1]) << 32); }
  // A "bitfield" record: version 0 is a word count and that many words (the first four
  // kept, the rest skipped); any other version exactly four words. False when short.
  bool Read(StreamReader& reader);
};

// A scene object's own material sets: {set, element material index} pairs that replace the
// shared sets for that object, with a copy of the multi-material's count and masks. The
// list owns its sets.
class RX3_InstanceMaterialList {
 public:
  struct Entry {
    RX3_MaterialSet* set;
    u32 index;
  };

  // Copies the count and mask words of the multi-material (zero without one).
  explicit RX3_InstanceMaterialList(const RX3_MultiMaterial* from);
  ~RX3_InstanceMaterialList() { Clear(); }
  RX3_InstanceMaterialList(const RX3_InstanceMaterialList&) = delete;
  RX3_InstanceMaterialList& operator=(const RX3_InstanceMaterialList&) = delete;

  // Releases every set (their sources cleared first: a shared source stays) and empties
  // the list.
  void Clear();
  // The set for an element's material index, or null.
  RX3_MaterialSet* Find(u32 index) const;
  // The element index of a set, or -1.
  s32 FindIndex(const RX3_MaterialSet* set) const;
  // Sets or clears the mask bit of the set's index by the fully-opaque test.
  void UpdateMaskBit(const RX3_MaterialSet* set);
  // The refresh operation of every set, in order.
  void RefreshSets();
  // Appends {set, index}.
  void Store(RX3_MaterialSet* set, u32 index);
  // Makes the set the one for the index: replaces (and releases) an earlier set for it,
  // else appends.
  void Install(RX3_MaterialSet* set, u32 index);

  u32 GetEntryCount() const { return static_cast<u32>(m_Entries.size()); }
  u16 GetSetCount() const { return m_SetCount; }
  const u32* GetMasks() const { return m_Mask.words; }

 private:
  std::vector<Entry> m_Entries;
  u16 m_SetCount = 0;
  RX3_MaterialMask m_Mask;
};

class RX3_MultiMaterial : public CommandTarget {
 public:
  static constexpr u32 kInvalidateCommand = 1;
  static constexpr u32 kMaskBits = RX3_MaterialMask::kBits;
  static constexpr u32 kNoIndex = 0xFFFF;

  // No sets, marked changed, mask clear.
  RX3_MultiMaterial() = default;
  // Releases every set.
  ~RX3_MultiMaterial() override;

  // Drops one use through the resource loader; the last one (or a multi-material the
  // loader does not know) releases the sets and deletes it. Nothing for null.
  static void Release(RX3_MultiMaterial* multiMaterial);

  // Resizes to n entries keeping the first ones; new entries are new empty sets with
  // createSets, else null. Marks the multi-material changed and every material's packets.
  bool SetCount(u32 count, bool createSets);
  // Resizes to n entries keeping the first ones, the new ones empty; marks the
  // multi-material changed and refreshes its sets.
  bool SetSlotCount(u32 count);
  // The slot of entry index as the resource loader's request destination (null past the
  // count).
  u32* GetSlot(u32 index) { return index < m_Count ? reinterpret_cast<u32*>(&m_Sets[index]) : nullptr; }
  // Reads a multi-material file after its data-file header is opened on the reader: the
  // header with its reference table, the flags (bit 0 cleared), then the sets inline
  // (version 3) or by key (version 4 and later). The legacy form carries no sets. False when
  // the stream ends inside it.
  bool Load(StreamReader& reader);
  u16 GetCount() const { return m_Count; }
  RX3_MaterialSet* GetSet(u32 index) const { return index < m_Count ? m_Sets[index] : nullptr; }
  // Puts a set in a slot (owned from then on; the slot's earlier set is released).
  bool SetSet(u32 index, RX3_MaterialSet* set);
  // The entry exists and holds at least one material.
  bool HasSet(u32 index) const;

  // The set an element draws with: the object's instance copy when it has instance sets
  // (flag bit 31) and one for the index, else set[min(index, count - 1)]; the renderer's
  // default set for index 0xFFFF, no sets, a null entry or an empty set.
  RX3_MaterialSet* GetMaterialSet(u32 index, const RX3_SceneObject* object) const;
  static RX3_MaterialSet* GetMaterialSet(const RX3_MultiMaterial* multiMaterial, u32 index,
                                         const RX3_SceneObject* object);

  // Every set's combined flags (answers their OR), then the opaque mask; clears the mark.
  u32 RecomputeMasks();
  void ComputeOpaqueMask(RX3_MaterialMask& mask) const;
  // The opaque mask limited to the sets the elements of the visual's current geometry use.
  void ComputeUsedOpaqueMask(RX3_Visual* visual, const RX3_SceneObject* object, RX3_MaterialMask& mask) const;
  bool IsChanged() const { return m_Changed != 0; }
  const u32* GetMasks() const { return m_Mask.words; }
  const RX3_MaterialMask& GetMask() const { return m_Mask; }
  // Marks every material of every set changed (and asks each set to refresh).
  void Refresh();
  // InvalidateDrawPackets of every material of every set.
  void InvalidateAll();
  // The refresh operation of each set, in order.
  static void RefreshSets(RX3_MultiMaterial* multiMaterial);
  // Prepares the sets (with a visual: only those it marks as used, when it marks any),
  // then computes the masks once.
  void Prepare(RX3_Visual* visual = nullptr);
  // Appends a clone of each material of set `index` (every set for -1) to the target.
  void MergeInto(RX3_MaterialSet* target, s32 index) const;

  // A record with command 1 and kind 0 marks every material changed and answers 1.
  u32 Execute(CommandRecord* record) override;

  u16 m_Flags = 0;

 private:
  bool Resize(u32 count, bool createSets);

  u16 m_Count = 0;
  // 32-bit references, so that the resource loader can deliver sets into the slots.
  Keel::Ref32<RX3_MaterialSet>* m_Sets = nullptr;
  u32 m_Changed = 1;
  RX3_MaterialMask m_Mask;
};

// An instance copy of set[index] for one scene object: the set copied with its
// materials, the levels of its materials merged in, flags computed, the shared set as
// source. Null when the multi-material has no such set.
RX3_MaterialSet* CreateInstanceSet(const RX3_MultiMaterial* multiMaterial, u32 index);
RX3_MaterialSet* CreateInstanceSetFrom(const RX3_MaterialSet* set);

// Resource-loader callback for multi-material keys: a new multi-material read from the
// key's file (RX3_MultiMaterial::Load). Null when the file cannot be opened.
RX3_MultiMaterial* LoadMultiMaterialReference(u32 key);
// The same for a request slot (the loader's callback form).
void* RX3_LoadMultiMaterialSlot(loa::RequestSlot* slot);
