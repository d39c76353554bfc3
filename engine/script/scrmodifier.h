// The script engine type (index 0, "ViD_ENGTYPE_SCRipt"): ScrModifier binds one script
// model (scriptmodel.h) to one game object, or to no object (flag 0x40), and owns what a
// running script needs per instance: the five track slots, the global and table variable
// buffers, the rule and group states, the tasks, four global integers, floats and vectors
// and the native hook. TrackRunner (trackrunner.h) runs it once per frame.
//
// Life: the loader (ScriptLoader::LoadInstanceData) or Create/Duplicate makes an instance;
// the loader gives it its model; BuildInstance (slot 48) lays out its buffers once;
// every Reinit (slot 7) restarts it; Destroy (slot 4) tears it down. Main thread only.
#pragma once

#include <typeinfo>

#include "engine/base/containers/dynarray.h"
#include "engine/script/scriptmodel.h"
#include "engine/world/modifier.h"

struct ScriptTask;
struct NativeModelLibrary;
class NativeModelObject;
class ScrModifier;

// A dynamic-array value as the variable buffers hold it (20 bytes): data is the Ref32 of
// the elements (global allocator), next links the values an instance holds.
struct ScriptDynArray {
  u32 growthStep;  // 0 means 100
  u32 count;
  u32 capacity;  // bytes
  u32 data;
  u32 next;
};
static_assert(sizeof(ScriptDynArray) == 20, "a dynamic array value is 20 bytes");

// The run-time state of one rule of an instance.
struct ScriptRuleState {
  static constexpr u32 kActive = 0x1;
  static constexpr u32 kPaused = 0x2;
  static constexpr u32 kCandidate = 0x4;
  static constexpr u32 kHasRun = 0x8;
  u32 flags;
  ScriptRule* rule;
  f32 timer;  // seconds; the action waits while it is positive
  u32 index;  // in the instance's rule state table
  ScriptRuleState* next;  // candidate list and execution list
  u8* resume;  // where the action continues
};

struct ScriptGroupState {
  ScriptRuleGroup* group;
  s32 choice;  // priority of the chosen rule, -1 for none
};

// The native model library side of an instance (nativemodels.h): created with the
// instance; every restart registers the library its model names and attaches to it, and
// the instance's native object (of the model's native class) then restarts and updates
// beside the interpreted script. A library that cannot be loaded leaves it unattached.
class ScrNativeHook {
 public:
  explicit ScrNativeHook(ScrModifier* owner) : instance(owner) {}
  // Run by every restart of the instance: registers and attaches, then restarts the
  // native object (slot 5).
  void Boot(ScrModifier* owner);
  // Loads the library when first needed and creates the native object (nothing without a
  // registration, or when attached with an object).
  void Attach();
  // The native object's per-frame update with the frame time (nothing without one).
  void Update(f32 frameTime);
  // The native object's call result, -2 without a native object.
  s32 Call(s32 a, s32 b);
  // Leaves the library: the native object is destroyed, the last hook unloads the
  // library (nothing while not attached).
  void Detach();

  ScrModifier* instance;
  NativeModelLibrary* module = nullptr;        // null while not attached
  NativeModelLibrary* registration = nullptr;  // null while the library is not registered
  NativeModelObject* nativeObject = nullptr;
};

// Steps of an instance's life that later script items provide; a null hook does nothing.
struct ScriptInstanceHooks {
  // The rule pass: condition evaluation, then group selection filling the execution list.
  void (*rulePass)(ScrModifier* instance) = nullptr;
  // The task scheduler, the last step of every run.
  void (*taskPass)(ScrModifier* instance) = nullptr;
  // Deletes every task; restart: also clears the task-abort word (Reinit).
  void (*deleteTasks)(ScrModifier* instance, bool restart) = nullptr;
  // The path graphs adopt their pending copies (each run) / are freed (restart, teardown).
  void (*adoptPathGraphs)(ScrModifier* instance) = nullptr;
  void (*freePathGraphs)(ScrModifier* instance) = nullptr;
  // Removes the instance's blackboard users (teardown).
  void (*removeBlackboardUsers)(ScrModifier* instance) = nullptr;
  // World reset: the main actors, the photo album and the text-display state.
  void (*resetWorldState)() = nullptr;
};

