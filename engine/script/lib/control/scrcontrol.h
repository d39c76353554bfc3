// The SCR_ members that steer a script instance's own machinery: which track record each
// of its five slots runs, which of its rules are paused, how signals, triggers (a signal
// and its stock) and stocks are called, tested and filled, and how a signal becomes a
// callback on a modifier or among the world manager's 64 global callback buckets; also the
// call of a named operation of an object's AI native models.
//
// Track functions work on the running script instance of the current frame; a track
// record with flag 0x2 is first replaced by the same-named record of the instance's model
// chain. Slots outside 0 to 4 (the frame's slot is -1 outside tracks) and buckets outside
// 0 to 63 are ignored: setters do nothing, getters answer null. Three adapters end the
// running code with a status: SCR_TrackCurChangeNow (5: the runner starts the new record
// on the slot at once), SCR_RulePauseMe (4) and the signal and trigger calls (3 or 4 when
// the called function ended its own caller). Main thread only, like the VM.
#pragma once

#include "keel/core/types.h"

class GameObject;
class Modifier;
struct ModifierCallback;
struct ScriptFunctionRecord;
struct ScriptSignal;
struct ScriptStock;
struct ScriptTrack;
struct ScriptTrigger;
struct WorldCallback;

// Tracks (the running instance of the current frame).
void SCR_TrackChange(s64 slot, ScriptTrack* track);
void SCR_TrackCurChange(ScriptTrack* track);
// Sets the frame slot's requested track and resume node only (the wait timer stays); the
// adapter answers status 5.
void SCR_TrackCurChangeNow(ScriptTrack* track);
void SCR_TrackStop(s64 slot);
void SCR_TrackCurStop();
ScriptTrack* SCR_TrackGet(s64 slot);
ScriptTrack* SCR_TrackCurGet();
// mask AND the frame's run mode (1 first run, 2 leaving run, 4 continued run).
s64 SCR_TrackTestTransition(s64 mask);

// A rule value: the rule's name and, once bound, its index in the rule states plus one
// (0: not bound yet). A bound value is used as it is, whichever instance bound it.
struct ScrRuleValue {
  char name[64];
  u32 cachedIndex;
};

// Rules of the target instance: bind the value (first rule of that name, case ignored);
// a name no rule has leaves it unbound and changes nothing.
void SCR_RulePause(Modifier* target, ScrRuleValue* rule);
void SCR_RuleUnPause(Modifier* target, ScrRuleValue* rule);
// Pauses the frame's running rule in the target's rule states; the adapter answers 4.
void SCR_RulePauseMe(Modifier* target);

// Signals, triggers and stocks. The calls run the signal's bound function at once with the
// stock as its argument; they answer the status the callee ended with when it ends the
// caller (3 or 4, bound instance null or the caller), else 0.
u32 SCR_CallSignal(const ScriptSignal* signal, ScriptStock* stock);
u32 SCR_CallTrigger(ScriptTrigger* trigger);
s64 SCR_IsValidSignal(const ScriptSignal* signal);
s64 SCR_IsValidTrigger(const ScriptTrigger* trigger);
void SCR_SignalInvalidSet(ScriptSignal* signal);
void SCR_TriggerSetSignal(ScriptTrigger* trigger, const ScriptSignal* signal);
void SCR_TriggerSetStock(ScriptTrigger* trigger, const ScriptStock* stock);
void SCR_TriggerGetStock(const ScriptTrigger* trigger, ScriptStock* out);
void SCR_ResetStock(ScriptStock* stock);

// Callbacks. A node (or global record) holds {running instance, a heap copy of the signal
// (freed with it), the target, 0} and calls the signal with the delivered stock.
ModifierCallback* SCR_CBAdd(Modifier* target, s64 event, const ScriptSignal* signal);
// Marks the node deleted when it is in the target's list; the next delivery frees it.
void SCR_CBDel(Modifier* target, ModifierCallback* node);
void SCR_CBCall(Modifier* modifier, s64 event, ScriptStock* stock);
WorldCallback* SCR_CBGlobalAdd(Modifier* target, s64 bucket, s64 event, const ScriptSignal* signal);
void SCR_CBGlobalCall(s64 event, ScriptStock* stock);
// Removes and frees the record from whichever bucket holds it; others are ignored.
void SCR_CBGlobalDel(WorldCallback* record);
// The event being delivered, 0 outside deliveries.
s64 SCR_CBTypeGet();
// The target's native model object's call with (a, b); -3 without a native object.
s64 SCR_CBDllCall(Modifier* target, s64 a, s64 b);
// Calls the operation of that name of the object's first AI native model that has one,
// with the stock as its parameter record; -1 when none has it.
s64 SCR_CallAINativeOperation(GameObject* object, const char* name, ScriptStock* stock);

// The script-callback handler of the global records: the record's signal with the stock.
void ScrGlobalCallbackHandler(WorldCallback* record, void* data);

// The pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ScrControlPairs(u32* count);
