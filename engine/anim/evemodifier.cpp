#include "engine/anim/evemodifier.h"

#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Effect lists: version 3 stores object keys only, version 4 and later records by kind.
constexpr u32 kFirstVersionWithEffects = 3;
constexpr u32 kFirstVersionWithEffectKinds = 4;

bool ReadEveEffects(worldfile::Cursor& in, EveEffectList& list, u32 version) {
  const u32 n = in.U32();
  if (!in.Ok() || !in.Fits(n, version >= kFirstVersionWithEffectKinds ? 8 : 4)) return false;
  for (u32 i = 0; i < n; ++i) {
    u32 index = i, kind = EveEffect::kObject, value = 0;
    if (version >= kFirstVersionWithEffectKinds) {
      index = in.U32();
      kind = in.U32();
      if (kind == EveEffect::kObject || kind == EveEffect::kWorldId) value = in.U32();
    } else {
      value = in.U32();
    }
    if (!in.Ok() || !list.Append(index, kind, value)) return false;
    if (index + 1 > list.nextIndex) list.nextIndex = index + 1;
  }
  return true;
}

}  // namespace

EveEffect* EveEffectList::Append(u32 index, u32 kind, u32 value) {
  auto* entry = new (std::nothrow) EveEffect;
  if (!entry) return nullptr;
  entry->index = index;
  entry->kind = kind;
  entry->value = value;
  entry->prev = tail;
  if (tail)
    tail->next = entry;
  else
    head = entry;
  tail = entry;
  ++count;
  return entry;
}

EveEffectList* EveEffectList::Copy() const {
  auto* copy = new (std::nothrow) EveEffectList;
  if (!copy) return nullptr;
  for (const EveEffect* e = head; e; e = e->next) {
    if (!copy->Append(e->index, e->kind, e->value)) {
      delete copy;
      return nullptr;
    }
  }
  copy->nextIndex = nextIndex;
  return copy;
}

void EveEffectList::Clear() {
  while (head) {
    EveEffect* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
  count = 0;
}

Modifier* EveModifier::CreatePrototype(u32) { return new EveModifier; }

EveModifier::~EveModifier() {
  keys.Free();
  player.Release();
  delete effects;
}

void EveModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  if (player.StateCount()) player.Release();
  player.effects = nullptr;
  delete effects;
  effects = nullptr;
  if (flag) delete this;
}

void EveModifier::Reinit() {
  Modifier::Reinit();
  player.Restart();
}

void EveModifier::Apply() {
  if (player.resource) player.Advance(FrameTimer::GetDeltaTime());
}

Modifier* EveModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<EveModifier*>(existing);
  if (!instance) instance = new EveModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* EveModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<EveModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  delete copy->effects;
  copy->effects = effects ? effects->Copy() : new (std::nothrow) EveEffectList;
  copy->player.Bind(static_cast<GameObject*>(newOwner), player.resource, 1, copy->effects);
  if (!copy->keys.Resize(keys.Count())) copy->keys.Free();
  for (u32 i = 0; i < copy->keys.Count(); ++i) copy->keys[i] = keys[i];
  CopyBaseTo(copy, newOwner);
  return copy;
}

void EveModifier::OnHierarchyChanged(GameObject* object, GameObject* replacement) {
  if (!effects) return;
  bool changed = false;
  for (EveEffect* e = effects->head; e; e = e->next) {
    if (e->kind != EveEffect::kObject || !e->value || Keel::FromRef32(e->value) != object) continue;
    e->value = Keel::ToRef32(replacement);
    changed = true;
  }
  if (changed) player.Restart();
}

bool EveModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadEveObject) != nullptr;
}

void EveModifier::PostLoadResolve() {
  if (effects && dataVersion >= kFirstVersionWithEffects)
    for (EveEffect* e = effects->head; e; e = e->next)
      if (e->kind == EveEffect::kObject && e->value) GameObject::ResolveReference(&e->value, "Event-track target");
  auto* resource = static_cast<EventTrackResource*>(Keel::FromRef32(trackRef));
  trackRef = 0;
  if (resource) resource->ResolveOnce();
  player.Bind(OwnerObject(), resource, 1, effects);
  if (resource) resource->Release();  // the loader's use; the player holds its own
}

const EveModifier::KeyEntry* EveModifier::FindEntry(u32 key) const {
  for (u32 i = 0; i < keys.Count(); ++i)
    if (keys[i].key == key) return &keys[i];
  return nullptr;
}

void* LoadEveObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  EveModifier prototype;
  auto* eve = static_cast<EveModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!eve) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!eve->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete eve;
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // The modifier header's data version (the data-file header's in current files).
  const u32 version = eve->dataVersion;
  const u32 trackKey = in.U32();
  if (in.Ok() && trackKey)
    if (loa::Interface* service = loa::GetInterface()) service->Request(trackKey, &eve->trackRef, &LoadEventTrackSet, 0, 1);
  const u32 pairs = in.U32();
  bool read = in.Ok() && in.Fits(pairs, 8 + EveModifier::kSkippedPairBytes) && eve->keys.Resize(pairs);
  for (u32 i = 0; read && i < pairs; ++i) {
    eve->keys[i].value = in.U32();
    eve->keys[i].key = in.U32();
    read = in.Skip(EveModifier::kSkippedPairBytes);
  }
  eve->effects = new (std::nothrow) EveEffectList;
  if (read && !eve->effects) read = false;
  if (read && version >= kFirstVersionWithEffects) read = ReadEveEffects(in, *eve->effects, version);
  if (read) read = in.Skip(4);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Event-track file", slot->key, "the file ends inside its fields or a count is beyond it");
    delete eve;
    return nullptr;
  }
  return eve;
}
