/*
 * The table holds texture pointers in one array, and a texture's index there is also stored in the
 * texture, so both sides must change together. Register fills a slot and drops the device texture,
 * and RequestMissingTextures later loads the image, uploads it and frees it. The needed, returned
 * and unneeded lists hold slot numbers, not pointers, so Unregister clears a streamable texture
 * out of them before its slot can go to another. The dynamic list holds pointers, and the
 * per-frame source functions walk it. The state sits in one static object without a lock.
 */
#include "contrib/rx3/sources/textures/rx3_texturetable.h"

#include <new>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/big/interface.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/timer/timer.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

struct TableState {
  RX3_Texture** slots = nullptr;
  u32 count = 0;
  u32 capacity = 0;
  // Textures with RX3_kTexDynamic, as raw pointers. RemoveSwap fills a gap with the last entry, so
  // the order can change when a texture leaves.
  PointerArray dynamic;
  Array<u16> needed;
  Array<u16> returned;
  Array<u16> unneeded;  // ascending, unique
  s32 groupedCount = 0;
  s16 registrationCount = 0;
  bool dirty = false;
  bool mode = false;
  bool reportedFull = false;
  RX3_TextureTable::Timings timings = {};
};

// Built on the first call, so a texture can register before this file's other statics are set up.
TableState& Table() {
  static TableState table;
  return table;
}

u32 g_MemoryBudget = 0;

// New slot storage of that capacity holding the current slots, the rest null.
bool SetSlotCapacity(TableState& t, u32 capacity) {
  // The new array is filled before the old one is freed, so a failed allocation leaves the table
  // as it was.
  auto** slots = static_cast<RX3_Texture**>(::operator new[](sizeof(RX3_Texture*) * capacity, std::nothrow));
  if (!slots) return false;
  for (u32 i = 0; i < capacity; ++i) slots[i] = i < t.count ? t.slots[i] : nullptr;
  ::operator delete[](static_cast<void*>(t.slots));
  t.slots = slots;
  t.capacity = capacity;
  // When shrinking, entries past the new capacity are dropped here without telling their textures;
  // Reserve resets those numbers beforehand.
  if (t.count > capacity) t.count = capacity;
  return true;
}

bool GrowSlots(TableState& t) {
  if (t.capacity >= RX3_TextureTable::kMaxSlots) return false;
  // Growth from empty runs 200, 300, 450, 675 and so on. A capacity of 1 has a half of 0, so it
  // grows by 1 instead of standing still.
  u32 capacity = t.capacity ? t.capacity + (t.capacity / 2 ? t.capacity / 2 : 1) : RX3_TextureTable::kReservedSlots;
  if (capacity > RX3_TextureTable::kMaxSlots) capacity = RX3_TextureTable::kMaxSlots;
  return SetSlotCapacity(t, capacity);
}

void RemoveSlot(Array<u16>& list, u16 slot) {
  const s32 at = list.Find(slot);
  if (at >= 0) list.RemoveN(static_cast<u32>(at), 1);
}

// Keeps the set ascending and free of duplicates: with 2, 5, 9 in it, adding 7 inserts at index 2
// and adding 5 changes nothing.
void InsertOrdered(Array<u16>& set, u16 slot) {
  u32 at = 0;
  while (at < set.Count() && set[at] < slot) ++at;
  if (at < set.Count() && set[at] == slot) return;
  set.InsertN(at, 1, slot);
}

// A slot of -1 would turn into 0xFFFF here, so callers check for a negative slot first. As
// kMaxSlots is 0xFFFF, the highest real index is 0xFFFE.
u16 SlotOf(const RX3_Texture* texture) { return static_cast<u16>(texture->GetTableSlot()); }

RX3_TextureSource* SourceOf(void* entry) {
  return entry ? static_cast<RX3_Texture*>(entry)->GetSource() : nullptr;
}

}  // namespace

