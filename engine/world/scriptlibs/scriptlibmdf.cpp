// The MDF_ script library: scripts handle any modifier through it, whatever its type. The
// functions act on the script's own modifier (the target instance), the finders on the
// target object or the loaded worlds. Thirty entries, 0x3A9A to 0x3AB7, registered once
// through RegisterMdfLibrary. Main thread only.
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/world/mdflibrary.h"
#include "engine/world/modifier.h"
#include "engine/world/scriptlibs/scriptlibmdf_natives.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace mdflib {
namespace {

// Packs the pair into one property key: (5, 2) gives 0x20005. The halves are added, not masked, so
// pairs stay distinct only while first is within 0 to 0xFFFF; (0x10001, 0) and (1, 1) both give
// 0x10001.
u64 ParamKey(s64 first, s64 second) { return static_cast<u64>(first) + (static_cast<u64>(second) << 16); }

bool WorldLevel(const Modifier* m) { return (m->flags & Modifier::kWorldLevel) != 0; }

// Apply notifications go to world-level modifiers and to those whose owner asks for them.
bool NotifiesApply(Modifier* m) {
  // Decided before the owner is looked at, because a world-level modifier has no owner object that
  // could ask for the notification.
  if (WorldLevel(m)) return true;
  GameObject* o = m->OwnerObject();
  // A modifier without an owner object is not notified, though its flag has already changed by
  // then.
  return o && (o->controlFlags & GameObject::kCtlApplyState);
}

// Sets or clears the flag; whether it changed.
bool SetFlag(Modifier* m, u32 flag, bool on) {
  // The old state has to be read before the flag word is rewritten, or the change could not be
  // detected.
  const bool was = (m->flags & flag) != 0;
  if (on)
    m->flags |= flag;
  else
    m->flags &= ~flag;
  // Setting a set flag or clearing a clear one returns false, which is what keeps repeated script
  // calls from notifying again.
  return was != on;
}

void SetApplyState(Modifier* m, bool on) {
  // SetFlag stands first so that it runs whether or not anyone is notified. The callback therefore
  // already sees the new flag.
  if (SetFlag(m, Modifier::kActiveApply, on) && NotifiesApply(m)) m->OnApplyStateChanged(on, false);
}

void SetRenderState(Modifier* m, bool on) {
  const bool changed = SetFlag(m, Modifier::kActiveRender, on);
  // Unlike the apply state, a world-level modifier gets no render notification: its object is
  // taken as null and the flag changes silently.
  GameObject* o = WorldLevel(m) ? nullptr : m->OwnerObject();
  if (changed && o && (o->controlFlags & GameObject::kCtlRenderState)) m->OnRenderStateChanged(on);
}

World* LoadedWorldAt(s64 index) {
  PointerArray& worlds = WorldManager::Get().worlds;
  // The index is compared at 64 bits, so a value such as 0x100000000 is refused and not narrowed
  // to world 0.
  if (index < 0 || static_cast<u64>(index) >= worlds.Count()) return nullptr;
  return static_cast<World*>(worlds[static_cast<u32>(index)]);
}

// Drops everything above bit 15: 0x12345 becomes 0x2345.
u32 Low16(s64 value) { return static_cast<u32>(value) & 0xFFFF; }

}  // namespace
}  // namespace mdflib

