/*
 * Lets scripts steer the running instance's track slots and rules, call signals and hang them on
 * events as callbacks. The functions find their instance through the VM's current frame or a
 * target argument, ignore a missing instance or a bad slot, and otherwise change the fields that
 * the track runner and the rule code read later. Direct signal calls go through ControlCall, which
 * puts the VM stacks back afterwards. Callbacks keep a heap copy of the signal and end in the same
 * TrackRunner handler, global ones by way of a temporary node. Functions that can end the running
 * script have adapters of their own that return a status, and the table at the end ties functions
 * to numbers.
 */
#include "engine/script/lib/control/scrcontrol.h"

#include <cstring>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/scriptnamehash.h"
#include "engine/script/ai/aidata.h"
#include "engine/script/ai/ainative.h"
#include "engine/script/ai/aiengine.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptcall.h"
#include "engine/script/scriptrules.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/scrmodifier.h"
#include "engine/script/trackrunner.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

// Track records, callback nodes and global records travel as the 4-byte Ref32 word of the
// record; a word naming no track record reads as null.
template <>
struct ScriptArg<ScriptTrack*> {
  static constexpr u32 kSize = 4;
  static ScriptTrack* Read(void* address) { return ScriptRecordAt<ScriptTrack>(ScriptStack::Read<u32>(address)); }
};
template <>
struct ScriptArg<ModifierCallback*> : ScriptResourceArg<ModifierCallback> {};
template <>
struct ScriptArg<WorldCallback*> : ScriptResourceArg<WorldCallback> {};

