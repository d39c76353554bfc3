// The engine's side of its sound objects: creation into the tables, the released list and
// its flush, validity tests and the object reference registry.
#include <cstdint>

#include "engine/base/loa/interface.h"
#include "keel/memory/ref32.h"
#include "keel/thread/threadid.h"
#include "slib/core/host.h"
#include "slib/core/slibengine.h"
#include "slib/services/soundbank.h"
#include "slib/data/sounddata.h"
#include "slib/objects/soundobject.h"

namespace SLib {

namespace {

// Registry keys are the objects' 32-bit references (the low half of the address, unique
// inside the engine arena).
u32 ObjectKey(const void* object) { return static_cast<u32>(reinterpret_cast<uintptr_t>(object)); }

}  // namespace

SoundObject* EngineBase::CreateSoundObject(SoundData* data) { return SLib::CreateSoundObject(data); }

// Kinds 7, 5 and 6 each have a table to themselves, so filling one does not block the others; the
// remaining kinds share m_Table512.
InstanceTable& EngineBase::TableForKind(u32 kind) {
  switch (kind) {
    case 7: return m_Table128;
    case 5: return m_Table64;
    case 6: return m_Table32;
    default: return m_Table512;
  }
}

// Takes a capacity, not a kind. A number that matches no table gives m_Table512.
const InstanceTable& EngineBase::GetTable(u32 capacity) const {
  switch (capacity) {
    case 128: return m_Table128;
    case 64: return m_Table64;
    case 32: return m_Table32;
    default: return m_Table512;
  }
}

u32 EngineBase::GetLiveObjectCount() const {
  return m_Table512.Count() + m_Table128.Count() + m_Table64.Count() + m_Table32.Count();
}

// Returns null for null data, a full table, or an object that cannot be created or bound. The
// table is checked before creation, so a full one leaves nothing to undo, and the object joins it
// only after Bind has succeeded.
SoundObject* EngineBase::CreateInstance(SoundData* data, u32 creationFlags, u32 priority, EndCallback endCallback,
                                        void* callbackData, void* owner) {
  const u32 flags = m_CreationFlags | creationFlags;
  if (!data) return nullptr;
  InstanceTable& table = TableForKind(data->kind);
  if (table.IsFull()) return nullptr;
  SoundObject* object = CreateSoundObject(data);
  if (!object) return nullptr;
  // Set ahead of Bind, so the flag is already on the object when Bind runs; the other creation
  // flags are applied afterwards.
  if (flags & kCreateMusic) object->flags |= SoundObject::kFlagMusic;
  // A failed bind has released the object: the next flush deletes it.
  if (!object->Bind(data, priority)) return nullptr;
  table.Append(object);
  if (flags & kCreateLooped) object->loop = 1;
  if (flags & kCreateKeepWhenStopped) object->flags &= ~SoundObject::kFlagReleaseWhenStopped;
  if (flags & kCreateRandomStart) object->flags |= SoundObject::kFlagRandomStart;
  object->callback = endCallback;
  object->userData = callbackData;
  object->owner = owner;
  if (!(flags & kCreateNoGlobalPause)) {
    // The new object takes on the pauses already in force. If its owner belongs to the focus
    // object, only the general pause is lifted: with general and one other reason set, the other
    // still pauses it.
    u32 reasons = m_PauseReasons;
    if (owner && m_FocusObject) {
      const Host& host = GetHost();
      if (host.ownerObject && host.ownerObject(owner) == m_FocusObject) reasons &= ~SoundObject::kGeneralPause;
    }
    if (reasons) object->AddPauseMask(reasons);
  }
  object->Request(SoundObject::kRequestPlay);
  // A paused or deferred object keeps its play request for later processing; otherwise the request
  // is carried out before the caller gets the object.
  if (object->pauseMask == 0 && !(flags & kCreateDeferred)) object->ProcessRequest();
  return object;
}

// The callback is cleared before Release, so that releasing the object cannot call back into a
// caller that has given it up.
void EngineBase::ReleaseInstance(SoundObject* object) {
  if (!object) return;
  object->callback = nullptr;
  object->userData = nullptr;
  object->Release();
}

// stopArgument is only tested for null: with one the stop is left as a request, without one Stop
// runs at once. Setting the release flag overrides an earlier kCreateKeepWhenStopped, so the
// object does not linger after it stops.
void EngineBase::StopInstance(SoundObject* object, void* stopArgument, u32 forget) {
  if (!object) return;
  if (forget) {
    object->callback = nullptr;
    object->userData = nullptr;
  }
  object->flags |= SoundObject::kFlagReleaseWhenStopped;
  if (stopArgument)
    object->Request(SoundObject::kRequestStop);
  else
    object->Stop();
}

// Validity means being in one of the four tables. FlushReleasedInstances takes an object out of
// its table just before deleting it, so one still waiting there can test as valid.
u32 EngineBase::IsValidObject(const void* pointer) const {
  if (!pointer) return 0;
  const auto* object = static_cast<const SoundObject*>(pointer);
  for (const InstanceTable* table : {static_cast<const InstanceTable*>(&m_Table512), static_cast<const InstanceTable*>(&m_Table64),
                                     static_cast<const InstanceTable*>(&m_Table32), static_cast<const InstanceTable*>(&m_Table128)})
    if (table->Find(object) >= 0) return 1;
  return 0;
}

void EngineBase::AddReleasedInstance(SoundObject* object) {
  // Every live object is in one table and goes on the list once, so the list never
  // overflows; a full list still never writes past its end.
  if (m_ReleasedCount < kReleasedCapacity) m_Released[m_ReleasedCount++] = object;
}

// With repeat the call blocks until the released list is empty; without it one pass deletes what
// has drained and leaves the rest for a later flush.
void EngineBase::FlushReleasedInstances(bool repeat) {
  for (;;) {
    u32 freed = 0;
    for (u32 i = 0; i < m_ReleasedCount;) {
      SoundObject* object = m_Released[i];
      if (!object->IsDrained()) {
        ++i;
        continue;
      }
      // The tables are searched without the object's data, which may be gone already.
      for (InstanceTable* table : {static_cast<InstanceTable*>(&m_Table512), static_cast<InstanceTable*>(&m_Table128),
                                   static_cast<InstanceTable*>(&m_Table64), static_cast<InstanceTable*>(&m_Table32)})
        if (table->Remove(object)) break;
      delete object;
      // The last object fills the gap and i stays put, so it is examined next: with A, B, C and A
      // deleted, the list becomes C, B. Order in the list therefore means nothing.
      m_Released[i] = m_Released[--m_ReleasedCount];
      m_Released[m_ReleasedCount] = nullptr;
      ++freed;
    }
    if (!repeat || m_ReleasedCount == 0) return;
    // Voices drain on the device's thread: give it the processor before looking again.
    if (freed == 0) Keel::YieldThread();
  }
}

// The first flush clears what was already released, and the second waits for the objects that
// ReleaseAll has just let go.
void EngineBase::ReleaseAllInstances() {
  FlushReleasedInstances(true);
  for (InstanceTable* table : {static_cast<InstanceTable*>(&m_Table512), static_cast<InstanceTable*>(&m_Table32),
                               static_cast<InstanceTable*>(&m_Table64), static_cast<InstanceTable*>(&m_Table128)})
    table->ReleaseAll();
  FlushReleasedInstances(true);
}

// The first use inserts a count of 1 and later ones raise it in place, so two calls need two
// EngineObjectUnref calls before the entry goes. An element size of 0 turns all four registry
// methods into no-ops.
void EngineBase::EngineObjectRefCount(const void* object) {
  if (!object || m_ObjectReferences.ElementSize() == 0) return;
  if (auto* uses = static_cast<u32*>(m_ObjectReferences.Get(ObjectKey(object), nullptr))) {
    ++*uses;
    return;
  }
  const u32 one = 1;
  m_ObjectReferences.Insert(ObjectKey(object), &one);
}

// An object that is not in the registry is ignored, and an entry is removed on reaching 0, so a
// count never wraps below zero.
void EngineBase::EngineObjectUnref(const void* object) {
  if (!object || m_ObjectReferences.ElementSize() == 0) return;
  auto* uses = static_cast<u32*>(m_ObjectReferences.Get(ObjectKey(object), nullptr));
  if (!uses) return;
  if (--*uses == 0) m_ObjectReferences.Remove(ObjectKey(object));
}

u32 EngineBase::EngineObjectUses(const void* object) const {
  if (!object || m_ObjectReferences.ElementSize() == 0) return 0;
  const auto* uses = static_cast<const u32*>(m_ObjectReferences.Get(ObjectKey(object), nullptr));
  return uses ? *uses : 0;
}

// Drops the entry whatever its count, and tells whether there was one.
bool EngineBase::EngineObjectForget(const void* object) {
  if (!object || m_ObjectReferences.ElementSize() == 0) return false;
  if (!m_ObjectReferences.Get(ObjectKey(object), nullptr)) return false;
  m_ObjectReferences.Remove(ObjectKey(object));
  return true;
}

// Priorities must be strictly below the limit: with 50, an object of 49 goes and one of 50 stays.
// Chained children and objects updated by a parent are spared here, since they are reached through
// ReleaseChildren. The flushes do not repeat, so objects still draining are left for a later one.
void EngineBase::DestroyUnderPriority(u32 limit) {
  if (m_Started != 1) return;
  constexpr u32 kSpared = SoundObject::kFlagChainedChild | SoundObject::kFlagParentUpdates;
  const auto below = [limit](SoundObject* object) {
    return !(object->flags & kSpared) && static_cast<u32>(object->GetPriority()) < limit;
  };
  FlushReleasedInstances(false);
  for (InstanceTable* table : {static_cast<InstanceTable*>(&m_Table512), static_cast<InstanceTable*>(&m_Table32),
                               static_cast<InstanceTable*>(&m_Table64), static_cast<InstanceTable*>(&m_Table128)}) {
    for (u32 i = 0; i < table->Count(); ++i)
      if (below(table->Item(i))) table->Item(i)->ReleaseChildren();
    // A second pass over the same table, because releasing children may already have released some
    // of its objects; the state test keeps those from being released twice.
    for (u32 i = 0; i < table->Count(); ++i)
      if (SoundObject* object = table->Item(i); object->state != SoundObject::kStateReleased && below(object))
        object->Release();
  }
  FlushReleasedInstances(false);
}

// ---- The sound data registry.

SoundData* EngineBase::CreateSoundData(u32 kind) { return SLib::CreateSoundData(kind); }

// The registry stores a 32-bit reference and does not own the object. Kind 10 also joins
// m_PendingData, while other kinds count as requested straight away.
void EngineBase::RegisterResource(SoundData* data) {
  if (!data) return;
  const u32 reference = Keel::ToRef32(data);
  m_SoundDataRegistry.Insert(data->key, &reference);
  if (data->kind == 10)
    m_PendingData.Append(data);
  else
    data->flags |= SoundData::kRequested;
}

void EngineBase::UnregisterResource(SoundData* data) {
  if (!data) return;
  const s32 pending = m_PendingData.Find(data);
  if (pending >= 0) m_PendingData.RemoveN(static_cast<u32>(pending), 1);
  // Only the registry's own entry for the object: a later object of the key keeps its place.
  if (auto* reference = static_cast<u32*>(m_SoundDataRegistry.Get(data->key, nullptr)))
    if (Keel::FromRef32(*reference) == data) m_SoundDataRegistry.Remove(data->key);
}

// Returns null for an unknown key. The data cache uses this to check that a queued record still
// exists before it loads the head.
SoundData* EngineBase::FindResource(u32 key) const {
  const auto* reference = static_cast<const u32*>(m_SoundDataRegistry.Get(key, nullptr));
  return reference ? static_cast<SoundData*>(Keel::FromRef32(*reference)) : nullptr;
}

// Does nothing further when the loading interface's Release returns false. Otherwise the order
// matters: the record leaves the registry so that it can no longer be found, then every object
// using it is released.
void EngineBase::ReleaseResource(SoundData* data) {
  if (!data) return;
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(data)) return;
  UnregisterResource(data);
  FlushReleasedInstances(true);
  for (InstanceTable* table : {static_cast<InstanceTable*>(&m_Table512), static_cast<InstanceTable*>(&m_Table32),
                               static_cast<InstanceTable*>(&m_Table64), static_cast<InstanceTable*>(&m_Table128)})
    for (u32 i = 0; i < table->Count(); ++i) {
      SoundObject* object = table->Item(i);
      if (object->data != data) continue;
      // A chained object is detached first, so that its parent does not hold on to an object the
      // flush below deletes.
      if (object->parentKind == SoundObject::kLinkChained && object->parent)
        static_cast<SoundObject*>(object->parent)->DetachChild(object);
      object->Release();
    }
  // Waits until the released objects are deleted, since they point at the data that is unloaded
  // next.
  FlushReleasedInstances(true);
  data->Unload();
  delete data;
}

