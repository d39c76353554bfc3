#include "contrib/rx3/sources/textures/rx3_texturetable.h"

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"

namespace {

Array<RX3_Texture*>& Slots() {
  static Array<RX3_Texture*> slots;
  return slots;
}

Array<u16>& NeededSlots() {
  static Array<u16> slots;
  return slots;
}

Array<u16>& ReturnedSlots() {
  static Array<u16> slots;
  return slots;
}

s32 FindSlot(const Array<u16>& list, u16 slot) { return list.Find(slot); }

void RemoveSlot(Array<u16>& list, u16 slot) {
  const s32 at = list.Find(slot);
  if (at >= 0) list.RemoveN(static_cast<u32>(at), 1);
}

s32 g_GroupedCount = 0;

bool g_ModeFlag = false;
u32 g_MemoryBudget = 0;

}  // namespace

s32 RX3_TextureTable::Register(RX3_Texture* texture) {
  if (!texture) return -1;
  Array<RX3_Texture*>& slots = Slots();
  const s32 own = texture->GetTableSlot();
  if (own >= 0) {
    const u32 index = static_cast<u32>(own);
    if (index >= slots.Count() && !slots.Resize(index + 1)) return -1;
    if (slots[index] == nullptr || slots[index] == texture) {
      slots[index] = texture;
      return own;
    }
  }
  u32 slot = 0;
  while (slot < slots.Count() && slots[slot]) ++slot;
  if (slot == slots.Count() && !slots.Append(nullptr)) return -1;
  slots[slot] = texture;
  texture->SetTableSlot(static_cast<s32>(slot));
  return static_cast<s32>(slot);
}

void RX3_TextureTable::Unregister(RX3_Texture* texture) {
  if (!texture) return;
  Array<RX3_Texture*>& slots = Slots();
  const s32 slot = texture->GetTableSlot();
  if (slot >= 0 && static_cast<u32>(slot) < slots.Count() && slots[static_cast<u32>(slot)] == texture) {
    slots[static_cast<u32>(slot)] = nullptr;
    RemoveSlot(NeededSlots(), static_cast<u16>(slot));
    RemoveSlot(ReturnedSlots(), static_cast<u16>(slot));
  }
  texture->SetTableSlot(-1);
}

bool RX3_TextureTable::Release(RX3_Texture* texture) {
  if (!texture) return false;
  loa::Interface* loader = loa::GetInterface();
  if (loader && !loader->Release(texture)) return false;
  Unregister(texture);
  texture->Release(false);
  return true;
}

void RX3_TextureTable::ForEachTexture(u32 value) {
  Array<RX3_Texture*>& slots = Slots();
  for (u32 i = 0; i < slots.Count(); ++i)
    if (slots[i]) slots[i]->OnTableNotify(value);
}

u32 RX3_TextureTable::RequestMissingTextures(u32 firstIndex, u32) {
  Array<RX3_Texture*>& slots = Slots();
  u32 requested = 0;
  for (u32 i = firstIndex; i < slots.Count(); ++i) {
    RX3_Texture* texture = slots[i];
    if (texture && texture->GetKey() && !texture->GetDeviceTexture()) {
      texture->SetRequested(true);
      ++requested;
    }
  }
  return requested;
}

void RX3_TextureTable::AddNeeded(RX3_Texture* texture) {
  if (!texture || !texture->IsStreamable() || texture->GetGroup() || texture->GetTableSlot() < 0) return;
  const u16 slot = static_cast<u16>(texture->GetTableSlot());
  if (FindSlot(NeededSlots(), slot) < 0) NeededSlots().Append(slot);
}

void RX3_TextureTable::RemoveNeeded(RX3_Texture* texture) {
  if (!texture) return;
  if (texture->GetTableSlot() >= 0) RemoveSlot(NeededSlots(), static_cast<u16>(texture->GetTableSlot()));
  if (texture->GetGroup()) {
    texture->LeaveGroup();
    if (g_GroupedCount > 0) --g_GroupedCount;
  }
}

void RX3_TextureTable::ReturnTexture(RX3_Texture* texture) {
  if (!texture) return;
  if (IsNeeded(texture)) ReturnedSlots().Append(static_cast<u16>(texture->GetTableSlot()));
  else texture->LeaveGroup();
}

bool RX3_TextureTable::IsNeeded(const RX3_Texture* texture) {
  return texture && texture->GetTableSlot() >= 0 &&
         FindSlot(NeededSlots(), static_cast<u16>(texture->GetTableSlot())) >= 0;
}

u32 RX3_TextureTable::GetNeededCount() { return NeededSlots().Count(); }
u32 RX3_TextureTable::GetReturnedCount() { return ReturnedSlots().Count(); }

void RX3_TextureTable::SetModeFlag(u32 value) { g_ModeFlag = value == 1; }
bool RX3_TextureTable::GetModeFlag() { return g_ModeFlag; }
u32 RX3_TextureTable::GetSlotCount() { return Slots().Count(); }
RX3_Texture* RX3_TextureTable::GetAt(u32 slot) { return slot < Slots().Count() ? Slots()[slot] : nullptr; }

void RX3_TextureTable::Reset() {
  Array<RX3_Texture*>& slots = Slots();
  for (u32 i = 0; i < slots.Count(); ++i)
    if (slots[i]) slots[i]->SetTableSlot(-1);
  slots.Clear();
  NeededSlots().Clear();
  ReturnedSlots().Clear();
  g_GroupedCount = 0;
}

void RX3_TextureManager::SetMemoryBudget(u32 bytes, u32) { g_MemoryBudget = bytes; }
u32 RX3_TextureManager::GetMemoryBudget() { return g_MemoryBudget; }

void RX3_TextureManager::ReleaseTextures() {
  Array<RX3_Texture*>& slots = Slots();
  for (u32 i = 0; i < slots.Count(); ++i) {
    if (!slots[i]) continue;
    slots[i]->FreeDeviceTexture();
    slots[i]->SetRequested(false);
  }
}