void MDF_ControlApplySet(Modifier* m, s64 on) {
  // Any nonzero value switches on. As in the other functions here, a null modifier makes the call
  // do nothing.
  if (m) mdflib::SetApplyState(m, on != 0);
}
void MDF_ControlRenderSet(Modifier* m, s64 on) {
  if (m) mdflib::SetRenderState(m, on != 0);
}
void MDF_Seti(Modifier* m, s64 first, s64 second, s64 value) {
  if (m) m->SetIntProperty(mdflib::ParamKey(first, second), value, 0);
}
// With no modifier the answer is 0, which looks the same as a property that holds 0.
s64 MDF_Geti(Modifier* m, s64 first, s64 second) { return m ? m->GetIntProperty(mdflib::ParamKey(first, second)) : 0; }
void MDF_Setf(Modifier* m, s64 first, s64 second, f32 value) {
  if (m) m->SetFloatProperty(mdflib::ParamKey(first, second), value);
}
f32 MDF_Getf(Modifier* m, s64 first, s64 second) {
  return m ? m->GetFloatProperty(mdflib::ParamKey(first, second)) : 0.0f;
}
void MDF_Setv(Modifier* m, s64 first, s64 second, const mth::Vector3* value) {
  // A null vector is skipped and leaves the stored property as it is.
  if (m && value) m->SetVectorProperty(mdflib::ParamKey(first, second), value);
}
void MDF_Getv(Modifier* m, s64 first, s64 second, mth::Vector3* out) {
  // The output is written on every path, so a missing modifier and a missing property both read as
  // (0, 0, 0).
  const mth::Vector3* value = m ? m->GetVectorProperty(mdflib::ParamKey(first, second)) : nullptr;
  *out = value ? *value : mth::Vector3{0, 0, 0};
}
// The matrix comes as the 32-bit reference of a matrix value.
void MDF_Setmat(Modifier* m, s64 first, s64 second, u32 matrix) {
  // Reference 0 means no matrix and is refused before it is turned into a pointer.
  if (m && matrix) m->SetMatrixProperty(mdflib::ParamKey(first, second), static_cast<const mth::Matrix44*>(Keel::FromRef32(matrix)));
}
// The owner object; a world-level modifier's owner is a world, not an object: null.
GameObject* MDF_OwnerGet(Modifier* m) { return m ? m->OwnerObject() : nullptr; }
s64 MDF_GetType(Modifier* m) { return m ? static_cast<s64>(m->typeIndex) : 0; }
s64 MDF_GetSnP(Modifier* m) { return m ? static_cast<s64>(m->GetSnP()) : 0; }
void MDF_SetSnP(Modifier* m, s64 value) {
  if (m) m->SetSnP(static_cast<u32>(value));
}
Modifier* WOR_MDFGetByIndex(s64 world, s64 type, s64 occurrence) {
  // The world is picked by its place in the manager's list; an index outside it gives null.
  World* w = mdflib::LoadedWorldAt(world);
  return w ? w->GetModifier(static_cast<u32>(type), static_cast<u32>(occurrence)) : nullptr;
}
s64 MDF_IsRender(Modifier* m) { return m && (m->flags & Modifier::kActiveRender) ? 1 : 0; }
s64 MDF_IsApply(Modifier* m) { return m && (m->flags & Modifier::kActiveApply) ? 1 : 0; }
Modifier* OBJ_MDFGetByID(GameObject* o, s64 type, s64 id) {
  // Ids are compared as signed 16-bit values: 40000 becomes -25536, and both -1 and 0xFFFF become
  // -1.
  return o ? o->FindModifierById(static_cast<u32>(type), static_cast<s16>(mdflib::Low16(id))) : nullptr;
}
Modifier* WOR_MDFGetByID(s64 type, s64 id) {
  return WorldManager::Get().FindModifierById(static_cast<u32>(type), static_cast<s16>(mdflib::Low16(id)));
}
s64 MDF_IDGet(Modifier* m) { return m ? m->id : 0; }
Modifier* OBJ_MDFGet(GameObject* o, s64 type, s64 occurrence) {
  // Goes past the object's modifier cache on each call.
  return o ? o->GetModifierUncached(static_cast<u32>(type), static_cast<u32>(occurrence)) : nullptr;
}
Modifier* WOR_MDFGet(s64 type, s64 occurrence) {
  // Searches the current world only, and answers null while there is none.
  World* current = WorldManager::Get().currentWorld;
  return current ? current->GetModifier(static_cast<u32>(type), static_cast<u32>(occurrence)) : nullptr;
}
void MDF_IDSet(Modifier* m, s64 id) {
  // Narrowed exactly as in the finders, so an id set as 40000 is still found when a script asks
  // for 40000.
  if (m) m->id = static_cast<s16>(mdflib::Low16(id));
}
void MDF_Reinit(Modifier* m) {
  if (m) m->Reinit();
}
void MDF_ApplyDistSetScript(Modifier* m, s64 distance, s64 hysteresis) {
  // Both values wrap at 16 bits, so a distance of 70000 is taken as 4464. Scripts know this
  // wrapper by the name MDF_ApplyDistSet.
  MDF_ApplyDistSet(m, static_cast<u16>(mdflib::Low16(distance)), static_cast<u16>(mdflib::Low16(hysteresis)));
}
s64 MDF_IsDying(Modifier* m) {
  // Dying is a state of the owner object, so world-level modifiers and those without an owner
  // answer 0.
  GameObject* o = m && !mdflib::WorldLevel(m) ? m->OwnerObject() : nullptr;
  return o && o->IsDying() ? 1 : 0;
}
// The modifier's reference word is its world handle, taken on first use.
s64 MDF_MdfRefGet(Modifier* m) {
  if (!m) return 0;
  // A zero handle means none was taken yet; once it is nonzero, later calls return the same word.
  if (!m->worldHandle) WorldManager::Get().AllocModifierHandle(m);
  return m->worldHandle;
}
void MDF_ControlApplySetCinematic(Modifier* m, s64 on) {
  if (!m) return;
  // This must come before SetApplyState, which sets the very bit tested here. A modifier that was
  // already applying is not listed, so the restore leaves it on.
  if (on != 0 && !(m->flags & Modifier::kActiveApply)) MdfCinematicList::Add(m);
  mdflib::SetApplyState(m, on != 0);
}
void MDF_ControlApplySetCinematicRestore() {
  // The restore works from the list, so the list may be emptied only afterwards.
  RestoreCinematicApplyStates();
  MdfCinematicList::Clear();
}
// Binds the modifier to that slot of the fixed handle page when it has no word yet and the
// slot is free; the word, 0 when the slot was taken.
s64 MDF_MdfRefSet(Modifier* m, s64 slot) {
  if (!m) return 0;
  // An existing word wins: the requested slot is then ignored and the old word returned. A nonzero
  // result from the registration means that the slot was refused.
  if (!m->worldHandle && WorldManager::Get().RegisterFixedModifier(m, static_cast<u32>(slot)) != 0) return 0;
  return m->worldHandle;
}
Modifier* WOR_GetMdfWorScript(Modifier* m, s64 type, s64 occurrence) {
  // The owner may be treated as a world only when the world-level flag is set, so this test guards
  // the cast below.
  if (!m || !mdflib::WorldLevel(m) || !m->owner) return nullptr;
  return static_cast<World*>(m->owner)->GetModifier(static_cast<u32>(type), static_cast<u32>(occurrence));
}

