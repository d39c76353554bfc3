// The sector system: the world's sectors handed to scene 0 of the current visibility
// manager, one volume per sector number, and the sphere query the sector update uses.
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityscene.h"
#include "engine/base/math/bounding/boundingkinds.h"

namespace {

// Callers get this array itself through AppliedSectors and may write to it. In this code only
// Reset clears entries, and only for the sectors in its range.
u8 g_RX3SectorApplied[RX3_SectorSystem::kSectorCount];
bool g_RX3SectorEnabled[RX3_SectorSystem::kSectorCount];
// Where the manager keeps each registered occluder (cleared when the occluder goes);
// identifier n is entry n - 1.
RX3_Occluder* g_RX3SectorOccluders[RX3_SectorSystem::kMaxOccluders];
// Both the next free entry and the last identifier given out. It grows only when an occluder was
// really created and drops back to zero in Reset, so identifiers are not reused between resets.
u32 g_RX3SectorOccluderCount = 0;

constexpr u32 kRX3SectorScene = 0;

// A sector given bounds before a shape is a plain volume.
void RX3SectorEnsureVolume(u32 sector) {
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  const RX3_VisibilityScene* scene = manager->GetScene(kRX3SectorScene);
  // Only an empty slot is filled, so a grid or tree volume made earlier by SetSectorShape keeps
  // its kind when its bounds arrive. Slot 0 and numbers past the scene's volume count are left
  // alone.
  if (scene && sector != 0 && sector < scene->GetVolumeCount() && !scene->GetVolume(sector))
    manager->CreateVolume(kRX3SectorScene, sector);
}

}  // namespace

// The whole scene is set up again whatever the range; first and count limit only which applied and
// enabled flags are cleared.
void RX3_SectorSystem::Reset(u32 first, u32 count) {
  RX3_VisibilityManager::Current()->InitVolumes(kRX3SectorScene, kSectorCount);
  // Comparing i - first with count avoids the sum first + count, which could wrap: first = 5 with
  // count = 0xFFFFFFFF still clears every sector from 5 up.
  for (u32 i = first; i < kSectorCount && i - first < count; ++i) {
    g_RX3SectorApplied[i] = 0;
    g_RX3SectorEnabled[i] = false;
  }
  // clearing the scene released the occluders and with them their identifiers
  g_RX3SectorOccluderCount = 0;
}

u8* RX3_SectorSystem::AppliedSectors() { return g_RX3SectorApplied; }

void RX3_SectorSystem::SetEnabled(u32 sector, bool enabled) {
  if (sector < kSectorCount) g_RX3SectorEnabled[sector] = enabled;
}

bool RX3_SectorSystem::IsEnabled(u32 sector) { return sector < kSectorCount && g_RX3SectorEnabled[sector]; }

// Kind 1 needs three words and kind 2 needs one. An unknown kind, a null pointer or too few words
// falls through to a plain volume, so a valid sector number still requests a volume.
void RX3_SectorSystem::SetSectorShape(u32 sector, u32 kind, const u32* words, u32 wordCount) {
  if (sector == 0 || sector >= kSectorCount) return;  // slot 0 is the root
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  if (kind == 1 && words && wordCount >= 3) {
    RX3_GridParams params;
    // The words carry the bit patterns of floats, so they are copied as bytes; a numeric
    // conversion would change the values. The third word is used as an integer.
    std::memcpy(&params.cellWidth, &words[0], 4);
    std::memcpy(&params.cellDepth, &words[1], 4);
    params.snap = words[2];
    manager->CreateGridVolume(kRX3SectorScene, sector, &params);
  } else if (kind == 2 && words && wordCount >= 1) {
    f32 extent;
    std::memcpy(&extent, &words[0], 4);
    manager->CreateTreeVolume(kRX3SectorScene, sector, &extent);
  } else {
    manager->CreateVolume(kRX3SectorScene, sector);
  }
}

void RX3_SectorSystem::SetSectorNeighbours(u32 sector, const u32* neighbours, u32 count) {
  RX3_VisibilityManager::Current()->LinkVolumes(kRX3SectorScene, sector, neighbours, count);
}

void RX3_SectorSystem::SetSectorHull(u32 sector, const mth::Vector3* points, u32 count) {
  RX3SectorEnsureVolume(sector);
  RX3_VisibilityManager::Current()->SetVolumeHull(kRX3SectorScene, sector, count, points);
}

