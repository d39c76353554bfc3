/*
 * Runs an animation tree for one object and keeps the state kits whose named states the tree's
 * nodes can play. Kits come from the data file or from scripts; two parallel lists hold the kit
 * references and a flag that tells the two origins apart, and both must change together. Loading
 * creates the instance and requests its kits, Reinit drops script kits and empties the tree, and
 * each Apply takes the tree from update to submitted pose.
 */
#include "engine/anim/control/statemodifier.h"

#include <cstring>

#include "engine/anim/sklmodifier.h"
#include "engine/anim/statekit.h"
#include "engine/anim/control/statelibrary.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

// Files of version 0 name one kit; later ones a counted list.
constexpr u32 kFirstVersionWithKitList = 1;
constexpr u32 kKitKeyBytes = 4;

}  // namespace

Modifier* StateModifier::CreatePrototype(u32) { return new StateModifier; }

// After Destroy the lists are already empty, so the second ReleaseKits finds nothing and no kit is
// released twice.
StateModifier::~StateModifier() {
  m_Tree.Clear();
  m_Signals.Clear();
  ReleaseKits(false);
}

// Null stands both for an index past the end and for a slot holding 0, so callers that walk the
// list have to test each kit.
StateKit* StateModifier::Kit(u32 index) const {
  return index < m_Kits.Count() ? static_cast<StateKit*>(Keel::FromRef32(m_Kits[index])) : nullptr;
}

void StateModifier::ReleaseKits(bool scriptKitsOnly) {
  // Walks from the end because removal shifts the later entries down: with three kits it visits 2,
  // 1, 0, and the shifted ones have been seen already.
  for (u32 i = m_Kits.Count(); i-- > 0;) {
    if (scriptKitsOnly && !RunTimeFlag(i)) continue;
    StateKit* kit = Kit(i);
    m_Kits.RemoveN(i, 1);
    if (i < m_Flags.Count()) m_Flags.RemoveN(i, 1);
    StateKit::Release(kit);
  }
}

// On false the lists are as before and the kit's use still belongs to the caller, which must
// release it.
bool StateModifier::AddKit(StateKit* kit, u8 runTimeFlag) {
  if (!m_Kits.Append(Keel::ToRef32(kit))) return false;
  if (!m_Flags.Append(runTimeFlag)) {
    // Takes the kit back out so that the flag at an index keeps describing the kit at that index.
    m_Kits.RemoveN(m_Kits.Count() - 1, 1);
    return false;
  }
  return true;
}

u32 StateModifier::FindKit(const StateKit* kit) const {
  for (u32 i = 0; i < m_Kits.Count(); ++i)
    if (Kit(i) == kit) return i;
  // The count means "not held"; callers compare against it.
  return m_Kits.Count();
}

StateKitEntry* StateModifier::FindState(const char* name) const {
  if (!name) name = "";
  // The first match wins, so a kit from the file hides a state of the same name in one added later
  // by a script.
  for (u32 k = 0; k < m_Kits.Count(); ++k) {
    const StateKit* kit = Kit(k);
    if (!kit) continue;
    for (u32 i = 0; i < kit->Count(); ++i) {
      StateKitEntry* entry = kit->Entry(i);
      if (entry && std::strcmp(entry->name ? entry->name : "", name) == 0) return entry;
    }
  }
  return nullptr;
}

void StateModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  ReleaseKits(false);
  m_Tree.Clear();
  m_Signals.Cleanup();
  // With flag 0 the emptied object stays allocated.
  if (flag) delete this;
}

void StateModifier::FindSkeleton() {
  GameObject* object = OwnerObject();
  auto* skeleton = static_cast<SklModifier*>(object ? object->GetModifier(SklModifier::kType, 0) : nullptr);
  // A skeleton without data counts as none, which leaves PostLoadFinish to search again once
  // loading is done.
  m_Skeleton = skeleton && skeleton->GetSkeletonData() ? skeleton : nullptr;
  m_Tree.SetSkeleton(m_Skeleton);
}

void StateModifier::Reinit() {
  Modifier::Reinit();
  // Only kits flagged as added at run time go; those from the file stay for the next run.
  ReleaseKits(true);
  m_Tree.Clear();
  FindSkeleton();
  m_Tree.SetSignalSet(&m_Signals);
  m_Signals.Cleanup();
}

void StateModifier::PostLoadFinish() {
  if (!m_Skeleton) FindSkeleton();
}

void StateModifier::Apply() {
  // Without a root there is nothing to play, and no pose is submitted.
  if (!m_Tree.GetRoot()) return;
  m_Tree.Update();
  m_Tree.PropagateWeights();
  m_Tree.Advance(FrameTimer::GetDeltaTime(), 1);
  m_Tree.Collect();
  m_Tree.SubmitPose();
}

void StateModifier::Update() { m_Signals.Cleanup(); }

void StateModifier::RegisterScriptLibrary() { RegisterStateLibrary(); }

Modifier* StateModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<StateModifier*>(existing);
  if (!instance) instance = new StateModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  // The tree must point at this instance's own signal set, so it is set for each instance made or
  // reused.
  instance->m_Tree.SetSignalSet(&instance->m_Signals);
  return instance;
}

Modifier* StateModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  Modifier* copy = Create(newOwner, existing);
  if (copy) CopyBaseTo(copy, newOwner);
  return copy;
}

bool StateModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadStateObject) != nullptr;
}

void* LoadStateObject(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  StateModifier prototype;
  auto* state = static_cast<StateModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!state) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!state->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete state;
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  // Version 0 has no count before its single key, so a count of 1 lets both layouts share the
  // reading loop.
  u32 count = 1;
  if (header.Version() >= kFirstVersionWithKitList) {
    count = in.U32();
    // Checks the count against the bytes left before memory is sized by it: 1000 kits need 4000
    // bytes.
    if (in.Ok() && !in.Fits(count, kKitKeyBytes)) in.Fail();
  }
  Array<u32> keys;
  if (in.Ok() && !keys.Resize(count)) in.Fail();
  for (u32 i = 0; i < count && in.Ok(); ++i) keys[i] = in.U32();
  // The outcome is kept before the reader under the cursor is closed.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("State file", slot->key, "the file ends inside its kit list");
    delete state;
    return nullptr;
  }
  // Version 0 names one kit; its null key means none.
  if (header.Version() < kFirstVersionWithKitList && keys[0] == 0) count = 0;
  // Both lists get their final size first, because each request below holds the address of an
  // element that growing the list could move.
  if (!state->m_Kits.Resize(count) || !state->m_Flags.Resize(count)) {
    delete state;
    return nullptr;
  }
  loa::Interface* service = loa::GetInterface();
  for (u32 i = 0; i < count; ++i) {
    // A null key keeps its slot at 0, and FindState skips it.
    state->m_Kits[i] = 0;
    state->m_Flags[i] = 0;
    if (keys[i] && service) service->Request(keys[i], &state->m_Kits[i], &LoadStateKit, 0, 1);
  }
  // Nothing is flushed here, so kit slots may still be 0 on return.
  return state;
}