// The kMe rows take their first parameter from the script's own modifier, the kObject rows from
// its target object, and rows with neither option take every argument from the script. A row given
// the wrong option would pass the wrong kind of pointer.
void WorldScriptLibraries::RegisterMdf() {
  constexpr u32 kMe = kScriptAdapterTargetInstance;
  constexpr u32 kObject = kScriptAdapterTargetObject;
  constexpr u32 kNone = ScriptRegistry::kOwnerNone;
  static const ScriptFunctionRecord kRecords[] = {
      ScriptFunctionPair<&MDF_ControlApplySet, kMe>(0x3A9A, kNone, "MDF_ControlApplySet"),
      ScriptFunctionPair<&MDF_ControlRenderSet, kMe>(0x3A9B, kNone, "MDF_ControlRenderSet"),
      ScriptFunctionPair<&MDF_Seti, kMe>(0x3A9C, kNone, "MDF_Seti"),
      ScriptFunctionPair<&MDF_Geti, kMe>(0x3A9D, kNone, "MDF_Geti"),
      ScriptFunctionPair<&MDF_Setf, kMe>(0x3A9E, kNone, "MDF_Setf"),
      ScriptFunctionPair<&MDF_Getf, kMe>(0x3A9F, kNone, "MDF_Getf"),
      ScriptFunctionPair<&MDF_Setv, kMe>(0x3AA0, kNone, "MDF_Setv"),
      ScriptFunctionPair<&MDF_Getv, kMe | kScriptAdapterOutResult>(0x3AA1, kNone, "MDF_Getv"),
      ScriptFunctionPair<&MDF_Setmat, kMe>(0x3AA2, kNone, "MDF_Setmat"),
      ScriptFunctionPair<&MDF_OwnerGet, kMe>(0x3AA3, kNone, "MDF_OwnerGet"),
      ScriptFunctionPair<&MDF_GetType, kMe>(0x3AA4, kNone, "MDF_GetType"),
      ScriptFunctionPair<&MDF_GetSnP, kMe>(0x3AA5, kNone, "MDF_GetSnP"),
      ScriptFunctionPair<&MDF_SetSnP, kMe>(0x3AA6, kNone, "MDF_SetSnP"),
      ScriptFunctionPair<&WOR_MDFGetByIndex>(0x3AA7, kNone, "WOR_MDFGetByIndex"),
      ScriptFunctionPair<&MDF_IsRender, kMe>(0x3AA8, kNone, "MDF_IsRender"),
      ScriptFunctionPair<&MDF_IsApply, kMe>(0x3AA9, kNone, "MDF_IsApply"),
      ScriptFunctionPair<&OBJ_MDFGetByID, kObject>(0x3AAA, kNone, "OBJ_MDFGetByID"),
      ScriptFunctionPair<&WOR_MDFGetByID>(0x3AAB, kNone, "WOR_MDFGetByID"),
      ScriptFunctionPair<&MDF_IDGet, kMe>(0x3AAC, kNone, "MDF_IDGet"),
      ScriptFunctionPair<&OBJ_MDFGet, kObject>(0x3AAD, kNone, "OBJ_MDFGet"),
      ScriptFunctionPair<&WOR_MDFGet>(0x3AAE, kNone, "WOR_MDFGet"),
      ScriptFunctionPair<&MDF_IDSet, kMe>(0x3AAF, kNone, "MDF_IDSet"),
      ScriptFunctionPair<&MDF_Reinit, kMe>(0x3AB0, kNone, "MDF_Reinit"),
      ScriptFunctionPair<&MDF_ApplyDistSetScript, kMe>(0x3AB1, kNone, "MDF_ApplyDistSet"),
      ScriptFunctionPair<&MDF_IsDying, kMe>(0x3AB2, kNone, "MDF_IsDying"),
      ScriptFunctionPair<&MDF_MdfRefGet, kMe>(0x3AB3, kNone, "MDF_MdfRefGet"),
      ScriptFunctionPair<&MDF_ControlApplySetCinematic, kMe>(0x3AB4, kNone, "MDF_ControlApplySetCinematic"),
      ScriptFunctionPair<&MDF_ControlApplySetCinematicRestore>(0x3AB5, kNone, "MDF_ControlApplySetCinematicRestore"),
      ScriptFunctionPair<&MDF_MdfRefSet, kMe>(0x3AB6, kNone, "MDF_MdfRefSet"),
      ScriptFunctionPair<&WOR_GetMdfWorScript, kMe>(0x3AB7, kNone, "WOR_GetMdfWorScript"),
  };
  // 0x3AB7 - 0x3A9A + 1 is 30. The check catches a row added or lost, but not two rows with the
  // same number.
  static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == 30, "thirty entries, 0x3A9A to 0x3AB7");
  ScriptRegistry::RegisterAll(kRecords);
}