void RX3_SectorSystem::SetSectorOrientedBox(u32 sector, const mth::Matrix44& box, const mth::Vector3& minimum,
                                            const mth::Vector3& maximum) {
  RX3SectorEnsureVolume(sector);
  RX3_VisibilityManager::Current()->SetVolumeOrientedBox(kRX3SectorScene, sector, box, minimum, maximum);
}

void RX3_SectorSystem::SetSectorBox(u32 sector, const mth::Vector3& minimum, const mth::Vector3& maximum) {
  RX3SectorEnsureVolume(sector);
  RX3_VisibilityManager::Current()->SetVolumeBox(kRX3SectorScene, sector, minimum, maximum);
}

void RX3_SectorSystem::SetSectorGroupMask(u32 sector, u8 mask) {
  RX3_VisibilityManager::Current()->SetVolumeFlags(kRX3SectorScene, sector, mask);
}

void RX3_SectorSystem::Commit() { RX3_VisibilityManager::Current()->RebuildScene(kRX3SectorScene); }

// Needs four corners, and both sectors must already have volumes, so shapes or bounds have to be
// set before portals are added. A failed check gives 0xFFFF.
u16 RX3_SectorSystem::AddPortal(const mth::Vector3* corners, u16 sectorA, u16 sectorB) {
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  const RX3_VisibilityScene* scene = manager ? manager->GetScene(kRX3SectorScene) : nullptr;
  if (!corners || !scene) return 0xFFFF;
  for (u16 sector : {sectorA, sectorB})
    if (sector >= scene->GetVolumeCount() || !scene->GetVolume(sector)) return 0xFFFF;
  const RX3_LinkDescriptor descriptor = {4, corners, {sectorA, sectorB}, 1};
  return manager->AddLink(kRX3SectorScene, &descriptor);
}

// Returns an identifier starting at 1; 0 means nothing was registered. The count is capped at
// 0xFFFF because the descriptor stores it in 16 bits.
u16 RX3_SectorSystem::RegisterOccluder(u32, const mth::Vector3* polygon, u32 count) {
  if (!polygon || count == 0 || count > 0xFFFF || g_RX3SectorOccluderCount >= kMaxOccluders) return 0;
  // the sectors around the polygon's centre, out to its farthest point
  mth::Vector3 centre = {0, 0, 0};
  // The centre is the average of the points. Corners (0,0), (4,0), (4,4) and (0,4) give (2,2) and
  // a radius of about 2.83.
  for (u32 i = 0; i < count; ++i) centre = centre + polygon[i];
  centre = centre * (1.0f / static_cast<f32>(count));
  f32 radius = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    const mth::Vector3 d = polygon[i] - centre;
    radius = std::fmax(radius, std::sqrt(mth::Dot(d, d)));
  }
  u16 volumes[kSectorCount];
  u32 found = 0;
  QuerySphere(centre, radius, volumes, kSectorCount, &found);
  const RX3_OccluderDescriptor descriptor = {polygon, static_cast<u16>(count), static_cast<u16>(found), volumes};
  // The manager is handed the address of this entry, so the entry must stay in place for as long
  // as the occluder lives; the fixed array guarantees that.
  RX3_Occluder** handle = &g_RX3SectorOccluders[g_RX3SectorOccluderCount];
  RX3_VisibilityManager::Current()->CreateCell(kRX3SectorScene, &descriptor, handle);
  // The count has not moved yet, so after a failure the next registration uses the same entry.
  if (!*handle) return 0;
  return static_cast<u16>(++g_RX3SectorOccluderCount);
}

// The identity matrix leaves the sphere where the caller put it. With no output array or a max of
// zero the manager is not asked and the result is 0.
u32 RX3_SectorSystem::QuerySphere(const mth::Vector3& centre, f32 radius, u16* sectors, u32 max, u32* count) {
  u32 found = 0;
  if (sectors && max) {
    Sphere sphere(centre, radius);
    mth::Matrix44 identity;
    identity.SetIdentity();
    RX3_VisibilityManager::Current()->QueryWithMatrix(kRX3SectorScene, 255, identity, sphere, max, sectors, &found);
  }
  if (count) *count = found;
  return found;
}
