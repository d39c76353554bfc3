/*
 * Holds a table of materials with set-wide flags and opacity, reads it from a stream and answers
 * questions about the set as a whole. Load and LoadInline read the set's own fields, then
 * ReadMaterials sizes the table and ReadMaterial fills one slot after another. The set owns its
 * materials: SetMaterialCount destroys those past the new count. UpdateFlags folds the materials'
 * flags into the word that IsFullyOpaque tests, so it has to run after materials change. Sets are
 * given up through Release, not by a plain delete.
 */
#include "contrib/rx3/sources/materials/rx3_materialset.h"

#include <strings.h>

#include <cstring>

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialsetexecutor.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "keel/core/debugoutput.h"

RX3_MaterialSet::RX3_MaterialSet() = default;

RX3_MaterialSet::RX3_MaterialSet(f32 opacity, RX3_Material* material, bool updateFlags) : m_Opacity(opacity) {
  if (material && SetMaterialCount(1)) SetMaterial(0, material);
  if (updateFlags) UpdateFlags();
}

// Materials are cloned, since each set destroys its own. Empty slots stay empty so that indices
// match the other set. m_Source is not taken over, because the copy holds no reference on it.
RX3_MaterialSet::RX3_MaterialSet(const RX3_MaterialSet& other)
    : m_Flags(other.m_Flags),
      m_Opacity(other.m_Opacity),
      m_AddedBits(other.m_AddedBits),
      m_WordA(other.m_WordA),
      m_SoundTypeId(other.m_SoundTypeId),
      m_BatchWord(other.m_BatchWord),
      m_Value(other.m_Value),
      m_CombinedFlags(other.m_CombinedFlags) {
  if (!SetMaterialCount(other.m_Count)) return;
  for (u32 i = 0; i < m_Count; ++i)
    if (other.m_Materials[i]) SetMaterial(i, other.m_Materials[i]->Clone(1));
}

RX3_MaterialSet::~RX3_MaterialSet() { SetMaterialCount(0); }

void RX3_MaterialSet::Release(RX3_MaterialSet* set) {
  if (!set) return;
  loa::Interface* loader = loa::GetInterface();
  // With a loader, the set goes on to be freed only when the loader's Release answers true;
  // without one it is freed at once.
  if (loader && !loader->Release(set)) return;
  // No queued command may run on the freed set, whether it is shared or an instance copy.
  RX3_MaterialSetExecutor::PurgeSet(set);
  // The source is read out before the delete and released after it. The call recurses, so a chain
  // of sources is let go one set at a time; a null source ends it.
  RX3_MaterialSet* source = set->m_Source;
  set->m_Source = nullptr;
  delete set;
  Release(source);
}

bool RX3_MaterialSet::SetMaterialCount(u32 count) {
  // m_Count is 16 bits wide, so a larger count would be cut off when it is stored.
  if (count > 0xFFFF) return false;
  for (u32 i = count; i < m_Count; ++i)
    if (m_Materials[i]) m_Materials[i]->Destroy(1);
  if (count == 0) {
    if (m_Materials) mem::AllocatorFree(m_Materials);
    m_Materials = nullptr;
    m_Count = 0;
    return true;
  }
  auto** grown = static_cast<RX3_Material**>(mem::AllocatorAlloc(count * sizeof(RX3_Material*), 16));
  if (!grown) return false;
  const u32 kept = count < m_Count ? count : m_Count;
  // Growing from 2 to 5 keeps slots 0 and 1 and nulls 2 to 4. The loops over the set test for
  // null, so a sized but unfilled table is valid.
  for (u32 i = 0; i < count; ++i) grown[i] = i < kept ? m_Materials[i] : nullptr;
  if (m_Materials) mem::AllocatorFree(m_Materials);
  m_Materials = grown;
  m_Count = static_cast<u16>(count);
  return true;
}

