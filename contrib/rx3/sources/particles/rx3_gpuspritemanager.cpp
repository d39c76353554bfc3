/*
 * Spreads a batch of sprite records over packs in two passes. AddSprites first tops up matching
 * packs near the first unplaced record, then loops over empty or new packs until the rest is
 * placed. Both passes share one running count, so records keep their order. The manager owns its
 * packs, while the current manager is only a borrowed pointer.
 */
#include "contrib/rx3/sources/particles/rx3_gpuspritemanager.h"

#include <new>

#include "contrib/rx3/sources/materials/rx3_spritematerials.h"

namespace {

RX3_GpuSpriteManager* g_CurrentGpuSpriteManager = nullptr;

bool GpuSpritePackHolds(const RX3_SpritePackObject& pack, const f32* p) {
  const mth::Vector3& c = pack.GetCentre();
  const f32 dx = p[0] - c.x, dy = p[1] - c.y, dz = p[2] - c.z;
  return dx * dx + dy * dy + dz * dz < pack.GetRadius() * pack.GetRadius();
}

}  // namespace

RX3_GpuSpriteManager::RX3_GpuSpriteManager(RX3_GpuSpriteClock* clock) : m_Clock(clock ? clock : &m_OwnClock) {}

RX3_GpuSpriteManager::~RX3_GpuSpriteManager() {
  // Clears the shared pointer only if it is still this manager, so Current() never returns a
  // destroyed one.
  if (g_CurrentGpuSpriteManager == this) g_CurrentGpuSpriteManager = nullptr;
  for (RX3_SpritePackObject* pack : m_Packs) delete pack;
}

RX3_GpuSpriteManager* RX3_GpuSpriteManager::Current() { return g_CurrentGpuSpriteManager; }

void RX3_GpuSpriteManager::SetCurrent(RX3_GpuSpriteManager* manager) { g_CurrentGpuSpriteManager = manager; }

void RX3_GpuSpriteManager::AddSprites(const RX3_GpuSpriteRecord* records, u32 count,
                                      RX3_material_GPUSprite* material, u32 visibility) {
  if (!records || !count || !material) return;
  u32 placed = 0;
  for (RX3_SpritePackObject* pack : m_Packs) {
    if (placed == count) return;
    RX3_SpritePack* ring = pack->GetPack();
    if (!ring || ring->GetMaterial() != material || pack->GetVisibilityWord() != visibility) continue;
    // Only the first unplaced record is tested; those behind it follow untested until the ring is
    // full.
    if (ring->IsFull() || !GpuSpritePackHolds(*pack, records[placed].position)) continue;
    placed += pack->AddSprites(records + placed, count - placed);
  }
  // With no packs and 2500 records, rings that each take 1000 give passes of 1000, 1000 and 500.
  while (placed < count) {
    RX3_SpritePackObject* target = nullptr;
    for (RX3_SpritePackObject* pack : m_Packs) {
      if (pack->GetPack() && pack->GetPack()->IsEmpty()) {
        target = pack;
        break;
      }
    }
    if (!target) {
      target = new (std::nothrow) RX3_SpritePackObject(m_Clock, kPackCapacity);
      if (!target) return;
      if (!target->GetPack() || !target->GetPack()->GetCapacity()) {
        delete target;
        return;
      }
      m_Packs.push_back(target);
    }
    target->SetMaterial(material);
    target->SetVisibilityWord(visibility);
    const f32* p = records[placed].position;
    target->SetCentre({p[0], p[1], p[2]});
    placed += target->AddSprites(records + placed, count - placed);
  }
}
