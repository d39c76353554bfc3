/*
 * Clears a pool's live slots through its release action.
 */
#include "engine/world/objectpool.h"

void ObjectPool::Clear() {
  ReleaseAll(
      [](void* slot, void* context) {
        const ObjectPool* pool = static_cast<const ObjectPool*>(context);
        if (pool->m_Release) pool->m_Release(slot);
      },
      this);
}

void ObjectPool::ReleaseElement(void* slot) {
  // The PoolElement must start the slot, as this cast adjusts no address.
  static_cast<PoolElement*>(slot)->ReleaseInPool(0);
}