// Takes over the material and makes this set its owner. A material already in the slot is
// overwritten, not destroyed, so the slot should be empty or its old material dealt with first.
bool RX3_MaterialSet::SetMaterial(u32 index, RX3_Material* material) {
  if (index >= m_Count) return false;
  m_Materials[index] = material;
  if (material) material->SetOwner(this);
  return true;
}

void RX3_MaterialSet::Prepare() {
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_Material* material = m_Materials[i];
    if (!material) continue;
    material->Prepare();
    if (RX3_MultiMaterial* levels = material->GetLevels()) levels->Prepare();
  }
  // Comes last so that the combined word is computed from prepared materials.
  UpdateFlags();
}

u32 RX3_MaterialSet::UpdateFlags(bool skipHidden) {
  u32 combined = 0;
  bool any = false;
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_Material* material = m_Materials[i];
    if (!material) continue;
    any = true;
    // A skipped hidden material keeps its old m_Flags and adds nothing, yet it still counts as
    // present. A set with only hidden materials therefore combines to 0, not to the default flags.
    if (skipHidden && material->IsHidden()) continue;
    // Of the set's added bits only bit 2 reaches a material, and the clearing mask is applied
    // last, so it wins. With m_AddedBits 6, computed flags 0x40 and a clearing mask of 2: 0x42
    // first, then 0x40.
    const u32 flags = ((m_AddedBits & 2) | material->ComputeFlags()) & ~material->GetFlagsToClear();
    material->m_Flags = flags;
    combined |= flags;
  }
  if (!any) combined = m_AddedBits | kDefaultFlags;
  m_CombinedFlags = combined;
  // The draw helpers give a range or packet group of the set this word as its pass mask.
  m_BatchWord = combined;
  return combined;
}

bool RX3_MaterialSet::IsFullyOpaque() const {
  const u32 c = m_CombinedFlags;
  // Bit 0x40 must be set and bits 0x1 and 0x10000000 clear, so one material with a forbidden bit
  // decides for the whole set: 0x40 passes, 0x41 does not. The opacity must be exactly 1.0.
  return (c & 0x40) && !(c & 0x1) && !(c & 0x10000000u) && !(m_Flags & kFlagNeverOpaque) && m_Opacity == 1.0f;
}

void RX3_MaterialSet::Refresh() {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Materials[i]) m_Materials[i]->InvalidateDrawPackets();
  m_Flags |= kFlagRefresh;
}

void RX3_MaterialSet::RefreshDrawPackets() {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Materials[i]) m_Materials[i]->UpdateDrawPackets();
}

u32 RX3_MaterialSet::CountDrawPackets() const {
  u32 count = 0;
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Materials[i]) count += m_Materials[i]->GetDrawPacketCount();
  return count;
}

u32 RX3_MaterialSet::CollectTextures(u32* slots, RX3_Texture** textures) const {
  u32 count = 0;
  for (u32 i = 0; i < m_Count && count < kMaxTexturePairs; ++i) {
    if (!m_Materials[i]) continue;
    const u32 added = m_Materials[i]->CollectTextures(slots + count, textures + count, kMaxTexturePairs - count);
    // The sum is capped at the room left, so count cannot pass kMaxTexturePairs even if a material
    // reports more than it was offered.
    count += added < kMaxTexturePairs - count ? added : kMaxTexturePairs - count;
  }
  return count;
}

void RX3_MaterialSet::CollectResources(PointerArray& resources) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Materials[i]) m_Materials[i]->CollectResources(resources);
}

f32 RX3_MaterialSet::GetFloatParam(u32 index, u32 id) const {
  if (m_Count == 0) return -1.0f;
  // An index past the end reads the last material: with 3 materials, index 7 reads slot 2. The
  // empty set has returned by now, so m_Count - 1 cannot wrap.
  const RX3_Material* material = m_Materials[index < m_Count ? index : m_Count - 1u];
  return material ? material->GetFloat(id) : -1.0f;
}