// When the loading interface's Release returns false the list and its items stay as they are.
// Otherwise Unmerge runs while the items still exist, and each item then goes through
// ReleaseResource, which asks the interface again for that item.
void EngineBase::ReleaseResourceList(SoundBankResource* list) {
  if (!list) return;
  if (loa::Interface* loading = loa::GetInterface())
    if (!loading->Release(list)) return;
  list->Unmerge();
  for (u32 i = 0; i < list->itemCount; ++i) ReleaseResource(list->Item(i));
  delete[] list->items;
  delete[] list->savedItems;
  delete list;
}

void* LoadSoundResource(loa::RequestSlot* slot) {
  const u32 kind = slot->userValue;
  // Accepts 3, 5 to 11 and 13; any other kind gives null before anything is created.
  if (kind < 3 || kind > 13 || kind == 4 || kind == 12) return nullptr;
  EngineBase* engine = GetEngine();
  SoundData* data = engine ? engine->CreateSoundData(kind) : CreateSoundData(kind);
  if (!data) return nullptr;
  if (!LoadSoundData(data, slot->key)) {
    delete data;
    return nullptr;
  }
  // A wave that is not streamed asks for its data right away, while a streamed one is left to be
  // read later.
  if (kind == 10 && !(data->data->Flags() & WaveData::kStreamed)) data->RequestData();
  if (engine) engine->RegisterResource(data);
  return data;
}

void* LoadSoundResourceMarked(loa::RequestSlot* slot) {
  EngineBase* engine = GetEngine();
  // Marked creation is an engine-wide setting, so it is switched on only around the load and
  // switched off again even when the load returns null.
  if (engine) engine->SetMarkedCreation(true);
  auto* data = static_cast<SoundData*>(LoadSoundResource(slot));
  if (engine) engine->SetMarkedCreation(false);
  if (data) data->flags |= SoundData::kMarked;
  return data;
}

namespace {

// Without a loading interface or a key nothing is requested and out is left untouched, so the
// caller should set it beforehand.
void RequestSound(const u32* key, u32* out, u32 kind, loa::Loader loader) {
  loa::Interface* loading = loa::GetInterface();
  if (!loading || !key) return;
  // Waves load at once, every other kind in the background.
  loading->Request(*key, out, loader, kind, kind == 10 ? 0 : 1);
}

}  // namespace

void RequestSoundResource(const u32* key, u32* out, u32 kind) { RequestSound(key, out, kind, &LoadSoundResource); }

void RequestSoundResourceMarked(const u32* key, u32* out, u32 kind) {
  RequestSound(key, out, kind, &LoadSoundResourceMarked);
}

}  // namespace SLib
