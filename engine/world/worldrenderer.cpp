#include "engine/world/worldrenderer.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_visibility.h"

namespace {
WorldRenderer g_Default;
WorldRenderer* g_Installed = nullptr;
}  // namespace

WorldRenderer& WorldRenderer::Get() { return g_Installed ? *g_Installed : g_Default; }
void WorldRenderer::Set(WorldRenderer* renderer) { g_Installed = renderer; }

void WorldRenderer::Lock() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->LockRenderer();
}

void WorldRenderer::Unlock() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->UnlockRenderer();
}

u32 WorldRenderer::QueryPoint(u32 mask, const mth::Vector3& position, u16* sectors, u32 max) {
  u32 count = 0;
  RX3_VisibilityManager::Query(0, mask, &position, max, sectors, &count);
  return count < max ? count : max;
}

u32 WorldRenderer::QueryVolume(u32 mask, const BoundingVolume& worldVolume, u16* sectors, u32 max) {
  u32 count = 0;
  RX3_VisibilityManager::Query(0, mask, &worldVolume, max, sectors, &count);
  return count < max ? count : max;
}

u32 WorldRenderer::QueryVolumeWithTransform(u32 mask, const ObjectTransform& transform, const BoundingVolume& volume,
                                            u16* sectors, u32 max) {
  u32 count = 0;
  RX3_VisibilityManager::QueryWithTransform(0, mask, &transform, &volume, max, sectors, &count);
  return count < max ? count : max;
}

bool WorldRenderer::BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                              const mth::Matrix44& camera, f32 fieldOfView, f32* distance) {
  return RX3_BoxInView(boxMin, boxMax, transform, camera, fieldOfView, distance) != 0;
}

void WorldRenderer::ResetSectors(u32 first, u32 count) { RX3_SectorSystem::Reset(first, count); }
void WorldRenderer::SetSectorShape(u32, u32, const u32*, u32) {}
void WorldRenderer::SetSectorNeighbours(u32, const u32*, u32) {}
void WorldRenderer::SetSectorPoints(u32, const mth::Vector3*) {}
void WorldRenderer::SetSectorOrientedBox(u32, const mth::Matrix44&, const mth::Vector3&, const mth::Vector3&) {}
void WorldRenderer::SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum) {
  RX3_SectorSystem::SetSectorBox(sector, minimum, maximum);
}
void WorldRenderer::SetSectorGroupMask(u32, u8) {}
void WorldRenderer::SetSectorEnabled(u32 sector, bool enabled) { RX3_SectorSystem::SetEnabled(sector, enabled); }
void WorldRenderer::SetSectorViewFlags(u32, bool, bool) {}
void WorldRenderer::CommitSectors() {}
u16 WorldRenderer::RegisterOccluder(u32, const mth::Vector3*, u32) { return 0; }