namespace {

// The parameter record's type tag of a stock handed to an AI native operation.
constexpr u32 kStockRecordTag = 0xA423B612u;
// Held unsigned and cast back through s32 where it is returned, so the s64 answer is -3 and not
// 4294967293.
constexpr u32 kNativeCallNone = static_cast<u32>(-3);

// The type test comes first, so a null or a modifier of another type gives null and the callers
// need just one check.
ScrModifier* ControlScript(Modifier* modifier) {
  return modifier && modifier->IsType(ScrModifier::kScriptType) ? dynamic_cast<ScrModifier*>(modifier) : nullptr;
}

// The running script instance of the current frame, or null.
ScrModifier* ControlRunning() {
  return ScriptVm::Context() ? ControlScript(ScriptVm::Frame().instance) : nullptr;
}

// Compares in 64 bits before the slot is used as an index, so -1 and 1000 are both refused rather
// than wrapped.
bool ControlSlotValid(s64 slot) { return slot >= 0 && slot < static_cast<s64>(ScrModifier::kSlotCount); }

// The running instance and a slot it has, else null.
ScrModifier* ControlSlotOwner(s64 slot) { return ControlSlotValid(slot) ? ControlRunning() : nullptr; }

// The -1 given without a context fails ControlSlotValid, which is why the current-slot functions
// need no check of their own.
s64 ControlFrameSlot() { return ScriptVm::Context() ? ScriptVm::Frame().trackSlot : -1; }

u8* ControlFirstNode(const ScriptTrack* track) { return track ? reinterpret_cast<u8*>(track->nodes) : nullptr; }

// Requests the track record (resolved against the instance's model chain) for the slot.
void ControlRequest(s64 slot, ScriptTrack* track, bool clearTimer) {
  ScrModifier* s = ControlSlotOwner(slot);
  if (!s) return;
  // Resolve first: the resume node below must point into the node list of the record that is
  // really stored, not into the one it replaced.
  ScriptTrack* resolved = ScriptCall::ResolveTrack(s, track, 0);
  s->requestedTracks[slot] = resolved;
  s->resumeNodes[slot] = ControlFirstNode(resolved);
  if (clearTimer) s->waitTimers[slot] = 0.0f;
}

void ControlPause(ScriptRuleState* st) {
  // Pausing also drops the active bit. A rule that is already paused keeps its flags exactly as
  // they are.
  if (st && !(st->flags & ScriptRuleState::kPaused))
    st->flags = (st->flags | ScriptRuleState::kPaused) & ~ScriptRuleState::kActive;
}

// A heap copy of the signal, owned by the node or record it goes into.
ScriptSignal* ControlSignalCopy(const ScriptSignal* signal) {
  auto* copy = static_cast<ScriptSignal*>(mem::AllocatorAlloc(sizeof(ScriptSignal), 16));
  // A failed allocation gives null, and both callers then give up before adding anything.
  if (copy) *copy = *signal;
  return copy;
}

// Runs the signal's function at once with the stock as its argument, in a statement base
// of its own; the stacks come back as they were. The caller's arguments may lie above the
// stack top (a temporary stock): the top is raised over the stock first so the callee
// cannot write over it. Answers 3 or 4 when the callee ended the caller, else 0.
u32 ControlCall(const ScriptSignal* signal, ScriptStock* stock) {
  if (!signal || !stock || !ScriptVm::Context()) return 0;
  // Works on a local copy, since the caller's signal may itself lie in argument bytes that the
  // stack no longer counts as used.
  ScriptSignal call = *signal;
  // A native function needs no statement base on the VM stacks, and its result cannot end the
  // caller: the answer is 0.
  if (call.native) {
    TrackRunner::CallFunction(&call, stock, nullptr);
    return 0;
  }
  // Both tops are saved before the byte top is raised, so the restore below returns to the
  // caller's level and not to the raised one.
  const u32 byteTop = ScriptStack::ByteTop();
  const u32 count = ScriptStack::Count();
  const u8* bytes = ScriptStack::Bytes();
  const auto* at = reinterpret_cast<const u8*>(stock);
  // Only a stock inside the stack's buffer at or above the top is at risk; a stock below the top
  // or outside the buffer, such as a literal in a node list, needs no raise. With the top at 0 and
  // the stock at offset 0, end is 140 and the callee starts pushing there.
  if (bytes && at >= bytes + byteTop && at < bytes + ScriptStack::kByteCapacity) {
    const u64 end = static_cast<u64>(at - bytes) + sizeof(ScriptStock);
    if (end <= ScriptStack::kByteCapacity) ScriptStack::SetTops(static_cast<u32>(end), count);
  }
  u32 status = 0;
  if (ScriptVm::OpenCallBase()) {
    // The argument is the stock's address, so the callee reads and changes the caller's stock
    // itself.
    ScriptStack::PushAddress(stock, sizeof(ScriptStock));
    const u8* r = TrackRunner::CallFunction(&call, stock, nullptr);
    // The returned pointer is either a node or an encoded status, so it must be tested before it
    // is decoded.
    if (ScriptIsStatus(r)) status = ScriptStatusOf(r);
  }
  // After a fault the tops are left as the fault left them.
  if (!ScriptVm::Faulted()) ScriptStack::SetTops(byteTop, count);
  // Statuses other than stop and end-track stay inside the call: a callee that ends with 2 gives 0
  // here and the caller goes on.
  return status == kScriptStatusStop || status == kScriptStatusEndTrack ? status : 0;
}

// Compares addresses and does not read the node until the list is known to contain it.
bool ControlHolds(const Modifier* target, const ModifierCallback* node) {
  for (const ModifierCallback* n = target->Callbacks(); n; n = n->next)
    if (n == node) return true;
  return false;
}

// The operation with the hash in the class or one of its direct bases, in list order.
const ai::Operation* ControlOperation(reflx::ClassRegistrator* registry, u32 classId, u32 hash) {
  const reflx::ClassDescription* d = registry->FindClassDescriptionConst(classId);
  if (!d) return nullptr;
  const reflx::MemberDescriptor* member = registry->FindClassMember(classId, hash);
  // Goes one level up and stops at the first hit, so the class's own operation wins over a base's,
  // and a base of a base is not searched.
  for (const reflx::ParentNode* p = d->parents; !member && p; p = p->next)
    member = registry->FindClassMember(p->classId, hash);
  return ai::OperationOf(member);
}

// ---- Adapters that end the running code with a status ---------------------------------

u8* ControlTrackCurChangeNowAdapter(u8* node) {
  // The request must be stored before the status is returned, because the status makes the runner
  // start the slot's new record; the next node the generated adapter answers is dropped.
  ScriptAdapter<&SCR_TrackCurChangeNow>(node);
  return ScriptStatusResult(kScriptStatusSwitched);
}

u8* ControlRulePauseMeAdapter(u8* node) {
  ScriptAdapter<&SCR_RulePauseMe, kScriptAdapterTargetInstance>(node);
  return ScriptStatusResult(kScriptStatusEndTrack);
}

u8* ControlCallSignalAdapter(u8* node) {
  void* at[2];
  // The two pointers refer to argument bytes that have just been popped, which is the case
  // ControlCall raises the top for. When the pop fails nothing is called and the code goes on
  // after this 8-byte node.
  if (!ScriptStack::PopArguments(at, 2, sizeof(ScriptSignal) + sizeof(ScriptStock))) return node + 8;
  const u32 status = SCR_CallSignal(static_cast<const ScriptSignal*>(at[0]), static_cast<ScriptStock*>(at[1]));
  return status ? ScriptStatusResult(status) : node + 8;
}

u8* ControlCallTriggerAdapter(u8* node) {
  void* at[1];
  if (!ScriptStack::PopArguments(at, 1, sizeof(ScriptTrigger))) return node + 8;
  const u32 status = SCR_CallTrigger(static_cast<ScriptTrigger*>(at[0]));
  return status ? ScriptStatusResult(status) : node + 8;
}

// Builds by hand the record that SCR_CONTROL_PAIR generates for the others, so that a
// status-returning adapter can stand beside the native function.
template <auto Native>
ScriptFunctionRecord ControlStatusPair(u32 entry, ScriptEvaluator adapter, const char* name) {
  return {adapter, reinterpret_cast<ScriptNative>(Native), ScriptRegistry::MakeId(entry, ScriptRegistry::kOwnerScript),
          0, kScriptKindFunction, name, 0};
}

}  // namespace

