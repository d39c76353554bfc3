// Hands the sector table of the loaded worlds to the renderer's sector system: each
// owned sector's shape data first, then its neighbours, bounds, group mask, enabled state
// and view flags, the commit, the worlds' portals and their occluders. Under the renderer
// lock.
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"

namespace {

constexpr u32 kSectorDisabled = 0x20;
constexpr u32 kSectorViewFirst = 0x40;
constexpr u32 kSectorViewSecond = 0x80 | 0x100;
constexpr u32 kOccluderKind = 4;
constexpr u32 kRegisteredCallback = 7;

// The 8-bit group mask: 1 shifted by the byte modulo 32, which leaves 8 bits empty from a
// shift of 8 on.
u8 GroupMask(u8 auxByte) {
  const u32 shift = auxByte % 32u;
  return shift >= 8 ? 0 : static_cast<u8>(1u << shift);
}

void HandOverBounds(WorldRenderer& renderer, u32 sector, const SectorRecord& record) {
  switch (record.boundsKind) {
    case 1:
      renderer.SetSectorPoints(sector, record.bounds.points);
      break;
    case 2:
      renderer.SetSectorOrientedBox(sector, record.bounds.box.orientedBox, record.bounds.box.minimum,
                                    record.bounds.box.maximum);
      break;
    default: {
      const mth::Vector3& centre = record.bounds.box.centre;
      renderer.SetSectorBox(sector, centre + record.bounds.box.minimum, centre + record.bounds.box.maximum);
      break;
    }
  }
}

}  // namespace

void WorldManager::RegisterSectorsWithRenderer() {
  WorldRenderer& renderer = WorldRenderer::Get();
  renderer.Lock();
  renderer.ResetSectors(0, kSectorCount);
  for (u32 sector = 0; sector < kSectorCount; ++sector) {
    const SectorRecord* record = sectorTable[sector] ? sectorTable[sector]->GetSector(sector) : nullptr;
    if (!record) continue;
    if (record->extraKind == 1)
      renderer.SetSectorShape(sector, 1, &record->extra[0], 3);
    else if (record->extraKind == 2)
      renderer.SetSectorShape(sector, 2, &record->extra[3], 1);
    else
      renderer.SetSectorShape(sector, record->extraKind, nullptr, 0);
  }
  for (u32 sector = 0; sector < kSectorCount; ++sector) {
    const SectorRecord* record = sectorTable[sector] ? sectorTable[sector]->GetSector(sector) : nullptr;
    if (!record) continue;
    u32 neighbours[SectorRecord::kListSize];
    u32 count = 0;
    for (u32 entry : record->listA)
      if (entry) neighbours[count++] = entry;
    renderer.SetSectorNeighbours(sector, neighbours, count);
    HandOverBounds(renderer, sector, *record);
    renderer.SetSectorGroupMask(sector, GroupMask(record->auxByte));
    renderer.SetSectorEnabled(sector, !(record->flags & kSectorDisabled));
    renderer.SetSectorViewFlags(sector, (record->flags & kSectorViewFirst) != 0,
                                (record->flags & kSectorViewSecond) != 0);
  }
  renderer.CommitSectors();
  // Each loaded world's portals join the two sectors their first two words name, once the
  // sectors' volumes are laid out.
  for (u32 w = 0; w < worlds.Count(); ++w) {
    auto* world = static_cast<World*>(worlds[w]);
    if (!world || !world->portals) continue;
    for (u32 i = 0; i < world->portalCount && i < World::kPortalCount; ++i) {
      const PortalRecord& portal = world->portals[i];
      if (portal.words[0] >= kSectorCount || portal.words[1] >= kSectorCount) continue;
      renderer.AddPortal(portal.vertices, static_cast<u16>(portal.words[0]), static_cast<u16>(portal.words[1]));
    }
  }
  for (u32 w = 0; w < worlds.Count(); ++w) {
    auto* world = static_cast<World*>(worlds[w]);
    if (!world || !world->occluders) continue;
    for (u32 i = 0; i < world->occluderCount; ++i) {
      WorldOccluder& occluder = world->occluders[i];
      occluder.identifier = renderer.RegisterOccluder(kOccluderKind, occluder.points, occluder.pointCount);
    }
  }
  for (u32 sector = 0; sector < kSectorCount; ++sector)
    if (SectorRecord* record = sectorTable[sector] ? sectorTable[sector]->GetSector(sector) : nullptr)
      record->applyCounter = 0;
  renderer.Unlock();
  BroadcastCallback(kRegisteredCallback, nullptr);
}