s32 RX3_TextureTable::Register(RX3_Texture* texture) {
  if (!texture) return -1;
  TableState& t = Table();
  const s32 own = texture->GetTableSlot();
  u32 slot = 0;
  // A stored number below the count is taken as it is, even when another texture sits in that
  // slot. The replaced texture keeps its number, which Unregister detects by comparing pointers.
  if (own >= 0 && static_cast<u32>(own) < t.count) {
    slot = static_cast<u32>(own);
  } else {
    while (slot < t.count && t.slots[slot]) ++slot;
    if (slot == t.count) {
      if (t.count == t.capacity && !GrowSlots(t)) {
        // The message appears once until Reset clears the flag, however many textures fail to get
        // a slot.
        if (!t.reportedFull) {
          t.reportedFull = true;
          Keel::DebugPrintDefault("[RX3]Texture table: no slot for a texture (%u slots); it stays unregistered\n",
                                  t.count);
        }
        texture->SetTableSlot(-1);
        return -1;
      }
      ++t.count;
    }
  }
  // Registering a texture again in its own slot stops here, so it keeps its device texture and the
  // table does not become dirty.
  if (t.slots[slot] == texture) return static_cast<s32>(slot);
  t.slots[slot] = texture;
  if (own != static_cast<s32>(slot)) {
    texture->SetTableSlot(static_cast<s32>(slot));
    ++t.registrationCount;
  }
  // Made again (from its image) by RequestMissingTextures; an owned one is not leaked.
  texture->FreeDeviceTexture();
  // The search prevents a second entry, which would run the texture's source twice in each walk.
  if ((texture->GetFlags() & RX3_kTexDynamic) && t.dynamic.Find(texture) < 0) t.dynamic.Append(texture);
  t.dirty = true;
  return static_cast<s32>(slot);
}

void RX3_TextureTable::Unregister(RX3_Texture* texture) {
  if (!texture) return;
  TableState& t = Table();
  // This comes before the slot checks because a texture can be in the dynamic list without owning
  // a slot, and its pointer must not stay behind when it is freed.
  const s32 at = t.dynamic.Find(texture);
  if (at >= 0) t.dynamic.RemoveSwap(static_cast<u32>(at));
  const s32 slot = texture->GetTableSlot();
  if (slot < 0 || static_cast<u32>(slot) >= t.count) return;
  // A texture whose stored number names another texture's slot only forgets the number.
  if (t.slots[slot] != texture) {
    texture->SetTableSlot(-1);
    return;
  }
  // The slot number leaves the lists while it still belongs to this texture; otherwise the next
  // texture in the slot would inherit its entries.
  if (texture->IsStreamable()) {
    RemoveSlot(t.needed, static_cast<u16>(slot));
    RemoveSlot(t.returned, static_cast<u16>(slot));
    RemoveSlot(t.unneeded, static_cast<u16>(slot));
    // Residency is given up and the device texture evicted before the managed flag is cleared,
    // since that flag decides how AddNeeded and RemoveNeeded treat the texture.
    if (texture->IsStreamingActive() && texture->IsResidencyManaged()) {
      if (GRD_Texture* device = texture->GetDeviceTexture()) {
        device->SetResident(false);
        device->Evict();
      }
      texture->SetResidencyManaged(false);
    }
  }
  t.slots[slot] = nullptr;
  texture->SetTableSlot(-1);
  --t.registrationCount;
  t.dirty = true;
}

bool RX3_TextureTable::Release(RX3_Texture* texture) {
  if (!texture) return false;
  loa::Interface* loader = loa::GetInterface();
  // False from the loader means other holders remain, so the texture keeps its slot. Without a
  // loader there is no count and the first release frees it.
  if (loader && !loader->Release(texture)) return false;
  // Unregister reads the texture's slot and flags, so it has to run before the texture is freed.
  Unregister(texture);
  texture->Release(false);
  return true;
}

void RX3_TextureTable::AddRef(RX3_Texture* texture) {
  if (!texture) return;
  if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(texture);
}

void RX3_TextureTable::ForEachTexture(u32 value) {
  TableState& t = Table();
  for (u32 i = 0; i < t.count; ++i)
    if (t.slots[i]) t.slots[i]->OnTableNotify(value);
}

void RX3_TextureTable::ApplySkipMips() {
  const u32 setting = RX3_TextureQuality.skippedMipLevels;
  if (!setting) return;
  TableState& t = Table();
  for (u32 i = 0; i < t.count; ++i) {
    RX3_Texture* texture = t.slots[i];
    if (!texture) continue;
    const u32 levels = texture->GetMaxLevels();
    // At least one level is kept: with 5 levels a setting of 2 skips 2 and a setting of 7 skips 4.
    // A texture with 0 levels skips 0.
    const u32 most = levels ? levels - 1 : 0;
    texture->SetSkipLevels(static_cast<u16>(setting < most ? setting : most));
  }
}

