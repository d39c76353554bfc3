/*
 * Gives every material kind its lifetime, copying and packet handling. GetDrawPackets calls
 * UpdateDrawPackets, which compares the stamp of slot 0 with the frame generation and lets the
 * kind's BuildDrawPackets refill the slots when they differ. Each filled slot owns one reference
 * to its packet, and AcquireDrawPacket and SetDrawPacket keep that count right even when several
 * slots share a packet. Copying goes from Clone through FinishClone to CopyFrom, which handles the
 * shared fields itself and leaves the rest to CopyKindFields. The helpers at the end serve kinds
 * that hold textures as loader-filled references.
 */
#include "contrib/rx3/sources/materials/rx3_material.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_rendererwords.h"

// The pointer is kept, not the text, so the name must outlive the material. Null becomes an empty
// string, which keeps the later strcmp valid.
RX3_Material::RX3_Material(const char* className) : m_ClassName(className ? className : "") {}

RX3_Material::~RX3_Material() {
  if (m_Levels) RX3_MultiMaterial::Release(m_Levels.Get());
  m_Levels = nullptr;
  SetName(nullptr);
  // Destroy frees the packets first; a material deleted without it lets go of them here.
  for (GRD_DrawPacket*& packet : m_Packets) {
    if (packet) packet->Release();
    packet = nullptr;
  }
}

u32 RX3_Material::Execute(CommandRecord*) { return 0; }

void RX3_Material::Discard(CommandRecord*) {}

u32 RX3_Material::ReleaseDrawPackets() {
  FreeDrawPackets();
  return 1;
}

void RX3_Material::Destroy(u32) {
  FreeDrawPackets();
  // The material must have been allocated with new, and a caller or override must not touch it
  // after this.
  delete this;
}

u32 RX3_Material::GetDrawPacketCount() const { return m_Packets[0] ? 1 : 0; }

u32 RX3_Material::GetDrawPackets(GRD_DrawPacket** packets, u32* flags) {
  UpdateDrawPackets();
  u32 count = 0;
  for (GRD_DrawPacket* packet : m_Packets) {
    if (!packet) continue;
    // Entries are packed without gaps: with slots 0 and 2 filled, the packets land in entries 0
    // and 1. The count can therefore exceed the base's GetDrawPacketCount, which looks at slot 0
    // alone.
    if (packets) packets[count] = packet;
    if (flags) flags[count] = m_Flags;
    ++count;
  }
  return count;
}

u32 RX3_Material::UpdateDrawPackets() {
  // The generation is never 0, so an invalidated packet (stamp 0) never matches it.
  if (m_Packets[0] && m_Packets[0]->stamp == RX3_FrameCounter) return 0;
  // Slot 0 decides for all five, so a kind that leaves it empty is built again at each call.
  BuildDrawPackets();
  return 1;
}

void RX3_Material::FreeDrawPackets() {
  for (u32 i = 0; i < kPacketSlots; ++i) SetDrawPacket(i, nullptr);
}

u32 RX3_Material::ComputeFlags() {
  m_Flags = 0;
  return 0;
}

void RX3_Material::GetAlphaTestInfo(RX3_AlphaTestInfo& info) const { info.texture = nullptr; }

void RX3_Material::GetMainTexture(RX3_MainTextureInfo& info) const { info.texture = nullptr; }

void RX3_Material::GetSamplerMap(s8 map[kSamplerChannels]) const {
  for (u32 i = 0; i < kSamplerChannels; ++i) map[i] = -1;
}

void RX3_Material::GetUserWord(u32* word) const {
  if (word) *word = 0;
}

void RX3_Material::InvalidateDrawPackets() {
  // The packets stay in their slots, where the next build can reuse them.
  for (GRD_DrawPacket* packet : m_Packets)
    if (packet) packet->Invalidate();
}

RX3_Material* RX3_Material::Clone(u32 addReferences) const {
  RX3_MatTemplate* registrar = GetTemplate();
  return FinishClone(registrar ? registrar->Create() : nullptr, *this, addReferences);
}

RX3_Material* RX3_Material::FinishClone(RX3_Material* instance, const RX3_Material& source, u32 addReferences) {
  if (!instance) return nullptr;
  if (instance->CopyFrom(&source, addReferences)) return instance;
  // The zero flag tells the kind not to give back texture references, as the failed copy has added
  // none.
  instance->Destroy(0);
  return nullptr;
}