// The adapters pop by sizeof while literals are laid out by the value type sizes, so the two must
// agree: 88 + 140 = 228 bytes for a trigger, 64 + 4 = 68 for a rule value.
static_assert(sizeof(ScriptTrigger) == ScriptValueTypes::kTriggerSize, "a trigger is a signal and a stock");
static_assert(sizeof(ScrRuleValue) == ScriptValueTypes::kRuleSize, "a rule value is 68 bytes");

// ---- Tracks ---------------------------------------------------------------------------

void SCR_TrackChange(s64 slot, ScriptTrack* track) { ControlRequest(slot, track, true); }
void SCR_TrackCurChange(ScriptTrack* track) { ControlRequest(ControlFrameSlot(), track, true); }
void SCR_TrackCurChangeNow(ScriptTrack* track) { ControlRequest(ControlFrameSlot(), track, false); }

void SCR_TrackStop(s64 slot) {
  if (ScrModifier* s = ControlSlotOwner(slot)) {
    // Track and resume node are cleared together, since the node points into the track's list; the
    // slot's wait timer is left alone.
    s->requestedTracks[slot] = nullptr;
    s->resumeNodes[slot] = nullptr;
  }
}
void SCR_TrackCurStop() { SCR_TrackStop(ControlFrameSlot()); }

ScriptTrack* SCR_TrackGet(s64 slot) {
  ScrModifier* s = ControlSlotOwner(slot);
  // Answers the requested record, so a change shows here before the runner has started it.
  return s ? s->requestedTracks[slot] : nullptr;
}
ScriptTrack* SCR_TrackCurGet() { return SCR_TrackGet(ControlFrameSlot()); }

// The answer is the matching bits, not 0 or 1: mask 3 on a leaving run (2) gives 2, on a continued
// run (4) gives 0.
s64 SCR_TrackTestTransition(s64 mask) { return ScriptVm::Context() ? mask & ScriptVm::Frame().runMode : 0; }

// ---- Rules ----------------------------------------------------------------------------

void SCR_RulePause(Modifier* target, ScrRuleValue* rule) { ControlPause(ScriptRules::FindByName(ControlScript(target), rule)); }

void SCR_RuleUnPause(Modifier* target, ScrRuleValue* rule) {
  // Clears the paused bit only and does not set the active bit, so an unpaused rule is not running
  // again merely through this call.
  if (ScriptRuleState* st = ScriptRules::FindByName(ControlScript(target), rule)) st->flags &= ~ScriptRuleState::kPaused;
}

void SCR_RulePauseMe(Modifier* target) {
  ScrModifier* s = ControlScript(target);
  const s32 index = ScriptVm::Context() ? ScriptVm::Frame().ruleIndex : -1;
  // The index comes from the frame but the states from the target, so it is checked against the
  // target's own count.
  if (s && index >= 0 && static_cast<u32>(index) < s->ruleStateCount) ControlPause(&s->ruleStates[index]);
}

// ---- Signals, triggers and stocks -----------------------------------------------------

