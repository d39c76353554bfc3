// The environment-light cube cache: up to ten 128 x 128 cube render targets that the
// environment lights keep their captured surroundings in. Acquire reuses the least recently
// used slot (the smallest last use); a slot takes its cube from the render-target pool on
// first use. Every slot is marked for refresh when the renderer asks, directly or through a
// refresh record queued on the render command lists (the device-lost path queues one).
//
// Threads: the thread that draws, under the renderer lock; PushRefresh from any thread.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"

class RX3_RenderTargetPool;
class RX3_EnvCubeCache;

// An entry of the cache. A light's environment record names its entry and the generation
// it was captured in: the entry is current for the light while the two agree and the entry
// has its cube. Taking the entry again for a capture advances the generation, which makes
// the cube stale for the light that held it before.
struct RX3_EnvCacheEntry {
  RX3_Texture* texture = nullptr;
  u32 generation = 0;  // advances at every take, never back to 0
  u32 dirty = 1;       // 1: the contents must be captured again
  u32 lastUse = 0;     // the renderer's frame counter at its last use
  RX3_EnvCubeCache* owner = nullptr;
};

class RX3_EnvCubeCache : public CommandTarget {
 public:
  static constexpr u32 kSlotCount = 10;
  static constexpr u32 kCubeSize = 128;
  static constexpr u32 kRefreshCommand = 1;  // record id, with kind RX3_Renderer::kRecordSet

  using Slot = RX3_EnvCacheEntry;

  // Slots come from the pool (which must outlive the cache or be flushed first: a flush
  // clears the slots' textures).
  explicit RX3_EnvCubeCache(RX3_RenderTargetPool* pool);
  // Gives every slot's texture back to the pool.
  ~RX3_EnvCubeCache() override;

  // Ten slots without texture, generation 0, dirty, last use 0.
  void CreateSlots();
  // The slot used longest ago (the lowest index among equal ones): its generation advances
  // (skipping 0) and its last use becomes now; a slot without texture gets one from the pool
  // ("RenderTargetID_EnvLightCubeTexture", full mip chain).
  Slot* Acquire();
  // Marks the slot used now.
  void Touch(Slot* slot);
  // Gives the slot's texture back and resets the slot but for its generation.
  void ReleaseSlot(Slot* slot);
  void ReleaseAll();
  void MarkAllForRefresh();
  // Queues the refresh record (id 1, kind 1, 16 bytes) on the current command list; without
  // a renderer the slots are marked at once.
  void PushRefresh();
  // The refresh record marks every slot and answers 1; any other record answers 0.
  u32 Execute(CommandRecord* record) override;
  u32 HandleCommand(CommandRecord* record);

  Slot& GetSlot(u32 index) { return m_Slots[index % kSlotCount]; }

 private:
  RX3_RenderTargetPool* m_Pool;
  Slot m_Slots[kSlotCount];
};