u32 RX3_Material::CopyFrom(const RX3_Material* source, u32 addReferences) {
  // Kinds are told apart by their class names, with case (the registrar lookup ignores it).
  if (!source || std::strcmp(source->GetClassName(), GetClassName()) != 0) return 0;
  // Freed before the self test, so copying a material onto itself still drops its packets and
  // answers 1, with its other fields untouched.
  FreeDrawPackets();
  if (source == this) return 1;
  m_Options = source->m_Options;
  m_Flags = source->m_Flags;
  m_CustomBits = source->m_CustomBits;
  m_PacketTag = source->m_PacketTag;
  m_LastBuildFrame = source->m_LastBuildFrame;
  m_Owner = source->m_Owner;
  SetName(nullptr);
  // With equal levels this material already holds its own reference, so the count stays as it is.
  // Otherwise the old levels are released first, and the copy ends up with none if the loader is
  // absent or does not count the source's.
  if (!(m_Levels == source->m_Levels)) {
    if (m_Levels) RX3_MultiMaterial::Release(m_Levels.Get());
    m_Levels = nullptr;
    // Shared levels live by the loader's use count: one it does not count would be
    // deleted by the first holder's release, so the copy goes without it.
    loa::Interface* loader = loa::GetInterface();
    if (source->m_Levels && loader && loader->UseCountOfObject(source->m_Levels.Get()) > 0) {
      loader->AddRef(source->m_Levels.Get());
      m_Levels = source->m_Levels;
    }
  }
  // The class-name test above is what allows a kind to cast the source to its own type. This must
  // precede AddRefTextures, which collects the textures from this copy, not from the source.
  CopyKindFields(*source);
  if (addReferences) AddRefTextures();
  return 1;
}

void RX3_Material::CopyKindFields(const RX3_Material&) {}

void RX3_Material::AddRefTextures() {
  PointerArray resources;
  CollectResources(resources);
  // One reference is added per collected entry, so a texture listed twice gets two. Without a
  // loader none are added.
  if (loa::Interface* loader = loa::GetInterface())
    for (u32 i = 0; i < resources.Count(); ++i) loader->AddRef(resources[i]);
}

RX3_MatTemplate* RX3_Material::GetTemplate() const { return RX3_MatTemplate::Find(m_ClassName); }

bool RX3_Material::Load(StreamReader&, const DataFileHeader&) { return true; }

f32 RX3_Material::GetFloat(u32) const { return -1.0f; }
u32 RX3_Material::SetFloat(u32, f32) { return 1; }
u32 RX3_Material::SetFloat2(u32, f32, f32) { return 1; }
u32 RX3_Material::SetFloat4(u32, f32, f32, f32, f32) { return 1; }
s32 RX3_Material::GetInt(u32) const { return -1; }
u32 RX3_Material::SetInt(u32, s32) { return 1; }
u32 RX3_Material::ReservedHook(u32, u32) { return 1; }
u32 RX3_Material::SetData(u32, const void*) { return 1; }
s32 RX3_Material::SetProjDesc(const RX3_ProjDesc*, u32, u32) { return -1; }

u32 RX3_Material::CollectTextures(u32*, RX3_Texture**, u32) { return 0; }

void RX3_Material::SetName(const char* name) {
  if (m_Name) mem::AllocatorFree(m_Name);
  m_Name = nullptr;
  if (!name) return;
  const size_t length = std::strlen(name);
  // One byte more than the length holds the terminator: "abc" takes 4. If the allocation fails,
  // the material is left without a name.
  m_Name = static_cast<char*>(mem::AllocatorAlloc(length + 1, 16));
  if (m_Name) std::memcpy(m_Name, name, length + 1);
}

