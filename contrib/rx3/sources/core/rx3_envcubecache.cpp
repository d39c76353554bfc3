#include "contrib/rx3/sources/core/rx3_envcubecache.h"

#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "engine/grd/grd_rendererwords.h"

RX3_EnvCubeCache::RX3_EnvCubeCache(RX3_RenderTargetPool* pool) : m_Pool(pool) { CreateSlots(); }

RX3_EnvCubeCache::~RX3_EnvCubeCache() { ReleaseAll(); }

void RX3_EnvCubeCache::CreateSlots() {
  for (Slot& slot : m_Slots) slot = {nullptr, 0, 1, 0, this};
}

RX3_EnvCubeCache::Slot* RX3_EnvCubeCache::Acquire() {
  Slot* chosen = &m_Slots[0];
  for (Slot& slot : m_Slots)
    if (slot.lastUse < chosen->lastUse) chosen = &slot;
  // A record's stamp of 0 means "never captured", so no generation is 0; and the count only
  // advances (a new cube included), so no record of an earlier content matches it again.
  if (++chosen->generation == 0) chosen->generation = 1;
  chosen->lastUse = RX3_FrameCounter;
  if (!chosen->texture && m_Pool) {
    // The slot is the pool entry's owner slot, so a pool flush never leaves it dangling.
    chosen->texture = m_Pool->Acquire("RenderTargetID_EnvLightCubeTexture", 0, kCubeSize, kCubeSize, 0, 0x100000,
                                      &chosen->texture, RX3_kDimCube, 6, 0, 3);
  }
  return chosen;
}

void RX3_EnvCubeCache::Touch(Slot* slot) {
  if (slot) slot->lastUse = RX3_FrameCounter;
}

void RX3_EnvCubeCache::ReleaseSlot(Slot* slot) {
  if (!slot) return;
  if (m_Pool) m_Pool->Release(&slot->texture);
  // The generation is kept: a record of the released cube never matches a later one.
  *slot = {nullptr, slot->generation, 1, 0, this};
}

void RX3_EnvCubeCache::ReleaseAll() {
  for (Slot& slot : m_Slots) ReleaseSlot(&slot);
}

void RX3_EnvCubeCache::MarkAllForRefresh() {
  for (Slot& slot : m_Slots) slot.dirty = 1;
}

void RX3_EnvCubeCache::PushRefresh() {
  struct {
    RX3_Renderer::CommandHeader header;
    u32 data;
  } record = {{this, kRefreshCommand, RX3_Renderer::kRecordSet, 12, 16}, 0};
  static_assert(sizeof(record) == 16, "the refresh record is 16 bytes");
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->PushCommand(reinterpret_cast<const CommandRecord*>(&record))) MarkAllForRefresh();
}

u32 RX3_EnvCubeCache::Execute(CommandRecord* record) { return HandleCommand(record); }

u32 RX3_EnvCubeCache::HandleCommand(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->id != kRefreshCommand || header->kind != RX3_Renderer::kRecordSet) return 0;
  MarkAllForRefresh();
  return 1;
}