u32 SCR_CallSignal(const ScriptSignal* signal, ScriptStock* stock) { return ControlCall(signal, stock); }
u32 SCR_CallTrigger(ScriptTrigger* trigger) {
  return trigger ? ControlCall(&trigger->signal, &trigger->stock) : 0;
}
// Only the function reference counts; a signal with a bound instance and no function is invalid.
s64 SCR_IsValidSignal(const ScriptSignal* signal) { return signal && signal->function.GetRef() != 0 ? 1 : 0; }
s64 SCR_IsValidTrigger(const ScriptTrigger* trigger) { return trigger ? SCR_IsValidSignal(&trigger->signal) : 0; }
void SCR_SignalInvalidSet(ScriptSignal* signal) {
  if (signal) std::memset(static_cast<void*>(signal), 0, sizeof(ScriptSignal));
}
void SCR_TriggerSetSignal(ScriptTrigger* trigger, const ScriptSignal* signal) {
  // A byte move also works when the signal given is the trigger's own, where source and
  // destination overlap.
  if (trigger && signal) std::memmove(static_cast<void*>(&trigger->signal), signal, sizeof(ScriptSignal));
}
void SCR_TriggerSetStock(ScriptTrigger* trigger, const ScriptStock* stock) {
  if (trigger && stock) std::memmove(&trigger->stock, stock, sizeof(ScriptStock));
}
void SCR_TriggerGetStock(const ScriptTrigger* trigger, ScriptStock* out) {
  // The out pointer must not be null; with a null trigger it is left unwritten.
  if (trigger) *out = trigger->stock;
}
void SCR_ResetStock(ScriptStock* stock) {
  if (stock) *stock = ScriptStock{};
}

// ---- Callbacks ------------------------------------------------------------------------

ModifierCallback* SCR_CBAdd(Modifier* target, s64 event, const ScriptSignal* signal) {
  if (!target || !signal) return nullptr;
  ScriptSignal* copy = ControlSignalCopy(signal);
  if (!copy) return nullptr;
  // The four buffers are the running instance, the copy, the target and null, the order
  // ScrGlobalCallbackHandler hands over as well. The copy belongs to the node only once the add
  // has succeeded, hence the free below.
  ModifierCallback* node =
      target->AddCallback(&TrackRunner::HandleCallback, static_cast<u32>(event), ControlRunning(), copy, target, nullptr, 2);
  if (!node) mem::AllocatorFree(copy);
  return node;
}

void SCR_CBDel(Modifier* target, ModifierCallback* node) {
  if (target && node && ControlHolds(target, node)) Modifier::MarkCallbackDeleted(node);
}

void SCR_CBCall(Modifier* modifier, s64 event, ScriptStock* stock) {
  if (modifier) modifier->CallCallbacks(static_cast<u32>(event), stock);
}

WorldCallback* SCR_CBGlobalAdd(Modifier* target, s64 bucket, s64 event, const ScriptSignal* signal) {
  // The bucket is checked in 64 bits before it is narrowed; 4294967296 would otherwise turn into
  // bucket 0.
  if (!signal || bucket < 0 || bucket >= static_cast<s64>(WorldManager::kCallbackChains)) return nullptr;
  ScriptSignal* copy = ControlSignalCopy(signal);
  if (!copy) return nullptr;
  WorldCallback words{};
  words.function = &ScrGlobalCallbackHandler;
  words.kind = static_cast<u32>(event);
  words.blocks[0] = ControlRunning();
  words.blocks[1] = copy;
  // The target is stored twice: as a block for the callback handler, and as the record's modifier
  // for the world manager.
  words.blocks[2] = target;
  words.flags = 2;
  words.modifier = target;
  WorldCallback* record = WorldManager::Get().AddGlobalCallback(static_cast<u32>(bucket), words);
  if (!record) mem::AllocatorFree(copy);
  return record;
}

void SCR_CBGlobalCall(s64 event, ScriptStock* stock) { WorldManager::Get().BroadcastCallback(static_cast<u32>(event), stock); }

void SCR_CBGlobalDel(WorldCallback* record) {
  if (record) WorldManager::Get().RemoveCallback(record);
}

// Goes through s32 to match the 4-byte script integer, so an event with the top bit set reads as
// negative.
s64 SCR_CBTypeGet() { return ScriptVm::Context() ? static_cast<s32>(ScriptVm::Context()->callbackEvent) : 0; }

s64 SCR_CBDllCall(Modifier* target, s64 a, s64 b) {
  ScrModifier* s = ControlScript(target);
  ScrNativeHook* hook = s ? s->nativeHook : nullptr;
  if (!hook || !hook->nativeObject) return static_cast<s32>(kNativeCallNone);
  return hook->Call(static_cast<s32>(a), static_cast<s32>(b));
}

