#include "contrib/rx3/sources/particles/rx3_gpuspritemanager.h"

#include "contrib/rx3/sources/materials/rx3_spritematerials.h"

void RX3_GpuSpritePack::SetMaterial(RX3_material_GPUSprite* material, u32 visibility, f64 clock) {
  m_Material = material;
  m_Visibility = visibility;
  m_Start = clock;
  m_Births.clear();
}

void RX3_GpuSpritePack::Expire(f64 clock) {
  const f64 lifetime = m_Material ? m_Material->m_SpriteLifetime : 0.0;
  while (!m_Births.empty() && clock - m_Births.front() >= lifetime) m_Births.pop_front();
}

bool RX3_GpuSpritePack::IsFull(f64 clock) {
  if (clock - m_Start > kMaxAge) return true;
  Expire(clock);
  return m_Births.size() >= kCapacity;
}

bool RX3_GpuSpritePack::IsEmpty(f64 clock) {
  Expire(clock);
  return m_Births.empty();
}

u32 RX3_GpuSpritePack::AddSprites(const RX3_GpuSpriteRecord*, u32 count, f64 clock) {
  Expire(clock);
  const u32 room = kCapacity - static_cast<u32>(m_Births.size());
  const u32 taken = count < room ? count : room;
  for (u32 i = 0; i < taken; ++i) m_Births.push_back(clock);
  m_AddedTotal += taken;
  return taken;
}

bool RX3_GpuSpritePack::Contains(const mth::Vector3& point) const {
  const f32 dx = point.x - m_Centre.x, dy = point.y - m_Centre.y, dz = point.z - m_Centre.z;
  return dx * dx + dy * dy + dz * dz < kRadius * kRadius;
}

void RX3_GpuSpriteManager::AddSprites(const RX3_GpuSpriteRecord* records, u32 count,
                                      RX3_material_GPUSprite* material, u32 visibility) {
  if (!records || !count || !material) return;
  u32 placed = 0;
  const auto firstLeft = [&] {
    const f32* p = records[placed].position;
    return mth::Vector3{p[0], p[1], p[2]};
  };
  for (const auto& pack : m_Packs) {
    if (placed == count) return;
    if (pack->GetMaterial() != material || pack->GetVisibility() != visibility) continue;
    if (pack->IsFull(m_Clock) || !pack->Contains(firstLeft())) continue;
    placed += pack->AddSprites(records + placed, count - placed, m_Clock);
  }
  while (placed < count) {
    RX3_GpuSpritePack* target = nullptr;
    for (const auto& pack : m_Packs) {
      if (pack->IsEmpty(m_Clock)) {
        target = pack.get();
        break;
      }
    }
    if (!target) {
      m_Packs.push_back(std::make_unique<RX3_GpuSpritePack>());
      target = m_Packs.back().get();
    }
    target->SetMaterial(material, visibility, m_Clock);
    target->SetCentre(firstLeft());
    placed += target->AddSprites(records + placed, count - placed, m_Clock);
  }
}