s32 RX3_MaterialSet::GetIntParam(u32 index, u32 id) const {
  if (m_Count == 0) return -1;
  const RX3_Material* material = m_Materials[index < m_Count ? index : m_Count - 1u];
  if (!material) return -1;
  // Visibility and the material count are answered here; other ids go to the material. The count
  // too needs a material in the chosen slot, otherwise the answer is -1.
  if (id == RX3_MaterialSetExecutor::kParamVisible) return material->IsHidden() ? 0 : 1;
  if (id == RX3_MaterialSetExecutor::kParamMaterialCount) return m_Count;
  return material->GetInt(id);
}

void RX3_MaterialSet::SetResourcesNeeded(bool needed) const {
  PointerArray resources;
  CollectResources(resources);
  // Testing before the decrement lets the unsigned index stop after 0, and an empty array is not
  // entered.
  for (u32 i = resources.Count(); i-- > 0;)
    if (resources[i]) static_cast<RX3_Texture*>(resources[i])->SetNeeded(needed);
}

namespace {

constexpr u32 kClassNameBytes = 64;
constexpr u32 kInlineTailBytes = 64;

// Reads the value as a u32 and copies its bits, so 0x3F800000 becomes 1.0f. A short read leaves
// value untouched.
bool ReadF32(StreamReader& reader, f32& value) {
  u32 bits = 0;
  if (reader.ReadU32(&bits) != 4) return false;
  std::memcpy(&value, &bits, sizeof(value));
  return true;
}

}  // namespace

bool RX3_MaterialSet::ReadMaterials(StreamReader& reader, const DataFileHeader& header, u32 count, u32 version,
                                    bool inlineForm) {
  // Every material record starts with its 64-byte class name: a count the rest of the
  // file cannot hold is refused before anything is allocated.
  DataStream* stream = reader.Stream();
  if (!stream) return false;
  // A position at or past the end counts as 0 bytes left instead of wrapping to a huge number.
  const u32 rest = stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
  // With 200 bytes left at most 3 names fit, so a count of 4 is refused.
  if (count > rest / kClassNameBytes) return false;
  if (!SetMaterialCount(count)) return false;
  for (u32 i = 0; i < count; ++i) {
    if (ReadMaterial(reader, header, i, version, inlineForm)) continue;
    // The set ends before the material that could not be read, and says so: the objects
    // drawn with the set lose the materials after it.
    Keel::DebugPrintDefault("[RX3]Material set: material %u of %u cannot be made or read; the set keeps the %u before it\n",
                            i + 1, count, i);
    // Destroys the half-read material in slot i as well. The result is still true, so a caller
    // that needs the full set must compare m_Count with the count it asked for.
    SetMaterialCount(i);
    return true;
  }
  return true;
}

