// The engine's object pools: paged pools of equal slots (SlotPool) that know how a live
// slot is released when the whole pool is cleared at shutdown. The world manager owns
// six of them (EngineObjectPools); main thread only.
#pragma once

#include "engine/base/math/bounding/boundingvolume.h"

// Objects kept in the renderer and logic pools: clearing a pool under them calls this
// on each one still live (flags 0), and the slot is then freed with its page.
class PoolElement {
 public:
  virtual void ReleaseInPool(u32 flags) = 0;

 protected:
  ~PoolElement() = default;
};

class ObjectPool : public SlotPool {
 public:
  // How clearing releases a live slot.
  using ReleaseAction = void (*)(void* slot);

  ObjectPool(u32 slotsPerBlock, u32 slotSize, ReleaseAction release)
      : SlotPool(slotsPerBlock, slotSize), m_Release(release) {}

  // Releases every live slot of every block by the pool's action and frees the blocks.
  void Clear();

  // The release of the element pools: ReleaseInPool(0) on the slot's element.
  static void ReleaseElement(void* slot);

 private:
  ReleaseAction m_Release;
};
