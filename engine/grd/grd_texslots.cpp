#include "engine/grd/grd_texslots.h"

#include <cstring>

namespace {

constexpr f32 kSlotIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ClearSlot(GRD_TextureSlot* slot) {
  std::memset(slot, 0, 24);
  slot->operationCount = 0;
  slot->mode = 0;
  slot->zero = 0;
  if (f32* matrix = slot->Matrix()) std::memcpy(matrix, kSlotIdentity, sizeof(kSlotIdentity));
  if (f32* operations = slot->Operation(0)) std::memset(operations, 0, 32u * slot->operationCapacity);
}

}  // namespace

u32 GRD_TextureSlotBlock::Size(u32 slotCount, const GRD_TextureSlotDesc* requests) {
  if (slotCount > kMaxSlots) return 0;
  u32 size = 16;
  for (u32 i = 0; i < slotCount; ++i) {
    if (requests[i].operationCapacity > kMaxOperations) return 0;
    size += 32 + 32 * requests[i].operationCapacity + (requests[i].matrixFlag ? 64 : 0);
  }
  return size;
}

void GRD_TextureSlotBlock::Init(u32 slotCount, const GRD_TextureSlotDesc* requests) {
  word = (slotCount & 0xFF) << 8;
  slotsOffset = 16;
  u32 cursor = 16 + 32 * slotCount;
  for (u32 i = 0; i < slotCount; ++i) {
    const u32 start = 16 + 32 * i;
    GRD_TextureSlot* slot = Slot(i);
    slot->operationCapacity = static_cast<u8>(requests[i].operationCapacity);
    slot->matrixOffset = GRD_TextureSlot::kNone;
    slot->operationsOffset = GRD_TextureSlot::kNone;
    if (requests[i].matrixFlag) {
      slot->matrixOffset = static_cast<u16>(cursor - start);
      cursor += 64;
    }
    if (requests[i].operationCapacity) {
      slot->operationsOffset = static_cast<u16>(cursor - start);
      cursor += 32 * requests[i].operationCapacity;
    }
  }
  Reset();
}

void GRD_TextureSlotBlock::Reset() {
  word &= ~(kUsedMask | kHasOwnProjection | kFinished);
  for (u32 i = 0; i < GetCapacity(); ++i) ClearSlot(Slot(i));
}

void GRD_TextureSlotBlock::SetUsedCount(u32 count) {
  if (count > GetCapacity()) count = GetCapacity();
  word = (word & ~kUsedMask) | count;
}

bool GRD_TextureSlotBlock::ComputeActive() const {
  for (u32 i = 0; i < GetUsedCount(); ++i) {
    const GRD_TextureSlot* slot = Slot(i);
    if (slot->operationCount || (slot->mode & 0xF)) return true;
  }
  return false;
}

void GRD_TextureSlotBlock::Finish() {
  bool own = false;
  for (u32 i = 0; i < GetUsedCount(); ++i) own |= (Slot(i)->mode & 0xF) == 1;
  word &= ~(kHasOwnProjection | kActive);
  if (own) word |= kHasOwnProjection;
  if (ComputeActive()) word |= kActive;
  word |= kFinished;
}

void GRD_TextureSlotBlock::UpdateActive() {
  word = ComputeActive() ? (word | kActive) : (word & ~kActive);
}

bool GRD_TextureSlotBlock::Fits(u32 slotCount, const GRD_TextureSlotDesc* requests) const {
  if (GetCapacity() < slotCount) return false;
  for (u32 i = 0; i < slotCount; ++i) {
    const GRD_TextureSlot* slot = Slot(i);
    if (slot->operationCapacity < requests[i].operationCapacity) return false;
    if (requests[i].matrixFlag && slot->matrixOffset == GRD_TextureSlot::kNone) return false;
  }
  return true;
}