bool RX3_MaterialSet::ReadMaterial(StreamReader& reader, const DataFileHeader& header, u32 index, u32 version,
                                   bool inlineForm) {
  DataStream* stream = reader.Stream();
  char className[kClassNameBytes + 1] = {};
  if (stream->Read(className, kClassNameBytes) != kClassNameBytes) return false;
  className[kClassNameBytes] = 0;
  const char* kind = className;
  // This older class name is read as the pixel-lit kind, whatever its letter case, but not in the
  // inline form.
  if (!inlineForm && strcasecmp(className, "RX3_material_BasicTransparent") == 0)
    kind = "RX3_material_PixelLitTransparency";
  RX3_MatTemplate* registrar = RX3_MatTemplate::Find(kind);
  RX3_Material* material = registrar ? registrar->Create() : nullptr;
  if (!material) return false;
  // Stored before its fields are read, so that on a later failure the caller's SetMaterialCount
  // destroys it. Failures before this point leave the slot null.
  SetMaterial(index, material);
  // The inline form has the kind's fields right after the class name.
  if (!inlineForm) {
    if (reader.ReadU32(&material->m_Options) != 4) return false;
    if (version >= 4) {
      u32 length = 0;
      if (reader.ReadU32(&material->m_CustomBits) != 4 || reader.ReadU32(&length) != 4) return false;
      const u32 left = stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
      // The length comes from the file, so it is held against the bytes left before it sizes an
      // allocation.
      if (length > left) return false;
      if (length) {
        char* name = static_cast<char*>(mem::AllocatorAlloc(length + 1, 16));
        if (!name) return false;
        const bool read = stream->Read(name, length) == length;
        name[length] = 0;
        if (read) material->SetName(name);
        mem::AllocatorFree(name);
        if (!read) return false;
      }
    }
    // Later versions only append fields: version 5 has the options, custom bits, name and levels
    // key, but no packet tag. A levels key of 0 requests nothing.
    if (version >= 5) {
      u32 levelsKey = 0;
      if (reader.ReadU32(&levelsKey) != 4) return false;
      if (levelsKey)
        if (loa::Interface* loader = loa::GetInterface())
          loader->Request(levelsKey, material->GetLevelsSlot(), &RX3_LoadMultiMaterialSlot, 0, 1);
    }
    if (version >= 6 && reader.ReadU32(&material->m_PacketTag) != 4) return false;
  }
  return material->Load(reader, header);
}

bool RX3_MaterialSet::Load(StreamReader& reader, const DataFileHeader& header) {
  u32 version = 0;
  u16 flags = 0, count = 0;
  u32 added = 0;
  f32 opacity = 0.0f;
  if (reader.ReadU32(&version) != 4 || reader.ReadU16(&flags) != 2) return false;
  // Files before version 3 have one more word here. It is read and thrown away to keep the
  // following fields in step.
  if (version < 3 && reader.ReadU32(nullptr) != 4) return false;
  if (!ReadF32(reader, opacity) || reader.ReadU32(&added) != 4) return false;
  if (version >= 2 && (reader.ReadU32(&m_WordA) != 4 || reader.ReadU32(&m_SoundTypeId) != 4)) return false;
  if (reader.ReadU16(&count) != 2) return false;
  // Flags, opacity and added bits are stored only once all the set's fields are read, so a file
  // cut short before this leaves those three as they were.
  m_Flags = flags;
  m_Opacity = opacity;
  m_AddedBits = added;
  const bool read = ReadMaterials(reader, header, count, version, false);
  // Runs whether or not the materials could be read, and only after them, since each material's
  // Load is given the header.
  const_cast<DataFileHeader&>(header).FreeRefTable();
  return read;
}

bool RX3_MaterialSet::LoadInline(StreamReader& reader, const DataFileHeader& header) {
  u32 version = 0, added = 0;
  u16 flags = 0, count = 0;
  f32 opacity = 0.0f;
  if (reader.ReadU32(&version) != 4 || reader.ReadU16(&flags) != 2 || !ReadF32(reader, opacity) ||
      reader.ReadU32(&added) != 4 || reader.ReadU16(&count) != 2)
    return false;
  m_Flags = flags;
  m_Opacity = opacity;
  // Unlike Load, this has more data to read behind the materials, so a shortened set counts as a
  // failure here.
  m_AddedBits = added;
  // A cut-short set leaves the reader inside its materials: the caller stops there.
  if (!ReadMaterials(reader, header, count, version, true) || m_Count != count) return false;
  return reader.Skip(kInlineTailBytes) == kInlineTailBytes;
}

// Null means the file could not be opened. A bad header or failed Load still gives a set, possibly
// with no materials, so a non-null result does not prove the contents were read.
RX3_MaterialSet* LoadMaterialSetReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  DataFileHeader header;
  RX3_MaterialSet* set = new RX3_MaterialSet();
  if (header.Read(reader) == DataFileHeader::kSize) set->Load(reader, header);
  files->ReleaseFile(stream);
  return set;
}
