/*
 * Builds and frees a world's tables and searches its world-level modifiers by linear scan in slot
 * order. GetModifier and FindModifierById step through FindModifierIndex, feeding each result back
 * as the next start. Null slots never match but still count in returned indices.
 */
#include "engine/world/world.h"

#include <new>

#include "contrib/rx3/sources/rx3_renderparams.h"
#include "engine/world/modifier.h"

World::World() {
  objects.Zero();
  objects.Init(sizeof(void*), 8, false);
  worldModifiers.Zero();
  worldModifiers.Init(sizeof(Modifier*), 8, false);
  extra.Zero();
  extra.Init(sizeof(void*), 10, true);
  objectRefs.Zero();
  objectRefs.Init(sizeof(u32), 8, false);
  renderParams = new RX3_RenderParams();
}

World::~World() {
  if (renderParams) renderParams->ReleaseReferences();
  delete renderParams;
  delete[] sectors;
  delete[] portals;
  extra.Free();
  objectRefs.Free();
  worldModifiers.Free();
  objects.Free();
}

bool World::CreateSectors() {
  // The trailing () zeroes the records; nothrow turns an allocation failure into null, hence
  // false.
  if (!sectors) sectors = new (std::nothrow) SectorRecord[kSectorCount]();
  return sectors != nullptr;
}

bool World::AddWorldModifier(Modifier* modifier) { return worldModifiers.Append(&modifier) >= 0; }

s32 World::FindModifierIndex(u32 type, s32 after) const {
  // The search excludes after itself: -1 starts at slot 0, 2 at slot 3.
  for (u32 i = after < 0 ? 0 : static_cast<u32>(after) + 1; i < WorldModifierCount(); ++i) {
    const Modifier* m = WorldModifierAt(i);
    if (m && m->IsType(type)) return static_cast<s32>(i);
  }
  return -1;
}

Modifier* World::GetModifier(u32 type, u32 n) const {
  s32 index = FindModifierIndex(type, -1);
  // With matches at slots 1, 4 and 6, n = 2 steps 1, 4, 6; running out of matches ends the loop at
  // -1.
  for (u32 k = 0; index >= 0 && k < n; ++k) index = FindModifierIndex(type, index);
  return index >= 0 ? WorldModifierAt(static_cast<u32>(index)) : nullptr;
}

Modifier* World::GetModifierUncached(u32 type, u32 n) const {
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    Modifier* m = WorldModifierAt(i);
    // n drops only on a type match, because && stops earlier otherwise.
    if (m && m->IsType(type) && n-- == 0) return m;
  }
  return nullptr;
}

Modifier* World::FindModifierById(u32 type, s16 id) const {
  for (s32 i = FindModifierIndex(type, -1); i >= 0; i = FindModifierIndex(type, i)) {
    Modifier* m = WorldModifierAt(static_cast<u32>(i));
    if (m->id == id) return m;
  }
  return nullptr;
}

s32 World::GetModifierIndex(const Modifier* modifier, u32* sameTypeBefore) const {
  u32 before = 0;
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    const Modifier* m = WorldModifierAt(i);
    if (m && m == modifier) {
      if (sameTypeBefore) *sameTypeBefore = before;
      return static_cast<s32>(i);
    }
    // Reads modifier's type even when it is absent from the table, so a non-null pointer must
    // still be live.
    if (m && modifier && m->IsType(modifier->typeIndex)) ++before;
  }
  if (sameTypeBefore) *sameTypeBefore = before;
  return -1;
}