u32 RX3_TextureTable::RequestMissingTextures(u32 start, u32 budget) {
  TableState& t = Table();
  const f32 began = TimerElapsedSeconds();
  // Only a call from slot 0 applies the setting, so later batches of the same walk do not repeat
  // it.
  if (start == 0) {
    ApplySkipMips();
    t.timings.skipMips += TimerElapsedSeconds() - began;
  }
  const u32 count = t.count;
  // The count is fixed at the start, so slots appended while images load wait for another walk;
  // the second test covers a count that shrinks meanwhile.
  for (u32 i = start; i < count && i < t.count; ++i) {
    RX3_Texture* texture = t.slots[i];
    // A texture that already has a device texture is passed over, which lets a batch resume at the
    // very slot where the last one stopped.
    if (!texture || (texture->GetFlags() & RX3_kTexSharedTarget) || texture->GetDeviceTexture()) continue;
    texture->SetRequested(true);
    const u32 imageKey = texture->GetImageKey();
    loa::Interface* loader = loa::GetInterface();
    if (!texture->GetSourceImage() && imageKey != big::InvalidResourceKey && imageKey != 0 && loader) {
      const f32 at = TimerElapsedSeconds();
      loader->Request(imageKey, texture->SourceImageSlot(), &RX3_TextureImageLoader, Keel::ToRef32(texture), 1);
      // The request is flushed at once because the image slot is read again just below, in the
      // same pass.
      loader->Flush();
      t.timings.requests += TimerElapsedSeconds() - at;
    }
    // A texture whose image did not arrive is left without a device texture, so a later walk tries
    // it again.
    if (!texture->GetSourceImage()) continue;
    f32 at = TimerElapsedSeconds();
    texture->UploadSourceData();
    t.timings.uploads += TimerElapsedSeconds() - at;
    at = TimerElapsedSeconds();
    texture->FreeSourceData();
    t.timings.frees += TimerElapsedSeconds() - at;
    // A budget of 0 never counts down and means no limit. Only textures that reached the upload
    // use it up; skipped slots cost nothing.
    if (budget && --budget == 0) return i;
  }
  t.dirty = false;
  t.timings.walk += TimerElapsedSeconds() - began;
  return 0;
}

void RX3_TextureTable::Reserve() {
  TableState& t = Table();
  bool empty = true;
  for (u32 i = 0; i < t.count && empty; ++i) empty = t.slots[i] == nullptr;
  // An array with only null slots is dropped first, so the count restarts at 0 rather than
  // carrying over empty slots.
  if (empty) {
    ::operator delete[](static_cast<void*>(t.slots));
    t.slots = nullptr;
    t.count = t.capacity = 0;
  }
  if (t.count > kReservedSlots) {
    // Textures past the kept slots lose their numbers rather than keep stale ones.
    for (u32 i = kReservedSlots; i < t.count; ++i)
      if (t.slots[i]) t.slots[i]->SetTableSlot(-1);
  }
  SetSlotCapacity(t, kReservedSlots);
}

void RX3_TextureTable::ReleaseSharedDeviceTextures() {
  TableState& t = Table();
  for (u32 i = 0; i < t.count; ++i)
    if (t.slots[i] && (t.slots[i]->GetFlags() & RX3_kTexSharedTarget)) t.slots[i]->ReleaseDeviceTexture();
}

void RX3_TextureTable::SetMode(u32 value) { Table().mode = value == 1; }
bool RX3_TextureTable::GetModeFlag() { return Table().mode; }

void RX3_TextureTable::AddNeeded(RX3_Texture* texture) {
  // A texture in a group is turned away, as is one without a slot, since the lists can only store
  // slot numbers.
  if (!texture || !texture->IsStreamable() || texture->GetGroup() || texture->GetTableSlot() < 0) return;
  TableState& t = Table();
  const u16 slot = SlotOf(texture);
  if (texture->IsResidencyManaged()) {
    RemoveSlot(t.unneeded, slot);
    GRD_Texture* device = texture->GetDeviceTexture();
    if (device && !device->IsResident()) device->SetResident(true);
    return;
  }
  if (t.needed.Find(slot) < 0) t.needed.Append(slot);
}

void RX3_TextureTable::RemoveNeeded(RX3_Texture* texture) {
  if (!texture || texture->GetTableSlot() < 0) return;
  TableState& t = Table();
  const u16 slot = SlotOf(texture);
  // The texture stays resident here; it is only listed as unneeded, and AddNeeded can take it back
  // by removing the entry.
  if (texture->IsResidencyManaged()) {
    InsertOrdered(t.unneeded, slot);
    return;
  }
  RemoveSlot(t.needed, slot);
  if (texture->GetGroup()) {
    texture->LeaveGroup();
    if (t.groupedCount > 0) --t.groupedCount;
  }
}

void RX3_TextureTable::ReturnTexture(RX3_Texture* texture) {
  if (!texture) return;
  if (IsNeeded(texture)) Table().returned.Append(SlotOf(texture));
  else texture->LeaveGroup();
}

