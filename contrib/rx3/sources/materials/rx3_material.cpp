#include "contrib/rx3/sources/materials/rx3_material.h"

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"

RX3_Material::RX3_Material(const char* className) : m_ClassName(className ? className : "") {}

RX3_Material::~RX3_Material() {
  if (m_Levels) RX3_MultiMaterial::Release(m_Levels);
  m_Levels = nullptr;
  if (m_Buffer) mem::AllocatorFree(m_Buffer);
  m_Buffer = nullptr;
}

void RX3_Material::Destroy(u32) {
  FreeDrawPackets();
  delete this;
}

void RX3_Material::GetBlendParams(RX3_BlendParams&) const {}

u32 RX3_Material::CollectTextures(u32*, RX3_Texture**, u32) { return 0; }

RX3_MatTemplate* RX3_Material::GetTemplate() const { return RX3_MatTemplate::Find(m_ClassName); }

u32 RX3_Material::UpdateDrawPackets() {
  if (m_PacketStamp == m_FrameStamp) return 0;
  BuildDrawPackets();
  m_PacketStamp = m_FrameStamp;
  return 1;
}

u32 RX3_Material::GetDrawPackets() {
  UpdateDrawPackets();
  return GetDrawPacketCount();
}

void RX3_Material::AddRefTextures() {
  PointerArray resources;
  CollectResources(resources);
  if (loa::Interface* loader = loa::GetInterface())
    for (u32 i = 0; i < resources.Count(); ++i) loader->AddRef(resources[i]);
}

// ---- the basic opaque kind ----

RX3_material_BasicOpaque::RX3_material_BasicOpaque() : RX3_Material("RX3_material_BasicOpaque") {}

RX3_MatTemplate* RX3_material_BasicOpaque::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_BasicOpaque"); }
