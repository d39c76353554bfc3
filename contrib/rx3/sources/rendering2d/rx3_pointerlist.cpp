/*
 * Keeps pointers without duplicates by a search before each append, and fills gaps with the last
 * item, so an index is not stable across a removal.
 */
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

void RX3_PointerList::FindOrAppend(void* pointer) {
  if (m_Items.Find(pointer) >= 0) return;
  m_Items.Append(pointer);
}

void RX3_PointerList::Remove(const void* pointer) {
  const s32 index = m_Items.Find(pointer);
  if (index >= 0) m_Items.RemoveSwap(static_cast<u32>(index));
}

void RX3_PointerList::SimulateObjects(f32 step) {
  u32 i = 0;
  while (i < m_Items.Count()) {
    auto* object = static_cast<RX3_SceneObject*>(m_Items[i]);
    // A null item or an object without a visual has nothing to simulate and is dropped from the
    // list.
    RX3_Visual* visual = object ? object->GetVisual() : nullptr;
    if (visual) visual->Simulate(object, step);
    // Re-read the visual: simulating may have replaced it.
    visual = object ? object->GetVisual() : nullptr;
    if (!visual || visual->GetDirty() == 0) {
      // The last item moves here and is simulated next.
      m_Items.RemoveSwap(i);
      continue;
    }
    ++i;
  }
}
