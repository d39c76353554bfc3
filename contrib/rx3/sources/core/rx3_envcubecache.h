// The environment-light cube cache: up to ten 128 x 128 cube render targets that the
// deferred lighting borrows for environment lighting. Acquire reuses the least recently
// used slot (the smallest stamp); a slot takes its cube from the render-target pool on first
// use. Every slot is marked for refresh when the renderer asks, directly or through a
// refresh record queued on the render command lists (the device-lost path queues one).
//
// Threads: the thread that draws, under the renderer lock; PushRefresh from any thread.
#pragma once

#include "contrib/rx3/sources/core/rx3_renderer.h"

class RX3_RenderTargetPool;

class RX3_EnvCubeCache : public CommandTarget {
 public:
  static constexpr u32 kSlotCount = 10;
  static constexpr u32 kCubeSize = 128;
  static constexpr u32 kRefreshCommand = 1;  // record id, with kind RX3_Renderer::kRecordSet

  struct Slot {
    RX3_Texture* texture;
    u32 useCount;
    u32 refresh;  // 1: the contents must be redrawn
    u32 stamp;    // the renderer's frame counter at its last use
    RX3_EnvCubeCache* owner;
  };

  // Slots come from the pool (which must outlive the cache or be flushed first: a flush
  // clears the slots' textures).
  explicit RX3_EnvCubeCache(RX3_RenderTargetPool* pool);
  // Gives every slot's texture back to the pool.
  ~RX3_EnvCubeCache() override;

  // Ten slots without texture, use count 0, refresh 1, stamp 0.
  void CreateSlots();
  // The slot with the smallest stamp (the lowest index among equal ones), counted and
  // stamped; a slot without texture gets one from the pool ("RenderTargetID_EnvLightCubeTexture")
  // and its use count restarts at 0.
  Slot* Acquire();
  void Touch(Slot* slot);
  // Gives the slot's texture back and resets the slot.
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