void RX3_TextureTable::ReleaseNeeded() {
  TableState& t = Table();
  // The index moves on only when an entry stays, because RemoveN shifts the next entry into the
  // current place.
  for (u32 i = 0; i < t.needed.Count();) {
    const u16 slot = t.needed[i];
    RX3_Texture* texture = slot < t.count ? t.slots[slot] : nullptr;
    if (!texture) {
      t.needed.RemoveN(i, 1);
      continue;
    }
    texture->LeaveGroup();
    ++i;
  }
  t.groupedCount = 0;
}

bool RX3_TextureTable::IsNeeded(const RX3_Texture* texture) {
  return texture && texture->GetTableSlot() >= 0 && Table().needed.Find(SlotOf(texture)) >= 0;
}

u32 RX3_TextureTable::GetNeededCount() { return Table().needed.Count(); }
u32 RX3_TextureTable::GetReturnedCount() { return Table().returned.Count(); }
u32 RX3_TextureTable::GetUnneededCount() { return Table().unneeded.Count(); }
u16 RX3_TextureTable::GetUnneeded(u32 index) {
  const Array<u16>& set = Table().unneeded;
  return index < set.Count() ? set[index] : RX3_Texture::kNoSlot;
}
void RX3_TextureTable::CountGroupedTexture() { ++Table().groupedCount; }
s32 RX3_TextureTable::GetGroupedCount() { return Table().groupedCount; }

// Clearing kUpdated lets a once-per-frame source run again in the new scene.
void RX3_TextureTable::ClearSourcesUpdated() {
  const PointerArray& dynamic = Table().dynamic;
  for (u32 i = 0; i < dynamic.Count(); ++i)
    if (RX3_TextureSource* source = SourceOf(dynamic[i])) source->m_SourceFlags &= ~RX3_TextureSource::kUpdated;
}

void RX3_TextureTable::UpdateSourcesBeforeViews() {
  const PointerArray& dynamic = Table().dynamic;
  for (u32 i = 0; i < dynamic.Count(); ++i)
    if (RX3_TextureSource* source = SourceOf(dynamic[i])) source->RunUpdate();
}

void RX3_TextureTable::UpdateSourcesAfterFrame() {
  const PointerArray& dynamic = Table().dynamic;
  for (u32 i = 0; i < dynamic.Count(); ++i)
    if (RX3_TextureSource* source = SourceOf(dynamic[i])) source->RunAfterFrame();
}

void RX3_TextureTable::FinishSources() {
  const PointerArray& dynamic = Table().dynamic;
  for (u32 i = 0; i < dynamic.Count(); ++i)
    if (RX3_TextureSource* source = SourceOf(dynamic[i])) source->Finish();
}

void RX3_TextureTable::NotifyDynamicTextures(u32 value) {
  const PointerArray& dynamic = Table().dynamic;
  for (u32 i = 0; i < dynamic.Count(); ++i)
    if (RX3_TextureSource* source = SourceOf(dynamic[i])) source->Notify(value);
}

u32 RX3_TextureTable::GetDynamicCount() { return Table().dynamic.Count(); }
u32 RX3_TextureTable::GetSlotCount() { return Table().count; }
u32 RX3_TextureTable::GetCapacity() { return Table().capacity; }
RX3_Texture* RX3_TextureTable::GetAt(u32 slot) { return slot < Table().count ? Table().slots[slot] : nullptr; }
s16 RX3_TextureTable::GetRegistrationCount() { return Table().registrationCount; }
bool RX3_TextureTable::IsDirty() { return Table().dirty; }
RX3_TextureTable::Timings RX3_TextureTable::GetTimings() { return Table().timings; }

void RX3_TextureTable::Reset() {
  TableState& t = Table();
  // The textures outlive the table, so their numbers are reset; a stale one could make a later
  // Register replace another texture.
  for (u32 i = 0; i < t.count; ++i)
    if (t.slots[i]) t.slots[i]->SetTableSlot(-1);
  ::operator delete[](static_cast<void*>(t.slots));
  t.slots = nullptr;
  t.count = t.capacity = 0;
  t.dynamic.Free();
  t.needed.Free();
  t.returned.Free();
  t.unneeded.Free();
  t.groupedCount = 0;
  t.registrationCount = 0;
  t.dirty = false;
  t.reportedFull = false;
  t.timings = {};
}

void RX3_TextureManager::SetMemoryBudget(u32 bytes, u32) { g_MemoryBudget = bytes; }
u32 RX3_TextureManager::GetMemoryBudget() { return g_MemoryBudget; }

void RX3_TextureManager::ReleaseTextures() {
  TableState& t = Table();
  for (u32 i = 0; i < t.count; ++i) {
    if (!t.slots[i]) continue;
    // Slots stay filled, so the textures remain registered and RequestMissingTextures can build
    // their device textures again.
    t.slots[i]->FreeDeviceTexture();
    t.slots[i]->SetRequested(false);
  }
}
