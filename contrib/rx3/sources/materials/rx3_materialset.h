// A material set: the ordered materials one visual element is drawn with, with a set-wide
// opacity, flags and the combined flags of its materials. Sets are resources read from
// their own files and shared by use count through the resource loader; a set owns its
// materials. Threads: changed under the renderer lock or on the thread that draws;
// files are read by the loader's callback before the set is handed out.
#pragma once

#include "keel/core/types.h"

class DataFileHeader;
class PointerArray;
class RX3_Material;
class RX3_SceneObject;
class RX3_Texture;
class StreamReader;

class RX3_MaterialSet {
 public:
  static constexpr u16 kDefaultFlags = 0x60;
  static constexpr u16 kFlagNeverOpaque = 0x80;
  static constexpr u16 kFlagRefresh = 0x1000;
  static constexpr u32 kMaxTexturePairs = 100;
  static constexpr u32 kNoFlags = 0xFFFFFFFFu;

  // An empty set: flags 0x60, opacity 1.0, added bits 2, combined flags not yet computed.
  RX3_MaterialSet();
  // A set of one material at that opacity; its flags are computed at once when asked.
  RX3_MaterialSet(f32 opacity, RX3_Material* material, bool updateFlags);
  // Destroys the materials (releasing their textures).
  // A copy: the set's fields and a clone (references added) of each material, owned by
  // the copy; no source and no owner.
  RX3_MaterialSet(const RX3_MaterialSet& other);
  ~RX3_MaterialSet();
  RX3_MaterialSet& operator=(const RX3_MaterialSet&) = delete;

  // Drops one use through the resource loader; the last one (or a set the loader does not
  // know) takes the set's pending material commands out of the renderer's buffers, deletes
  // the set and releases its source the same way. Nothing for null.
  static void Release(RX3_MaterialSet* set);

  // Shrinking destroys the removed materials (textures released); growing adds nulls.
  bool SetMaterialCount(u32 count);
  u32 GetMaterialCount() const { return m_Count; }
  RX3_Material* GetMaterial(u32 index) const { return index < m_Count ? m_Materials[index] : nullptr; }
  // Puts a material in a slot (the set owns it and becomes its owner); false outside.
  bool SetMaterial(u32 index, RX3_Material* material);

  // Prepares every material and the multi-material nested in it, then the combined flags.
  void Prepare();
  // The OR of the visible materials' flags (added bit 0x2 folded into each, the bits the
  // kind clears removed, and stored back); added bits | 0x60 for an empty set. Stored as
  // the combined flags and the batch word.
  // With skipHidden clear, hidden materials count as well.
  u32 UpdateFlags(bool skipHidden = true);
  u32 GetCombinedFlags() const { return m_CombinedFlags; }
  // Fully opaque: combined flags with 0x40 and neither 0x1 nor 0x10000000, set flag 0x80
  // clear and opacity exactly 1.0.
  bool IsFullyOpaque() const;

  // Marks every material's packets changed and asks the next prepare to refresh the set.
  void Refresh();
  // Rebuilds the packets of the materials that changed; counts the packets.
  void RefreshDrawPackets();
  u32 CountDrawPackets() const;
  // Writes the set's {sampler slot, texture} pairs, at most 100; answers their count.
  u32 CollectTextures(u32* slots, RX3_Texture** textures) const;
  void CollectResources(PointerArray& resources) const;
  // GetFloat of material min(index, count - 1); -1.0 when the set is empty or it is null.
  f32 GetFloatParam(u32 index, u32 id) const;
  // As GetFloatParam with GetInt; the set answers 0x10000001 (1 visible, 0 hidden) and
  // 0x10000002 (material count) itself. -1 when the set is empty or the entry is null.
  s32 GetIntParam(u32 index, u32 id) const;
  // Declares every collected texture needed or not, from the last collected to the first.
  void SetResourcesNeeded(bool needed) const;

  // Reads a set file's payload (after its data-file header). False when the file ends
  // early or its count is more than the rest can hold. A material of a kind that cannot be
  // made, or whose name runs past the file, ends the reading: the set keeps the ones before.
  bool Load(StreamReader& reader, const DataFileHeader& header);
  // Reads one set stored inline in a version-3 multi-material file into this empty set.
  // False when the file ends early or a kind cannot be made (the set keeps the materials
  // before it): the rest of the file is not to be read.
  bool LoadInline(StreamReader& reader, const DataFileHeader& header);

  u16 m_Flags = kDefaultFlags;
  f32 m_Opacity = 1.0f;
  u32 m_AddedBits = 2;
  u32 m_WordA = 0;
  u32 m_SoundTypeId = 0;
  // The set this one reflects: the shared set of an instance copy (not owned), or the
  // saved state of a global animation (owned).
  RX3_MaterialSet* m_Source = nullptr;
  // The scene object that owns this set as its instance copy, or null.
  RX3_SceneObject* m_Owner = nullptr;
  // The passes the set's ranges take part in: the combined flags, kept by UpdateFlags (0
  // before the first, so an unprepared set is drawn by no pass).
  u32 m_BatchWord = 0;
  f32 m_Value = 0.0f;

 private:
  bool ReadMaterials(StreamReader& reader, const DataFileHeader& header, u32 count, u32 version, bool inlineForm);
  bool ReadMaterial(StreamReader& reader, const DataFileHeader& header, u32 index, u32 version, bool inlineForm);

  u16 m_Count = 0;
  RX3_Material** m_Materials = nullptr;
  u32 m_CombinedFlags = kNoFlags;
};

// Resource-loader callback for set keys: opens the key's file, reads a new set and answers
// it; none when the file cannot be opened.
RX3_MaterialSet* LoadMaterialSetReference(u32 key);