class ScrModifier : public Modifier {
 public:
  static constexpr u32 kScriptType = 0;
  static constexpr u32 kAiType = 69;
  static constexpr u32 kSlotCount = 5;
  static constexpr u32 kGlobalCount = 4;
  // Modifier flag: run the tracks in the second update (slot 15) instead of apply.
  static constexpr u32 kSecondUpdate = 0x10000;
  // Callback events of the state changes.
  static constexpr u32 kEventApplyOn = 0x14FFFF;
  static constexpr u32 kEventApplyOff = 0x15FFFF;
  static constexpr u32 kEventRenderOn = 0x16FFFF;
  static constexpr u32 kEventRenderOff = 0x17FFFF;

  ScrModifier();
  ~ScrModifier() override;
  // Every instance is listed while it exists (see IsLive): no copies behind the list's back.
  ScrModifier(const ScrModifier&) = delete;
  ScrModifier& operator=(const ScrModifier&) = delete;

  // True while the modifier is a script instance that exists: every instance is listed from
  // its construction to its destruction. A signal, callback node or trigger can outlive the
  // instance it is bound to; calls check this first. One hash lookup; any thread.
  static bool IsLive(const Modifier* instance);
  // The modifier as a script instance (of the script type and a ScrModifier), else null. An
  // instance of exactly this class is told by its type record alone; others take the full cast.
  static ScrModifier* AsScript(Modifier* modifier) {
    if (!modifier || !modifier->IsType(kScriptType)) return nullptr;
    if (&typeid(*modifier) == &typeid(ScrModifier)) return static_cast<ScrModifier*>(modifier);
    return dynamic_cast<ScrModifier*>(modifier);
  }

  // The prototype of the engine-type table (installed with EngineTypeTable::SetPrototypeFactory).
  static Modifier* CreatePrototype(u32 index);
  static ScriptInstanceHooks& Hooks();

  // Slot 4: teardown (also the universe's); the delete flag (bit 0) deletes the instance.
  void Destroy(u32 flag) override;
  // Slot 7: restarts the instance.
  void Reinit() override;
  // Slot 10: 0x400000 with flag 0x10000 (second update wanted), else 1.
  u32 TypeFlags() override;
  // Slot 13: the script type (index 0) registers the VM keywords (ScriptKeyword::Register).
  void RegisterScriptLibrary() override;
  // Slots 14 and 15: the per-frame run, by flag 0x10000.
  void Apply() override;
  void Update() override;
  // Slot 24: with an existing instance, sets its owner and answers it; else a new one.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Slot 26: the copy shares the model; its own buffers (initial copied, current zeroed).
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Slot 29: walks the model chain to its end: always null.
  u32 ScriptQuery(void*) override { return 0; }
  // Slot 30: WriteGlobals(data key, offset, length, source).
  void ScriptCopyData(u32 key, void* offset, u32 length, void* source) override;
  // Slots 31 to 33: the global integers, floats and vectors (index 0 to 3, else ignored).
  void SetIntProperty(u64 index, s64 value, u32) override { SetGlobalInt(index, static_cast<s32>(value)); }
  void SetFloatProperty(u64 index, f32 value) override { SetGlobalFloat(index, value); }
  void SetVectorProperty(u64 index, const mth::Vector3* value) override { SetGlobalVector(index, value); }
  // Slots 39 and 40: callbacks 0x14FFFF to 0x17FFFF while the callback switch is on.
  void OnApplyStateChanged(bool active, bool) override;
  void OnRenderStateChanged(bool active) override;
  // Slot 42: ReplaceObjectReference(from, to).
  void OnHierarchyChanged(GameObject* from, GameObject* to) override { ReplaceObjectReference(from, to); }
  // Slot 47: requests the instance data of key into the slot (ScriptLoader::LoadInstanceData).
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Slot 48: BuildInstance.
  void PostLoadResolve() override { BuildInstance(); }
  // Slot 51: an instance loaded with its object's world starts (Reinit) once its world is
  // in place, unless a re-initialisation already started it.
  void PostLoadFinish() override {
    if (!m_Started) Reinit();
  }

