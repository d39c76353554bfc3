/*
 * Loads an event-track modifier and keeps its player, target list and labels in step through
 * copying, hierarchy changes and destruction. LoadEveObject reads the file and requests the track
 * set into setRef; PostLoadResolve later turns that reference into a bound player, which Apply
 * advances. The modifier owns the target list while the player is only given a pointer to it, so
 * the player has to let go before the list is freed.
 */
#include "engine/anim/evemodifier.h"

#include "engine/anim/evelibrary.h"

#include <new>

#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Target lists by the modifier header's version: none up to version 2, object keys indexed by
// position in version 3, records by kind from version 4 on.
constexpr u32 kFirstVersionWithTargets = 3;
constexpr u32 kFirstVersionWithTargetKinds = 4;

bool ReadEveTargets(worldfile::Cursor& in, EveEffectList& list, u32 version) {
  const u32 n = in.U32();
  // The count is checked against the bytes left before anything is allocated: 1000 entries need at
  // least 4000 bytes in version 3. From version 4 on, 8 is the smallest record (index and kind),
  // and the test in the loop catches an end inside a longer one.
  if (!in.Ok() || !in.Fits(n, version >= kFirstVersionWithTargetKinds ? 8 : 4)) return false;
  for (u32 i = 0; i < n; ++i) {
    // These defaults are what a version 3 entry means: its position is its index and its value is
    // an object key.
    u32 index = i, kind = EveEffect::kObject, value = 0;
    if (version >= kFirstVersionWithTargetKinds) {
      index = in.U32();
      kind = in.U32();
      // Other kinds store no value word; reading one would shift every later entry.
      if (kind == EveEffect::kObject || kind == EveEffect::kWorldId) value = in.U32();
    } else {
      value = in.U32();
    }
    if (!in.Ok() || !list.Append(index, kind, value)) return false;
    // Entries may come in any index order: 4 and then 1 leave nextIndex at 5.
    if (index + 1 > list.nextIndex) list.nextIndex = index + 1;
  }
  return true;
}

}  // namespace

// Leaves nextIndex alone; whoever appends has to maintain it.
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
      // The destructor frees the entries copied so far, so a partial list is not handed out.
      delete copy;
      return nullptr;
    }
  }
  // Append does not set this, so it is carried over separately.
  copy->nextIndex = nextIndex;
  return copy;
}

void EveEffectList::Clear() {
  while (head) {
    // Read before the delete, since the link lives in the entry being freed.
    EveEffect* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
  count = 0;
}

Modifier* EveModifier::CreatePrototype(u32) { return new EveModifier; }

EveModifier::~EveModifier() {
  labels.Free();
  // Comes before the list is deleted, because the player was bound with a pointer to it.
  player.Release();
  delete targets;
}

void EveModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  // Unbind first, then drop the player's list pointer, then free the list; another order would
  // leave the player with a dangling pointer.
  if (player.StateCount()) player.Unbind();
  player.effects = nullptr;
  delete targets;
  // The destructor deletes targets again, so it must be null by then.
  targets = nullptr;
  if (flag) delete this;
}

void EveModifier::Reinit() {
  Modifier::Reinit();
  player.Restart();
}

void EveModifier::RegisterScriptLibrary() { RegisterEveLibrary(); }

void EveModifier::Apply() {
  // There is no set until PostLoadResolve or Duplicate has bound one.
  if (player.resource) player.Advance(FrameTimer::GetDeltaTime());
}

Modifier* EveModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<EveModifier*>(existing);
  // An instance passed in is reused, and only its owner is changed here.
  if (!instance) instance = new EveModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* EveModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<EveModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  // A reused instance may already hold a list, which would leak when the pointer is overwritten.
  delete copy->targets;
  copy->targets = targets ? targets->Copy() : new (std::nothrow) EveEffectList;
  // The set is shared but the list is the copy's own, so a later OnHierarchyChanged on one
  // modifier leaves the other's targets alone.
  copy->player.Bind(static_cast<GameObject*>(newOwner), player.resource, 1, copy->targets);
  // Without memory the copy is still returned, with no labels; the loop below then does nothing.
  if (!copy->labels.Resize(labels.Count())) copy->labels.Free();
  for (u32 i = 0; i < copy->labels.Count(); ++i) copy->labels[i] = labels[i];
  CopyBaseTo(copy, newOwner);
  return copy;
}

void EveModifier::OnHierarchyChanged(GameObject* object, GameObject* replacement) {
  bool changed = false;
  for (EveEffect* e = targets ? targets->head : nullptr; e; e = e->next) {
    // A zero value means no object and is skipped before the comparison.
    if (e->kind != EveEffect::kObject || !e->value || Keel::FromRef32(e->value) != object) continue;
    e->value = Keel::ToRef32(replacement);
    changed = true;
  }
  // One restart after the loop, however many entries changed.
  if (changed) player.Restart();
  player.ReplaceObject(object, replacement);
}

bool EveModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadEveObject) != nullptr;
}

void EveModifier::PostLoadResolve() {
  auto* set = static_cast<EventTrackSet*>(Keel::FromRef32(setRef));
  // The reference moves into the local, and the use it stands for is dropped at the end.
  setRef = 0;
  if (set) set->ResolveOnce();
  // The object keys become objects; a file without a target list has none to resolve.
  if (targets && version >= kFirstVersionWithTargets)
    for (EveEffect* e = targets->head; e; e = e->next)
      if (e->kind == EveEffect::kObject && e->value) GameObject::ResolveReference(&e->value, "Event-track target");
  // Binds after the keys have become objects and before the loader's use is released, so the set
  // is not left without a user in between.
  player.Bind(OwnerObject(), set, 1, targets);
  if (set) set->Release();  // the loader's use; the player holds its own
}

const EveModifier::Label* EveModifier::FindLabel(u32 key) const {
  for (u32 i = 0; i < labels.Count(); ++i)
    if (labels[i].key == key) return &labels[i];
  return nullptr;
}

void* LoadEveObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  // Only serves to call Create, which makes the real object on the heap.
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
  // The target list's form follows the modifier header's version.
  const u32 version = eve->version;
  const u32 setKey = in.U32();
  const u32 count = in.U32();
  // One label takes 8 + 36 = 44 bytes, so 100 labels need 4400 bytes left; the check precedes
  // Resize so that a bad count allocates nothing.
  bool read = in.Ok() && in.Fits(count, EveModifier::kLabelBytes) && eve->labels.Resize(count);
  for (u32 i = 0; read && i < count; ++i) {
    eve->labels[i].time = in.F32();
    eve->labels[i].key = in.U32();
    read = in.Skip(EveModifier::kSkippedLabelBytes);
  }
  // Made for every version, so a file from before target lists gets an empty one.
  eve->targets = new (std::nothrow) EveEffectList;
  if (read && !eve->targets) read = false;
  if (read && version >= kFirstVersionWithTargets) read = ReadEveTargets(in, *eve->targets, version);
  // One more word follows the targets; a file that ends before it is refused.
  if (read) read = in.Skip(4);
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Event-track file", slot->key, "the file ends inside its fields or a count is beyond it");
    delete eve;
    return nullptr;
  }
  // Asked for once the file is read: the service writes the set into the modifier later, so a
  // refused file must not have asked.
  if (setKey != GameObject::kNullKey)
    if (loa::Interface* service = loa::GetInterface()) service->Request(setKey, &eve->setRef, &LoadEventTrackSet, 0, 1);
  // The player is still unbound here; PostLoadResolve binds it.
  return eve;
}