s64 SCR_CallAINativeOperation(GameObject* object, const char* name, ScriptStock* stock) {
  if (!object || !name) return -1;
  reflx::ClassRegistrator* registry = ai::PublishedClassRegistry();
  if (!registry) return -1;
  const u32 hash = ScriptNameHash(name, 32);
  // Walks the object's AI native modifiers in index order until GetModifier finds no more, which
  // is the only way out without a call.
  for (u32 i = 0;; ++i) {
    Modifier* m = object->GetModifier(AiNativeModifier::kType, i);
    if (!m) return -1;
    auto* native = static_cast<AiNativeModifier*>(m);
    const ai::Operation* operation = ControlOperation(registry, native->ModelClassId(), hash);
    // A model without the operation, its entry point or a created instance is passed over, so a
    // later model can still answer.
    if (!operation || !operation->entry || !native->Instance()) continue;
    // The stock is handed over by address, and the operation's own result is returned as it is,
    // even when that is -1.
    return operation->entry(native->InstancePart(),
                            ai::TypedReference{stock, sizeof(ScriptStock), kStockRecordTag, 0});
  }
}

void ScrGlobalCallbackHandler(WorldCallback* record, void* data) {
  // The global record carries the node's words: the callback handler runs on a node view.
  ModifierCallback node{};
  node.function = &TrackRunner::HandleCallback;
  node.event = record->kind;
  // The block order must stay the same as in a modifier's node, since TrackRunner reads the
  // buffers by position.
  for (u32 b = 0; b < 4; ++b) node.buffers[b] = record->blocks[b];
  TrackRunner::HandleCallback(&node, data);
}

// The name is made from the identifier itself, so renaming a native function also renames it in
// the registry.
#define SCR_CONTROL_PAIR(number, native, options) \
  ScriptFunctionPair<&native, options>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ScrControlPairs(u32* count) {
  // With this option the first parameter comes from the VM's target instance and is not pushed;
  // SCR_CBCall has 0 and takes its modifier from the stack.
  constexpr u32 kTarget = kScriptAdapterTargetInstance;
  // Kept by ascending number, which is what callers are promised; insert a new pair at its place
  // rather than at the end.
  static const ScriptFunctionRecord kPairs[] = {
      SCR_CONTROL_PAIR(7100, SCR_TrackChange, 0),
      SCR_CONTROL_PAIR(7101, SCR_TrackCurChange, 0),
      ControlStatusPair<&SCR_TrackCurChangeNow>(7102, &ControlTrackCurChangeNowAdapter, "SCR_TrackCurChangeNow"),
      SCR_CONTROL_PAIR(7103, SCR_TrackStop, 0),
      SCR_CONTROL_PAIR(7104, SCR_TrackCurStop, 0),
      SCR_CONTROL_PAIR(7112, SCR_CBAdd, kTarget),
      SCR_CONTROL_PAIR(7113, SCR_CBDel, kTarget),
      SCR_CONTROL_PAIR(7130, SCR_RuleUnPause, kTarget),
      SCR_CONTROL_PAIR(7131, SCR_RulePause, kTarget),
      ControlStatusPair<&SCR_CallTrigger>(7134, &ControlCallTriggerAdapter, "SCR_CallTrigger"),
      SCR_CONTROL_PAIR(7135, SCR_IsValidTrigger, 0),
      SCR_CONTROL_PAIR(7136, SCR_TrackCurGet, 0),
      ControlStatusPair<&SCR_RulePauseMe>(7137, &ControlRulePauseMeAdapter, "SCR_RulePauseMe"),
      SCR_CONTROL_PAIR(7139, SCR_TriggerSetSignal, 0),
      SCR_CONTROL_PAIR(7140, SCR_TriggerSetStock, 0),
      SCR_CONTROL_PAIR(7141, SCR_TriggerGetStock, kScriptAdapterOutResult),
      SCR_CONTROL_PAIR(7142, SCR_CBCall, 0),
      ControlStatusPair<&SCR_CallSignal>(7143, &ControlCallSignalAdapter, "SCR_CallSignal"),
      SCR_CONTROL_PAIR(7144, SCR_ResetStock, 0),
      SCR_CONTROL_PAIR(7147, SCR_CBGlobalAdd, kTarget),
      SCR_CONTROL_PAIR(7148, SCR_TrackGet, 0),
      SCR_CONTROL_PAIR(7149, SCR_CBGlobalDel, 0),
      SCR_CONTROL_PAIR(7170, SCR_IsValidSignal, 0),
      SCR_CONTROL_PAIR(7171, SCR_SignalInvalidSet, 0),
      SCR_CONTROL_PAIR(7172, SCR_CBGlobalCall, 0),
      SCR_CONTROL_PAIR(7173, SCR_CallAINativeOperation, kScriptAdapterTargetObject),
      SCR_CONTROL_PAIR(7196, SCR_TrackTestTransition, 0),
      SCR_CONTROL_PAIR(7198, SCR_CBTypeGet, 0),
      SCR_CONTROL_PAIR(7199, SCR_CBDllCall, kTarget),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SCR_CONTROL_PAIR