  static ScrModifier* CreateInstance(void* owner);
  void BuildInstance();
  void SetGlobalInt(u64 index, s32 value);
  void SetGlobalFloat(u64 index, f32 value);
  void SetGlobalVector(u64 index, const mth::Vector3* value);
  // Copies length bytes at offset into the current global buffer when key is the
  // instance's data key (bounded by the buffer).
  void WriteGlobals(u32 key, u32 offset, u32 length, const void* source);
  void ReplaceObjectReference(GameObject* from, GameObject* to);
  // Copies every global but dynamic arrays (also those inside structures) from a script
  // modifier of the same model.
  void CopyGlobalsFrom(Modifier* source);
  // Every variable (all) or only those with flag 0x200: initial over current; dynamic
  // arrays, also those inside structures, emptied and linked into the dynarray list, their
  // headers never overwritten.
  void ResetVariables(bool all);

  ScriptModel* Model() const;
  // Size in bytes of the global buffers.
  u32 GlobalSize() const { return m_GlobalSize; }
  // The table's index among the table buffers, or -1.
  s32 TableIndex(const ScriptFunctionTable* table) const;

  // The switch of the state-change callbacks (on at start).
  static void SetStateCallbacks(bool on);
  static bool StateCallbacks();

  ScrNativeHook* nativeHook = nullptr;
  u32 model = 0;  // Ref32 of the model, written by the loading service
  ScriptTrack* requestedTracks[kSlotCount] = {};
  u8* resumeNodes[kSlotCount] = {};
  f32 waitTimers[kSlotCount] = {};
  ScriptTrack* runningTracks[kSlotCount] = {};
  u8* leavingResumeNodes[kSlotCount] = {};
  f32 leavingWaitTimers[kSlotCount] = {};
  ScriptVarBlock* vars = nullptr;  // own variable values from the instance data
  u8* globalInitial = nullptr;
  u8* globalCurrent = nullptr;
  // Table variables: one initial and one current buffer per function table of the chain
  // that has table variables (a frame's table storage points at this pair).
  ScriptTableBuffers tables = {};
  u32 tableCount = 0;
  ScriptRuleState* ruleStates = nullptr;
  u32 ruleStateCount = 0;
  ScriptRuleState* executionList = nullptr;
  ScriptGroupState* groupStates = nullptr;
  u32 groupStateCount = 0;
  KeyedArray tableIndexMap;  // function-table Ref32 -> u32 index
  s32 globalInts[kGlobalCount] = {};
  f32 globalFloats[kGlobalCount] = {};
  mth::Vector3 globalVectors[kGlobalCount] = {};
  u32 dataKey = 0;
  ScriptTask* tasks = nullptr;
  ScriptTask* currentTask = nullptr;
  u32 taskCount = 0;
  ScriptDynArray* dynarrays = nullptr;  // every array value in the buffers, linked through their fifth word
  u32 pathGraphCount = 0;
  void* pathGraphs = nullptr;  // PathGraph records (engine/script/lib/pathgraph)
  u32 pathSlotCount = 0;
  void* pathSlots = nullptr;  // PathSlot records
  void* nativeInstance = nullptr;

 private:
  // Frees what the instance holds (safe to repeat); unregister: also its world-manager
  // callbacks.
  void TearDown(bool unregister);
  void FreeBuffers();
  void ApplyOwnValues();
  void BuildTables();
  void BuildRuleStates();
  bool HoldsDynArray(const ScriptDynArray* value) const;
  void LinkDynArray(ScriptDynArray* value);
  // Copies an entry's bytes from `from` over `to` except the dynamic-array headers inside
  // it (its own or in the structures it holds): a header the instance holds keeps its value
  // (its count 0 with emptyArrays), any other is set empty and linked into the list.
  void CopyKeepingArrays(const ScriptVarEntry& e, u8* to, const u8* from, bool emptyArrays);

  bool m_TornDown = false;
  bool m_Started = false;  // Reinit ran: the tracks were set up
  u32 m_GlobalSize = 0;
  ScriptFunctionTable** m_Tables = nullptr;  // the table of each table buffer pair
  u32* m_TableSizes = nullptr;               // bytes of each table buffer
};