GRD_DrawPacket* RX3_Material::AcquireDrawPacket(u32 slot, const GRD_DrawPacket::Request& request) {
  if (slot >= kPacketSlots) return nullptr;
  GRD_DrawPacket* previous = m_Packets[slot];
  // Emptied first, so that the loop below finds only the other slots and this slot's reference
  // survives it. A packet held by slots 0 and 1 alone has count 2; acquiring slot 0 clears slot 1,
  // the count falls to 1 and the packet is offered for reuse. With one outside holder it stops at
  // 2, so this slot's reference is released too and Reuse is given null.
  m_Packets[slot] = nullptr;
  if (previous) {
    // The other slots that named it give their references back: the kind stores the
    // packet there again after the build.
    for (GRD_DrawPacket*& other : m_Packets) {
      if (other != previous) continue;
      other = nullptr;
      previous->Release();
    }
    // Reuse resets the packet to one reference: a packet someone else still holds is
    // left to them.
    if (previous->refCount > 1) {
      previous->Release();
      previous = nullptr;
    }
  }
  m_Packets[slot] = GRD_DrawPacket::Reuse(previous, request);
  return m_Packets[slot];
}

void RX3_Material::SetDrawPacket(u32 slot, GRD_DrawPacket* packet) {
  if (slot >= kPacketSlots) return;
  // The new reference is taken before the old one is released, so storing the packet the slot
  // already holds cannot drop its count to zero on the way.
  if (packet) packet->AddRef();
  GRD_DrawPacket* previous = m_Packets[slot];
  m_Packets[slot] = packet;
  if (previous) previous->Release();
}

// ---- the common packet finish ----

void RX3_FinishMaterialPacket(GRD_DrawPacket* packet, RX3_Material* material) {
  RX3_ApplyMaterialBlend(packet, material);
}

bool RX3_Material::IsPresent(const Keel::Ref32<RX3_Texture>& texture) {
  // Stricter than the set test used by the list helpers below: a reference may be set while its
  // texture has no device texture yet.
  return texture && texture->GetDeviceTexture() != nullptr;
}

void RX3_Material::RegisterTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (*textures[i]) RX3_TextureTable::Register(textures[i]->Get());
}

void RX3_Material::AppendTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count, PointerArray& resources) {
  for (u32 i = 0; i < count; ++i)
    if (*textures[i]) resources.Append(textures[i]->Get());
}

void RX3_Material::ReleaseTextures(Keel::Ref32<RX3_Texture>* const* textures, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    if (*textures[i]) RX3_TextureTable::Release(textures[i]->Get());
    *textures[i] = nullptr;
  }
}

bool RX3_ReadTextureRef(StreamReader& reader, DataFileHeader* header, Keel::Ref32<RX3_Texture>& slot,
                        const char* label) {
  ResourceRef ref;
  // The loader is given the address of the reference itself, seen as a 32-bit word, so the object
  // holding it must stay where it is until the texture arrives. Any answer other than 4 counts as
  // failure.
  return big::ReadRefAndRequest(reader, header, ref, reinterpret_cast<u32*>(&slot), &RX3_TextureLoader, label) == 4;
}

void RX3_AddPacketDefines(GRD_DrawPacket* packet, const GRD_DefineMask& vs, const GRD_DefineMask& ps) {
  // Words 0 and 1 belong to the vertex shader, 2 and 3 to the pixel shader. Bits are only added,
  // so repeated calls accumulate.
  packet->orWords[0] |= vs.low;
  packet->orWords[1] |= vs.high;
  packet->orWords[2] |= ps.low;
  packet->orWords[3] |= ps.high;
}

void RX3_ForbidPacketDefines(GRD_DrawPacket* packet, const GRD_DefineMask& mask, bool vertex, bool pixel) {
  if (vertex) {
    // Clears just the named bits: a mask of 0x5 turns 0xF into 0xA. Later calls can only narrow
    // the masks further.
    packet->andWords[0] &= ~mask.low;
    packet->andWords[1] &= ~mask.high;
  }
  if (pixel) {
    packet->andWords[2] &= ~mask.low;
    packet->andWords[3] &= ~mask.high;
  }
}

void RX3_Material::FillMainTexture(RX3_MainTextureInfo& info, const Keel::Ref32<RX3_Texture>& texture, u32 enabled,
                                   const RX3_TextureStage& stage) {
  // Cleared before the tests, so a null texture is the sign of absence; the stage and word then
  // keep what the caller put there and should not be relied on.
  info.texture = nullptr;
  if (!IsPresent(texture) || !enabled) return;
  info.stage = &stage;
  info.texture = texture.Get();
  info.word = 0;
}
