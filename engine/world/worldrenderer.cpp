/*
 * Carries the world's visibility work to the renderer: its lock, the sector queries, the
 * box-in-view test and the hand-over of sector data. Callers reach it through Get, so an installed
 * back end can replace this one. The three queries take the renderer lock around their walk. The
 * sector calls take none, so a caller such as the sector registration holds the lock from the
 * reset through to the portals and occluders.
 */
#include "engine/world/worldrenderer.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"

namespace {
// Built-in back end, which lets Get answer an object when nothing is installed.
WorldRenderer g_Default;
// Not owned: Set only stores the pointer, so an installed back end must outlive its use or be
// replaced with Set(nullptr) first.
WorldRenderer* g_Installed = nullptr;
}  // namespace

WorldRenderer& WorldRenderer::Get() { return g_Installed ? *g_Installed : g_Default; }
void WorldRenderer::Set(WorldRenderer* renderer) { g_Installed = renderer; }

// Lock and Unlock each look the renderer up afresh, so the pair balances only if the renderer is
// neither created nor destroyed between them.
void WorldRenderer::Lock() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->LockRenderer();
}

void WorldRenderer::Unlock() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->UnlockRenderer();
}

// The sector queries walk the visibility scene, whose volumes keep the stamps of the walk in
// progress: the render thread walks the same scene while it draws, so a query runs under the
// renderer lock (held already when the dirty objects are processed; the lock is recursive).
u32 WorldRenderer::QueryPoint(u32 mask, const mth::Vector3& position, u16* sectors, u32 max) {
  // Starts at 0 so that a query which writes no count answers no sectors.
  u32 count = 0;
  Lock();
  // Only the low 8 bits of mask reach the query: 0x101 acts as 0x01.
  RX3_VisibilityManager::Current()->Query(0, static_cast<u8>(mask), position, max, sectors, &count);
  Unlock();
  // Keeps the answer within the caller's array whatever count comes back: 10 with max 8 gives 8.
  return count < max ? count : max;
}

u32 WorldRenderer::QueryVolume(u32 mask, const BoundingVolume& worldVolume, u16* sectors, u32 max) {
  u32 count = 0;
  // The volume is already in world space, so the matrix query gets an identity that leaves it in
  // place.
  mth::Matrix44 identity;
  identity.SetIdentity();
  Lock();
  RX3_VisibilityManager::Current()->QueryWithMatrix(0, static_cast<u8>(mask), identity, worldVolume, max, sectors,
                                                    &count);
  Unlock();
  return count < max ? count : max;
}

u32 WorldRenderer::QueryVolumeWithTransform(u32 mask, const ObjectTransform& transform, const BoundingVolume& volume,
                                            u16* sectors, u32 max) {
  u32 count = 0;
  Lock();
  // The volume stays in local space and the transform travels with it, so the caller need not
  // place it first.
  RX3_VisibilityManager::Current()->QueryWithTransform(0, static_cast<u8>(mask), transform, volume, max, sectors,
                                                       &count);
  Unlock();
  return count < max ? count : max;
}

bool WorldRenderer::BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                              const mth::Matrix44& camera, f32 fieldOfView, f32* distance) {
  return RX3_BoxInView(boxMin, boxMax, transform, camera, fieldOfView, distance) != 0;
}

void WorldRenderer::ResetSectors(u32 first, u32 count) { RX3_SectorSystem::Reset(first, count); }
void WorldRenderer::SetSectorShape(u32 sector, u32 kind, const u32* words, u32 wordCount) {
  RX3_SectorSystem::SetSectorShape(sector, kind, words, wordCount);
}
void WorldRenderer::SetSectorNeighbours(u32 sector, const u32* neighbours, u32 count) {
  RX3_SectorSystem::SetSectorNeighbours(sector, neighbours, count);
}
void WorldRenderer::SetSectorPoints(u32 sector, const mth::Vector3* points) {
  // The call carries no count, so points must hold all eight entries.
  RX3_SectorSystem::SetSectorHull(sector, points, 8);
}
void WorldRenderer::SetSectorOrientedBox(u32 sector, const mth::Matrix44& box, const mth::Vector3& minimum,
                                         const mth::Vector3& maximum) {
  RX3_SectorSystem::SetSectorOrientedBox(sector, box, minimum, maximum);
}
void WorldRenderer::SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum) {
  RX3_SectorSystem::SetSectorBox(sector, minimum, maximum);
}
void WorldRenderer::SetSectorGroupMask(u32 sector, u8 mask) { RX3_SectorSystem::SetSectorGroupMask(sector, mask); }
void WorldRenderer::SetSectorEnabled(u32 sector, bool enabled) { RX3_SectorSystem::SetEnabled(sector, enabled); }
void WorldRenderer::SetSectorViewFlags(u32, bool, bool) {}
void WorldRenderer::CommitSectors() { RX3_SectorSystem::Commit(); }
u16 WorldRenderer::RegisterOccluder(u32 kind, const mth::Vector3* polygon, u32 count) {
  return RX3_SectorSystem::RegisterOccluder(kind, polygon, count);
}
// Sector numbers are 16 bits wide here; the sector registration checks them against its sector
// count before narrowing them.
u16 WorldRenderer::AddPortal(const mth::Vector3* corners, u16 sectorA, u16 sectorB) {
  return RX3_SectorSystem::AddPortal(corners, sectorA, sectorB);
}
