#include "contrib/rx3/sources/materials/rx3_materialset.h"

#include <cstring>

#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

RX3_MaterialSet::RX3_MaterialSet() = default;

RX3_MaterialSet::RX3_MaterialSet(f32 opacity, RX3_Material* material, bool updateFlags) : m_Opacity(opacity) {
  if (material && SetMaterialCount(1)) SetMaterial(0, material);
  if (updateFlags) UpdateFlags();
}

RX3_MaterialSet::~RX3_MaterialSet() { SetMaterialCount(0); }

void RX3_MaterialSet::Release(RX3_MaterialSet* set) {
  if (!set) return;
  loa::Interface* loader = loa::GetInterface();
  if (loader && !loader->Release(set)) return;
  delete set;
}

bool RX3_MaterialSet::SetMaterialCount(u32 count) {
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
  for (u32 i = 0; i < count; ++i) grown[i] = i < kept ? m_Materials[i] : nullptr;
  if (m_Materials) mem::AllocatorFree(m_Materials);
  m_Materials = grown;
  m_Count = static_cast<u16>(count);
  return true;
}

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
  UpdateFlags();
}

u32 RX3_MaterialSet::UpdateFlags() {
  u32 combined = 0;
  bool any = false;
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_Material* material = m_Materials[i];
    if (!material) continue;
    any = true;
    if (material->IsHidden()) continue;
    const u32 flags = ((m_AddedBits & 2) | material->ComputeFlags()) & ~material->GetFlagsToClear();
    material->m_Flags = flags;
    combined |= flags;
  }
  if (!any) combined = m_AddedBits | kDefaultFlags;
  m_CombinedFlags = combined;
  return combined;
}

bool RX3_MaterialSet::IsFullyOpaque() const {
  const u32 c = m_CombinedFlags;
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
    count += added < kMaxTexturePairs - count ? added : kMaxTexturePairs - count;
  }
  return count;
}

void RX3_MaterialSet::CollectResources(PointerArray& resources) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Materials[i]) m_Materials[i]->CollectResources(resources);
}

void RX3_MaterialSet::SetResourcesNeeded(bool needed) const {
  PointerArray resources;
  CollectResources(resources);
  for (u32 i = resources.Count(); i-- > 0;)
    if (resources[i]) static_cast<RX3_Texture*>(resources[i])->SetNeeded(needed);
}

namespace {

constexpr u32 kClassNameBytes = 64;

bool ReadF32(StreamReader& reader, f32& value) {
  u32 bits = 0;
  if (reader.ReadU32(&bits) != 4) return false;
  std::memcpy(&value, &bits, sizeof(value));
  return true;
}

}  // namespace

bool RX3_MaterialSet::ReadMaterials(StreamReader& reader, u32 count, u32, bool) {
  // Every material record starts with its 64-byte class name: a count the rest of the
  // file cannot hold is refused before anything is allocated.
  DataStream* stream = reader.Stream();
  if (!stream) return false;
  const u32 rest = stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
  if (count > rest / kClassNameBytes) return false;
  if (count == 0) return true;
  char name[kClassNameBytes + 1] = {};
  if (stream->Read(name, kClassNameBytes) != kClassNameBytes) return false;
  // No kind reads its own fields here yet: the set keeps the materials before the
  // first one it cannot make, which is the first.
  return true;
}

bool RX3_MaterialSet::Load(StreamReader& reader, const DataFileHeader&) {
  u32 version = 0;
  u16 flags = 0, count = 0;
  u32 added = 0;
  f32 opacity = 0.0f;
  if (reader.ReadU32(&version) != 4 || reader.ReadU16(&flags) != 2) return false;
  if (version < 3 && reader.ReadU32(nullptr) != 4) return false;
  if (!ReadF32(reader, opacity) || reader.ReadU32(&added) != 4) return false;
  if (version >= 2 && (reader.ReadU32(&m_WordA) != 4 || reader.ReadU32(&m_SoundTypeId) != 4)) return false;
  if (reader.ReadU16(&count) != 2) return false;
  m_Flags = flags;
  m_Opacity = opacity;
  m_AddedBits = added;
  return ReadMaterials(reader, count, version, false);
}

bool RX3_MaterialSet::LoadInline(StreamReader& reader, const DataFileHeader&) {
  u32 version = 0, added = 0;
  u16 flags = 0, count = 0;
  f32 opacity = 0.0f;
  if (reader.ReadU32(&version) != 4 || reader.ReadU16(&flags) != 2 || !ReadF32(reader, opacity) ||
      reader.ReadU32(&added) != 4 || reader.ReadU16(&count) != 2)
    return false;
  m_Flags = flags;
  m_Opacity = opacity;
  m_AddedBits = added;
  return ReadMaterials(reader, count, version, true);
}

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
