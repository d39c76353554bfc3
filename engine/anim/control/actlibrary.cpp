/*
 * Gives scripts a flat set of numbered functions over an actions modifier: its kits and actions,
 * the action now playing, running signals, morph state and animation tree. Integer arguments
 * arrive 64 bits wide; small helpers check them and turn them into an action, item, node or
 * signal, or into null, which the functions answer with a neutral value or no effect. Tree
 * functions hand over to the TreeScript routines together with the modifier's own tree. One static
 * table pairs functions with numbers and names, and RegisterActLibrary passes it to the script
 * registry.
 */
#include "engine/anim/control/actlibrary.h"

#include <cstring>
#include <new>

#include "engine/anim/control/actmodifier.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tree/animsampler.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/treescript.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"

// Modifier arguments and the addressed instance are used only when they are actions modifiers.
template <>
struct ScriptCheckedModifier<ActModifier> : std::true_type {};

namespace {

constexpr s64 kLastSlot = ActionKit::kSlots - 1;

// The range is tested on the 64-bit value, before the cast: 4294967301 would otherwise become slot
// 5. The lookup uses the working kit, so merged actions are found, not just those of the base kit.
const Action* ActLibAction(ActModifier* me, s64 action) {
  if (!me || action < 0 || action > kLastSlot) return nullptr;
  return me->GetWorkingKit()->Get(static_cast<u32>(action));
}

// The index must pass both the stored count and the array size. Null also covers a missing
// modifier, so a caller that got an item knows that me is set.
const ActionItem* ActLibItem(ActModifier* me, s64 action, s64 item) {
  const Action* a = ActLibAction(me, action);
  if (!a || item < 0 || item >= a->itemCount || item >= static_cast<s64>(Action::kMaxItems)) return nullptr;
  return &a->items[item];
}

AnimTree* ActLibTree(ActModifier* me) { return me ? &me->GetTree() : nullptr; }

// The own tree of the routines shared with the State library: an actions or a State modifier's.
AnimTree* ActLibOwnTree(Modifier* me) {
  // The type is tested before each static_cast; a modifier of another type yields null, the same
  // as no modifier.
  if (me && me->IsType(ActModifier::kType)) return &static_cast<ActModifier*>(me)->GetTree();
  if (me && me->IsType(StateModifier::kType)) return &static_cast<StateModifier*>(me)->GetTree();
  return nullptr;
}

ActionNode* ActLibCurrent(ActModifier* me) { return me ? me->GetCurrentActionNode() : nullptr; }

// The record of the current node's current item, or null.
const ActionItem* ActLibCurrentItem(ActModifier* me) {
  // Without a node the index is kNoItem, but the missing action already decides the result. The
  // bounds test covers an index that does not fit the action the node now has.
  const ActionNode* node = ActLibCurrent(me);
  const Action* action = node ? node->GetAction() : nullptr;
  const u32 index = node ? node->GetCurrentItemIndex() : ActionNode::kNoItem;
  return action && index < action->itemCount && index < Action::kMaxItems ? &action->items[index] : nullptr;
}

// The node that plays the current item: under a transition node, its first child.
AnimTreeNode* ActLibCurrentItemNode(ActModifier* me) {
  // Transition nodes can be nested, so the walk follows first children until another kind of node
  // turns up. A missing child gives null, and 64 steps is the limit of the walk.
  const ActionNode* node = ActLibCurrent(me);
  AnimTreeNode* item = node ? node->GetCurrentItemNode() : nullptr;
  for (u32 depth = 0; item && item->GetKind() == AnimTreeNode::kTransition && depth < 64; ++depth)
    item = item->GetChild(0);
  return item;
}

// The id is checked against 32 bits before the cast, so that a larger one cannot match another
// signal. The list belongs to the modifier's signal set: use it at once and do not keep it. Null
// means that the id has no entry or the entry no list.
const PointerArray* ActLibSignals(ActModifier* me, s64 id) {
  if (!me || id < 0 || id > 0xFFFFFFFFll) return nullptr;
  const SignalSet::Entry* entry = me->GetSignals().FindEntry(static_cast<u32>(id));
  return entry ? entry->instances : nullptr;
}

SignalInstance* ActLibSignal(ActModifier* me, s64 id, s64 index) {
  const PointerArray* instances = ActLibSignals(me, id);
  if (!instances || index < 0 || index >= static_cast<s64>(instances->Count())) return nullptr;
  return static_cast<SignalInstance*>((*instances)[static_cast<u32>(index)]);
}

// Copies the bit pattern instead of converting the number: 0x3F800000 gives 1.0, where a cast
// would give 1065353216.0.
f32 ActLibBits(u32 bits) {
  f32 f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The cast is checked at run time because the payload may be of another class; that case, like a
// missing signal, gives null.
const InertEventAction* ActLibIdPayload(const SignalInstance* s) {
  return s ? dynamic_cast<const InertEventAction*>(s->action.action.get()) : nullptr;
}

const SoundEventAction* ActLibSoundPayload(const SignalInstance* s) {
  return s ? dynamic_cast<const SoundEventAction*>(s->action.action.get()) : nullptr;
}

bool ActLibFactorIndex(s64 index) { return index >= 0 && index < static_cast<s64>(ActMorphExpressions::kEntries); }

// Clamps before narrowing to s32, so a huge value cannot wrap: -5 gives -1, 12 stays 12 and 1500
// gives 999.
s32 ActLibSlot(s64 value) {
  if (value < 0) return -1;
  return static_cast<s32>(value > kLastSlot ? kLastSlot : value);
}

}  // namespace

// ---- Kits ----------------------------------------------------------------------------------

void ACT_KitMergeAll(ActModifier* me, ActModifier* source, s64 flags) {
  if (me && source) me->MergeKit(*source, static_cast<u32>(flags), 0, static_cast<s32>(kLastSlot));
}

// The rank picks one of the object's actions modifiers. A failed lookup ends as a null source,
// which ACT_KitMergeAll ignores, so a wrong rank changes nothing.
void ACT_KitMergeAllByRank(ActModifier* me, GameObject* object, s64 rank, s64 flags) {
  if (!object || rank < 0 || rank > 0xFFFF) return;
  ACT_KitMergeAll(me, dynamic_cast<ActModifier*>(object->GetModifier(ActModifier::kType, static_cast<u32>(rank))),
                  flags);
}

void ACT_KitMerge(ActModifier* me, ActModifier* source, s64 flags, s64 first, s64 last) {
  // A range wholly below the slots merges nothing; one past them stops after slot 999.
  if (!me || !source || last < 0 || last < first) return;
  // Both ends are inclusive: -3 to 10 merges slots 0 to 10, and 990 to 5000 merges 990 to 999.
  me->MergeKit(*source, static_cast<u32>(flags), ActLibSlot(first < 0 ? 0 : first), ActLibSlot(last));
}

// Asks for the base kit, which other modifiers may share, and not for the working kit that the
// action queries read.
s64 ACT_HasKit(ActModifier* me) { return me && me->GetBaseKit() ? 1 : 0; }

// ---- Actions -------------------------------------------------------------------------------

s64 ACT_ActionExists(ActModifier* me, s64 action) { return ActLibAction(me, action) ? 1 : 0; }

// 0 stands for a missing action and for one without items; ACT_ActionExists tells them apart.
s64 ACT_ActionItemsNbGet(ActModifier* me, s64 action) {
  const Action* a = ActLibAction(me, action);
  return a ? a->itemCount : 0;
}

// -1 covers a missing action as well as kNoLoop, since 0 is a valid loop item.
s64 ACT_LoopItemGet(ActModifier* me, s64 action) {
  const Action* a = ActLibAction(me, action);
  return a && a->loopItem != Action::kNoLoop ? a->loopItem : -1;
}

f32 ACT_ActionDurationGet(ActModifier* me, s64 action, s64 item) {
  // Item -1 asks for the whole action, the sum over its items; another index asks for one item,
  // with its repeats and frequency counted in. With items of 2 s and 3 s, -1 gives 5 and 1 gives
  // 3.
  if (item == -1) {
    const Action* a = ActLibAction(me, action);
    return a ? a->GetDuration() : 0.0f;
  }
  const ActionItem* i = ActLibItem(me, action, item);
  return i ? i->GetDuration() : 0.0f;
}

// Frames of one pass through the item's segment: neither the repeat count nor the frequency
// enters. An item that plays a stored tree has no clip to take a frame time from and gives 0.
s64 ACT_ActionFramesNbGet(ActModifier* me, s64 action, s64 item) {
  const ActionItem* i = ActLibItem(me, action, item);
  return i ? i->GetFrameCount() : 0;
}

f32 ACT_ActionFreqMultiplyGet(ActModifier* me, s64 action, s64 item) {
  const ActionItem* i = ActLibItem(me, action, item);
  return i ? i->frequency : 0.0f;
}

s64 ACT_ActionCustomBitGet(ActModifier* me, s64 action, s64 item) {
  const ActionItem* i = ActLibItem(me, action, item);
  return i ? i->customBits : 0;
}

// Returns the bits that match, not 1: with custom bits 0x0C and mask 0x04 the result is 4. A
// missing item has no bits and gives 0.
s64 ACT_ActionCustomBitTest(ActModifier* me, s64 action, s64 item, s64 mask) {
  return ACT_ActionCustomBitGet(me, action, item) & mask;
}

f32 ACT_ItemSpeedGet(ActModifier* me, s64 action, s64 item) {
  const ActionItem* i = ActLibItem(me, action, item);
  return i ? i->GetSpeed() : 0.0f;
}

// The clip's speed as stored, without the item's frequency: at speed 2 and frequency 1.5 this
// gives 2 and ACT_ItemSpeedGet 3.
f32 ACT_MBSpeedGet(ActModifier* me, s64 action, s64 item) {
  const ActionItem* i = ActLibItem(me, action, item);
  const ResourceData* clip = i ? i->GetClip() : nullptr;
  return clip ? clip->speed : 0.0f;
}

s64 ACT_ActionKeyGet(ActModifier*, s64, s64) { return 0; }

namespace {

constexpr u32 kActMotionBone = 0x9D9EEAFFu;

// The item's clip sampled at time in a play state of its own, without owner; false without clip.
bool ActLibSampleBone(ActModifier* me, const ActionItem* item, f32 time, u32 boneId, mth::Matrix44& out) {
  ResourceData* clip = item ? item->GetClip() : nullptr;
  if (!clip) return false;
  // A play state on the stack keeps this sampling apart from whatever the modifier is playing. The
  // time is set after Restart, so that the restart cannot replace it.
  ClipPlayState state;
  state.Bind(nullptr, clip);
  state.Restart();
  state.time = time;
  // me is not tested here: callers pass an item from ActLibItem, which is null without a modifier,
  // and a null item has already returned.
  SharedAnimSampler::Get().SampleBone(clip, me->GetSkeleton(), &state, boneId, out);
  return true;
}

}  // namespace

s64 ACT_ActionItemBonePosGet(ActModifier* me, s64 action, s64 item, f32 time, s64 boneId, mth::Matrix44* matrix) {
  const ActionItem* i = ActLibItem(me, action, item);
  if (!i || !matrix || !i->GetClip()) return 0;
  f32 start = 0.0f, end = 0.0f;
  // The time counts from the start of the item's segment: a segment that begins at 0.5 s and a
  // time of 0.2 sample the clip at 0.7 s. The segment's end does not limit it.
  i->GetSegment(&start, &end);
  return ActLibSampleBone(me, i, start + time, static_cast<u32>(boneId), *matrix) ? 1 : 0;
}

// Samples the bone kActMotionBone at the clip's full duration, even when the item plays just a
// segment, and hands out the translation row. Without a clip, out is not written.
void ACT_MBFinalPosGet(ActModifier* me, s64 action, s64 item, mth::Vector3* out) {
  const ActionItem* i = ActLibItem(me, action, item);
  ResourceData* clip = i ? i->GetClip() : nullptr;
  mth::Matrix44 m;
  m.SetIdentity();
  if (!out || !clip || !ActLibSampleBone(me, i, clip->duration, kActMotionBone, m)) return;
  *out = m.GetRow(3);
}

// ---- The current action --------------------------------------------------------------------

void ACT_CurSet(ActModifier* me, s64 action, s64 flags) {
  // An action missing from the working kit is ignored and the current one plays on. The flags
  // reach the node's ChangeAction cut to 32 bits.
  ActionNode* node = ActLibCurrent(me);
  if (node && ActLibAction(me, action)) node->ChangeAction(static_cast<s32>(action), static_cast<u32>(flags));
}

s64 ACT_CurGet(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node ? node->GetActionNumber() : -1;
}

f32 ACT_CurDurationGet(ActModifier* me) {
  // Length of the complete action at normal play speed: a speed set through ACT_CurPlaySpeedSet is
  // not counted in.
  const ActionNode* node = ActLibCurrent(me);
  return node && node->GetAction() ? node->GetAction()->GetDuration() : 0.0f;
}

void ACT_CurPlaySpeedSet(ActModifier* me, f32 speed) {
  if (ActionNode* node = ActLibCurrent(me)) node->SetSpeed(speed);
}

f32 ACT_CurPlaySpeedGet(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node ? node->GetSpeed() : 0.0f;
}

s64 ACT_CurFinished(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node && node->IsFinished() ? 1 : 0;
}

// A node in a blend sits under a transition node, so the kind of the parent gives the answer; no
// time or weight is consulted.
s64 ACT_CurIsBlending(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node && node->GetParent() && node->GetParent()->GetKind() == AnimTreeNode::kTransition ? 1 : 0;
}

// Row 3 of the root motion matrix is its translation. Without a current node out becomes zero
// instead of keeping old data, unlike in ACT_MBFinalPosGet.
void ACT_CurMBMoveGet(ActModifier* me, mth::Vector3* out) {
  const ActionNode* node = ActLibCurrent(me);
  if (out) *out = node ? node->GetRootMotion().GetRow(3) : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// Hands out an axis of the matrix, not angles: with no rotation, row 1 is (0, 1, 0). A zero vector
// means that there is no current node.
void ACT_CurMBRotGet(ActModifier* me, mth::Vector3* out) {
  const ActionNode* node = ActLibCurrent(me);
  if (out) *out = node ? node->GetRootMotion().GetRow(1) : mth::Vector3{0.0f, 0.0f, 0.0f};
}

void ACT_DefaultTransitionSet(ActModifier* me, s64 blendFrames, s64 flags) {
  if (!me) return;
  // Both values are cut to 8 bits: 300 frames would be stored as 44, and 256 as 0. FindTransition
  // does not return a default of 0 frames, so actions without a matching record then have no
  // transition.
  me->DefaultTransition().blendFrames = static_cast<u8>(blendFrames);
  me->DefaultTransition().flags = static_cast<u8>(flags);
}

// ---- The current item ----------------------------------------------------------------------

s64 ACT_ItemCurGet(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node && node->GetCurrentItemIndex() != ActionNode::kNoItem ? node->GetCurrentItemIndex() : -1;
}

f32 ACT_ItemCurDurationGet(ActModifier* me) {
  const ActionItem* item = ActLibCurrentItem(me);
  return item ? item->GetDuration() : 0.0f;
}

f32 ACT_ItemCurTimeGet(ActModifier* me) {
  AnimTreeNode* node = ActLibCurrentItemNode(me);
  // An elapsed time of exactly -1 means that there is no time to report, for a missing node as for
  // a node that returns it; scripts see 0.
  const f32 elapsed = node ? node->GetElapsed() : -1.0f;
  return elapsed == -1.0f ? 0.0f : elapsed;
}

s64 ACT_ItemCurFramesNbGet(ActModifier* me) {
  const ActionItem* item = ActLibCurrentItem(me);
  return item ? item->GetFrameCount() : 0;
}

s64 ACT_ItemCurCustomBitGet(ActModifier* me) {
  const ActionItem* item = ActLibCurrentItem(me);
  return item ? item->customBits : 0;
}

void ACT_ItemCurTimeRatioSet(ActModifier* me, f32 ratio, s64) {
  if (ActionNode* node = ActLibCurrent(me)) node->SetPhase(ratio);
}

f32 ACT_ItemCurTimeRatioGet(ActModifier* me) {
  const ActionNode* node = ActLibCurrent(me);
  return node ? node->GetPhase() : 0.0f;
}

// ---- Running signals -----------------------------------------------------------------------

s64 ACT_CurNumSignalsGet(ActModifier* me, s64 id) {
  const PointerArray* instances = ActLibSignals(me, id);
  return instances ? instances->Count() : 0;
}

s64 ACT_CurHasSignal(ActModifier* me, s64 id, s64 value) {
  const PointerArray* instances = ActLibSignals(me, id);
  // Compares the low 16 bits alone, so 0x10005 and 5 match. Signals of another kind or payload
  // class are passed over, and the first match ends the search.
  for (u32 i = 0; instances && i < instances->Count(); ++i) {
    const auto* s = static_cast<const SignalInstance*>((*instances)[i]);
    const InertEventAction* payload = ActLibIdPayload(s);
    if (s->action.kind == EventAction::kKindInert && payload && (payload->value & 0xFFFF) == (value & 0xFFFF))
      return 1;
  }
  return 0;
}

s64 ACT_CurSignalTypeGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? s->action.kind : 0;
}

f32 ACT_CurSignalTimeGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  // The action keeps this value as a raw 32-bit word, so its bits are reread as a float.
  return s ? ActLibBits(s->action.firstWord) : 0.0f;
}

f32 ACT_CurSignalLengthGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? ActLibBits(s->action.secondWord) : 0.0f;
}

f32 ACT_CurSignalCurTimeGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? s->currentTime : 0.0f;
}

f32 ACT_CurSignalWeightGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? s->startMarker : 0.0f;
}

s64 ACT_CurSignalFlagsGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? s->flags : 0;
}

s64 ACT_CurSignalInvokingActionGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  // The cast keeps the low 16 bits and makes the result non-negative: a stored -1 reads as 65535.
  return s ? static_cast<u16>(s->spare[1]) : 0;
}

s64 ACT_CurSignalAnimHandleGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s ? s->spare[0] : 0;
}

s64 ACT_CurSignalIdIdGet(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  // An inert payload answers with its value, a sound payload with its bankOccurrence. The function
  // is also registered as ACT_CurSignalSoundModifierRankGet, so a change to the second branch
  // alters that name's result too.
  if (const InertEventAction* payload = ActLibIdPayload(s)) return payload->value;
  const SoundEventAction* sound = ActLibSoundPayload(s);
  return sound ? sound->bankOccurrence : 0;
}

s64 ACT_CurSignalSoundBankGet(ActModifier* me, s64 id, s64 index) {
  const SoundEventAction* sound = ActLibSoundPayload(ActLibSignal(me, id, index));
  return sound ? sound->soundItem : 0;
}

s64 ACT_CurSignalSoundIdGet(ActModifier* me, s64 id, s64 index) {
  const SoundEventAction* sound = ActLibSoundPayload(ActLibSignal(me, id, index));
  return sound ? sound->subSound : 0;
}

s64 ACT_CurSignalSoundChannelGet(ActModifier* me, s64 id, s64 index) {
  const SoundEventAction* sound = ActLibSoundPayload(ActLibSignal(me, id, index));
  return sound ? sound->attachment : 0;
}

// Tests the kEnded bit in the action's mask and does not look at the payload, so a signal that is
// not a sound can answer 1 too.
s64 ACT_CurSignalSoundIsStopOnOut(ActModifier* me, s64 id, s64 index) {
  const SignalInstance* s = ActLibSignal(me, id, index);
  return s && (s->action.mask & signalstate::kEnded) ? 1 : 0;
}

// Triggers the signal's action by hand, with the flags and owner the instance holds now. Nothing
// here records the call, so two calls trigger twice.
void ACT_CurSignalApply(ActModifier* me, s64 id, s64 index) {
  if (const SignalInstance* s = ActLibSignal(me, id, index)) s->action.Trigger(s->flags, s->owner);
}

// ---- Morph state ---------------------------------------------------------------------------

void ACT_FlashMorph(ActModifier* me) {
  if (me) me->GetMorphExpressions().Publish();
}

// Returns the masked bit itself, so test for nonzero and not for 1.
s64 ACT_CurMorphIsFlashed(ActModifier* me) { return me ? me->GetMorphFlags() & ActModifier::kMorphFlashed : 0; }

void ACT_MorphReset(ActModifier* me) {
  if (!me) return;
  ActMorphExpressions& morph = me->GetMorphExpressions();
  // Block 1 is the list that ACT_MorphExpressionAdd fills; block 0, read by
  // ACT_MorphAnimExprFactorGet, is left as it is. The loop frees all entries, not just the first
  // count, because ACT_MorphAIExprFactorGet can read each of them.
  ActMorphExpressions::List& list = morph.blocks[1].list;
  list.count = 0;
  for (u32 i = 0; i < ActMorphExpressions::kEntries; ++i) {
    list.ids[i] = ActMorphExpressions::kFreeId;
    list.weights[i] = 0.0f;
  }
  morph.SetBlendFrames(1, 0);
  morph.dirty = 1;
}

void ACT_MorphExpressionAdd(ActModifier* me, s64 expression, f32 weight) {
  if (!me) return;
  ActMorphExpressions::List& list = me->GetMorphExpressions().blocks[1].list;
  // Appends without looking for the expression: adding it twice takes two entries. When all
  // kEntries places are taken the call does nothing until ACT_MorphReset empties the list.
  if (list.count >= ActMorphExpressions::kEntries) return;
  list.ids[list.count] = static_cast<u32>(expression);
  list.weights[list.count] = weight;
  ++list.count;
}

// Held to 0 to 65535 before narrowing: -5 gives 0 and 70000 gives 65535.
void ACT_MorphExpressionBlendSet(ActModifier* me, s64 frames) {
  if (me) me->GetMorphExpressions().SetBlendFrames(1, frames > 0 ? static_cast<u32>(frames > 0xFFFF ? 0xFFFF : frames) : 0);
}

// The index is a place in the list, in the order of the ACT_MorphExpressionAdd calls, and not an
// expression number. Freed places read 0.
f32 ACT_MorphAIExprFactorGet(ActModifier* me, s64 index) {
  return me && ActLibFactorIndex(index) ? me->GetMorphExpressions().blocks[1].list.weights[index] : 0.0f;
}

f32 ACT_MorphAnimExprFactorGet(ActModifier* me, s64 index) {
  return me && ActLibFactorIndex(index) ? me->GetMorphExpressions().blocks[0].list.weights[index] : 0.0f;
}

s64 ACT_MorphFinished(ActModifier* me) {
  return me && (me->GetMorphState().flags & ActMorphState::kFinished) ? 1 : 0;
}

f32 ACT_MorphDurationGet(ActModifier* me, s64 whole) {
  if (!me) return 0.0f;
  const ActMorphState& state = me->GetMorphState();
  // A nonzero argument asks for the morph state's action, 0 for its item; a null pointer gives 0.
  if (whole) return state.action ? state.action->GetDuration() : 0.0f;
  return state.item ? state.item->GetDuration() : 0.0f;
}

void ACT_MorphPlaySpeedSet(ActModifier* me, f32 speed) {
  if (me) me->GetMorphState().playSpeed = speed;
}

f32 ACT_MorphPlaySpeedGet(ActModifier* me) { return me ? me->GetMorphState().playSpeed : 0.0f; }

void ACT_MorphForceBlend(ActModifier* me, s64 value) {
  if (!me) return;
  ActMorphState& state = me->GetMorphState();
  state.forceBlend = static_cast<u8>(value);
  state.blend[1] = 0.0f;
  // blend[1] has just become 0, so this caps blend[0] at 0: 0.6 drops to 0 while -0.2 stays.
  if (state.blend[0] > state.blend[1]) state.blend[0] = state.blend[1];
}

void ACT_MorphTimeRatioSet(ActModifier* me, f32, s64 keep) {
  if (!me) return;
  ActMorphState& state = me->GetMorphState();
  state.player.Restart();
  // A nonzero keep leaves the flag alone; it does not clear one set by an earlier call.
  if (keep == 0) state.flags |= ActMorphState::kRatioWithoutTime;
  state.frameTime = FrameTimer::GetDeltaTime();
}

// ---- The tree and its nodes ---------------------------------------------------------------

s64 ACT_TreeInterfaceGet(ActModifier* me) { return me ? Keel::ToRef32(me->GetTree().GetInterface()) : 0; }

namespace {

// After a deletion the current node is dropped when it went with it.
void ActLibForgetDeadCurrent(ActModifier* me) {
  // The node may be gone, so the pointer is checked for life before anything uses it. Left in
  // place, a stale one would be followed by the functions that start from the current node.
  if (me && me->GetCurrentActionNode() && !IsLiveAnimTreeNode(me->GetCurrentActionNode()))
    me->SetCurrentActionNode(nullptr);
}

}  // namespace

void ACT_TreeClear(ActModifier* me) {
  // The clear runs first, since only afterwards can it be seen whether the current node went with
  // the tree.
  TreeScriptTreeClear(ActLibTree(me));
  ActLibForgetDeadCurrent(me);
}

void ACT_CurActionNodeSet(ActModifier* me, s64 node) {
  // Only an action node of the modifier's own tree, which the modifier outlives.
  AnimTreeNode* n = me ? TreeScriptNode(node) : nullptr;
  // A script's handle may name a node of another kind or tree. The kind must match before the
  // static_cast, and a node of another tree could vanish without ActLibForgetDeadCurrent being
  // run.
  if (n && n->GetKind() == AnimTreeNode::kAction && n->GetTree() == &me->GetTree())
    me->SetCurrentActionNode(static_cast<ActionNode*>(n));
}

// Takes the base Modifier because the State library shares it; ActLibOwnTree finds the tree for
// either type.
s64 ACT_TreeGet(Modifier* me, s64 node, s64 index) { return TreeScriptTreeGet(ActLibOwnTree(me), node, index); }

// The modifier's own tree and the script's tree value are passed side by side, and the TreeScript
// routine settles which one is meant. A null modifier arrives there as a null own tree.
s64 ACT_NodeAdd(ActModifier* me, s64 tree, s64 kind, s64 parent) { return TreeScriptNodeAdd(ActLibTree(me), tree, kind, parent); }

void ACT_NodeDelete(ActModifier* me, s64 tree, s64 node) {
  // The deletion may take the current action node with it, so the check has to follow it.
  TreeScriptNodeDelete(ActLibTree(me), tree, node);
  ActLibForgetDeadCurrent(me);
}

void ACT_NodeIdSet(ActModifier* me, s64 tree, s64 node, s64 key) { TreeScriptNodeIdSet(ActLibTree(me), tree, node, key); }

s64 ACT_NodeByIdGet(ActModifier* me, s64 tree, s64 key) { return TreeScriptNodeByIdGet(ActLibTree(me), tree, key); }

void ACT_NodeFlagsSet(ActModifier* me, s64 tree, s64 node, s64 set, s64 clear) { TreeScriptNodeFlagsSet(ActLibTree(me), tree, node, set, clear); }

s64 ACT_NodeFlagsGet(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeFlagsGet(ActLibTree(me), tree, node); }

void ACT_NodeRatioSet(ActModifier* me, s64 tree, s64 node, f32 ratio) { TreeScriptNodeRatioSet(ActLibTree(me), tree, node, ratio); }

f32 ACT_NodeRatioGet(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeRatioGet(ActLibTree(me), tree, node); }

// Accepts a State modifier as well, unlike ACT_NodeRatioSet, which is typed to actions modifiers.
void ACT_NodeRatioAdd(Modifier* me, s64 tree, s64 node, f32 delta) { TreeScriptNodeRatioAdd(ActLibOwnTree(me), tree, node, delta); }

void ACT_NodeVarBind(ActModifier* me, s64 tree, s64 node, s64 parameter, s64 variable) { TreeScriptNodeVarBind(ActLibTree(me), tree, node, parameter, variable); }

void ACT_NodeVarUnbind(ActModifier* me, s64 tree, s64 node, s64 parameter) { TreeScriptNodeVarUnbind(ActLibTree(me), tree, node, parameter); }

void ACT_NodeMBMoveGet(ActModifier* me, s64 tree, s64 node, mth::Vector3* out) { TreeScriptNodeMBMoveGet(ActLibTree(me), tree, node, out); }

void ACT_NodeMBRotGet(Modifier* me, s64 tree, s64 node, mth::Vector3* out) { TreeScriptNodeMBRotGet(ActLibOwnTree(me), tree, node, out); }

void ACT_NodeActionSet(ActModifier* me, s64 tree, s64 node, s64 action, s64 flags) { TreeScriptNodeActionSet(ActLibTree(me), tree, node, action, flags); }

s64 ACT_NodeActionGet(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeActionGet(ActLibTree(me), tree, node); }

void ACT_NodeActionNextSet(Modifier* me, s64 tree, s64 node, s64 action) { TreeScriptNodeActionNextSet(ActLibOwnTree(me), tree, node, action); }

void ACT_NodeActionSpeedSet(ActModifier* me, s64 tree, s64 node, f32 speed) { TreeScriptNodeActionSpeedSet(ActLibTree(me), tree, node, speed); }

s64 ACT_NodeActionIsFinished(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeActionIsFinished(ActLibTree(me), tree, node); }

s64 ACT_NodeActionIsTransition(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeActionIsTransition(ActLibTree(me), tree, node); }

s64 ACT_NodeActionNextGet(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeActionNextGet(ActLibTree(me), tree, node); }

f32 ACT_NodeActionBlendTotalTimeGet(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeActionBlendTotalTimeGet(ActLibTree(me), tree, node); }

void ACT_NodeMixWeightSet(ActModifier* me, s64 tree, s64 node, s64 child, f32 weight) { TreeScriptNodeMixWeightSet(ActLibTree(me), tree, node, child, weight); }

f32 ACT_NodeMixWeightGet(ActModifier* me, s64 tree, s64 node, s64 child) { return TreeScriptNodeMixWeightGet(ActLibTree(me), tree, node, child); }

void ACT_NodeMixLeadSet(ActModifier* me, s64 tree, s64 node, s64 child) { TreeScriptNodeMixLeadSet(ActLibTree(me), tree, node, child); }

void ACT_NodeMixModeSet(ActModifier* me, s64 tree, s64 node, s64 mode) { TreeScriptNodeMixModeSet(ActLibTree(me), tree, node, mode); }

void ACT_NodeMixAllWeightsClear(ActModifier* me, s64 tree, s64 node) { TreeScriptNodeMixAllWeightsClear(ActLibTree(me), tree, node); }

s64 ACT_NodeMixNbChildrenGet(ActModifier* me, s64 tree, s64 key) { return TreeScriptNodeMixNbChildrenGet(ActLibTree(me), tree, key); }

void ACT_NodeAnimSet(Modifier* me, s64 tree, s64 node, s64 clipKey) { TreeScriptNodeAnimSet(ActLibOwnTree(me), tree, node, clipKey); }

void ACT_NodeAnimPlaySpeedSet(ActModifier* me, s64 tree, s64 node, f32 speed) { TreeScriptNodeAnimPlaySpeedSet(ActLibTree(me), tree, node, speed); }

s64 ACT_NodeIsAnim(ActModifier* me, s64 tree, s64 node) { return TreeScriptNodeIsAnim(ActLibTree(me), tree, node); }

void ACT_NodeSpeedMixSpeedSet(Modifier* me, s64 tree, s64 node, f32 speed) { TreeScriptNodeSpeedMixSpeedSet(ActLibOwnTree(me), tree, node, speed); }

void ACT_NodeLayerWeightSet(ActModifier* me, s64 tree, s64 node, s64 child, f32 weight) { TreeScriptNodeLayerWeightSet(ActLibTree(me), tree, node, child, weight); }

void ACT_NodeLayerModeSet(ActModifier* me, s64 tree, s64 node, s64 child, s64 mode) { TreeScriptNodeLayerModeSet(ActLibTree(me), tree, node, child, mode); }

void ACT_TreeVarAdd(ActModifier* me, s64 tree, s64 id, s64 type) { TreeScriptVarAdd(ActLibTree(me), tree, id, type); }

s64 ACT_TreeVarTypeGet(ActModifier* me, s64 tree, s64 id) { return TreeScriptVarTypeGet(ActLibTree(me), tree, id); }

// Returns the variable's 32 bits unconverted. That lets one function serve as ACT_TreeVarIntGet
// and, under a second number, as ACT_TreeVarFloatGet.
u32 ACT_TreeVarIntGet(ActModifier* me, s64 tree, s64 id) { return TreeScriptVarWordGet(ActLibTree(me), tree, id); }

void ACT_TreeVarVectorGet(ActModifier* me, s64 tree, s64 id, mth::Vector3* out) { TreeScriptVarVectorGet(ActLibTree(me), tree, id, out); }

void ACT_TreeVarIntSet(ActModifier* me, s64 tree, s64 id, s64 value) { TreeScriptVarIntSet(ActLibTree(me), tree, id, value); }

void ACT_TreeVarFloatSet(ActModifier* me, s64 tree, s64 id, f32 value) { TreeScriptVarFloatSet(ActLibTree(me), tree, id, value); }

void ACT_TreeVarVectorSet(ActModifier* me, s64 tree, s64 id, const mth::Vector3* value) { TreeScriptVarVectorSet(ActLibTree(me), tree, id, value); }

s64 ACT_TreeVarExists(ActModifier* me, s64 tree, s64 id) { return TreeScriptVarExists(ActLibTree(me), tree, id); }

s64 ACT_NodeChildrenGet(ActModifier* me, s64 tree, s64 node, u64* array, s64 max) {
  // A script's array bounds the count: its 8-byte elements, not the count it passes.
  return TreeScriptNodeChildrenGet(ActLibTree(me), tree, node, array, ScriptArgumentExtents::Elements(array, max));
}

// The modifier is not consulted: the node's handle is enough.
s64 ACT_NodeInterfaceGet(ActModifier*, s64 node) { return TreeScriptNodeInterfaceGet(node); }

// ---- Stored-tree data ----------------------------------------------------------------------

void ACT_DataCreate(ActModifier* me, s64 action, s64 count) {
  ActionKit* kit = me ? me->GetBaseKit() : nullptr;
  // The base kit is what gets written, so a modifier without one does nothing. A count of 0 is
  // allowed and puts an action without items in the slot.
  if (!kit || action < 0 || action >= static_cast<s64>(ActionKit::kSlots) || count < 0 ||
      count > static_cast<s64>(Action::kMaxItems))
    return;
  auto* built = new (std::nothrow) Action;
  if (!built) return;
  built->flags = Action::kBuiltAtRunTime;
  // A nonzero count makes TakeAction and ReleaseAction count on the action itself; with 0 they
  // would turn to the loading service, which has no key for it.
  built->ownUses = 1;  // the base kit's slot
  for (s64 i = 0; i < count; ++i) {
    // Cannot be null: count was held to kMaxItems and the action starts empty. AddItem counts the
    // item at once, so the destructor will free its tree.
    ActionItem* item = built->AddItem();
    item->tree = new (std::nothrow) AnimTree;
    if (!item->tree) {
      // Drops the single use, which deletes the action with the trees made so far; the kit has not
      // been touched yet.
      ReleaseAction(built);
      return;
    }
    // A played copy of the tree takes its outer tree's skeleton and owner instead.
    item->tree->SetSkeleton(me->GetSkeleton());
    item->tree->SetOwnerModifier(me);
  }
  // Written into the kit block itself: every modifier sharing the kit sees it, and working
  // kits take it at their next Reinit. Working kits keep their own use of the old action.
  Action* old = kit->actions[action].Get();
  kit->actions[action] = built;
  // Released after the slot is overwritten, so the slot does not refer to an action that may be
  // gone.
  ReleaseAction(old);
}

s64 ACT_DataTreeGet(ActModifier* me, s64 action, s64 item) {
  if (!me || !me->GetBaseKit()) return -1;
  // Packs both numbers into one handle: the item with bit 15 set in the high half, the action in
  // the low half. Action 5 and item 2 give 0x80020005. The arithmetic is unsigned, so the s64
  // stays positive and cannot be mistaken for the -1 above.
  return static_cast<s64>((((static_cast<u32>(item) | 0x8000u) & 0xFFFFu) << 16) | (static_cast<u32>(action) & 0xFFFFu));
}

// ---- Registration --------------------------------------------------------------------------

namespace {

constexpr u32 kActT = kScriptAdapterTargetInstance;
// For functions that deliver their result through a Vector3 pointer; the macros ending in _OUT
// apply it.
constexpr u32 kActTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kActO = ActModifier::kType;

// The script name is made from the C++ name, so renaming a function also renames it for scripts;
// the alias macros take the name as text instead.
#define ACT_PAIR(number, native) ScriptFunctionPair<&native, kActT>(number, kActO, #native)
#define ACT_PAIR_OUT(number, native) ScriptFunctionPair<&native, kActTOut>(number, kActO, #native)
// A second name for another function's adapter and native.
#define ACT_ALIAS(number, native, name) ScriptFunctionPair<&native, kActT>(number, kActO, name)
#define ACT_ALIAS_OUT(number, native, name) ScriptFunctionPair<&native, kActTOut>(number, kActO, name)

const ScriptFunctionRecord* ActFunctions(u32* count) {
  // Static, so the table is built on the first call and its records remain valid after the
  // function returns.
  static const ScriptFunctionRecord kPairs[] = {
      ACT_PAIR(0x46, ACT_KitMergeAll),
      ACT_PAIR(0x47, ACT_KitMergeAllByRank),
      ACT_PAIR(0x48, ACT_KitMerge),
      ACT_PAIR(0x4B, ACT_FlashMorph),
      ACT_PAIR(0x68, ACT_HasKit),
      ACT_PAIR(0x69, ACT_ActionCustomBitGet),
      ACT_PAIR(0x6A, ACT_ActionCustomBitTest),
      ACT_PAIR(0x6D, ACT_ActionKeyGet),
      ACT_PAIR(0x6E, ACT_DefaultTransitionSet),
      ACT_PAIR(0x72, ACT_ActionFreqMultiplyGet),
      ACT_PAIR(0x78, ACT_ActionFramesNbGet),
      ACT_PAIR(0x79, ACT_ActionItemsNbGet),
      ACT_PAIR(0x7A, ACT_ActionDurationGet),
      ACT_PAIR(0x7B, ACT_LoopItemGet),
      ACT_PAIR(0x80, ACT_ActionExists),
      ACT_PAIR(0x81, ACT_ItemSpeedGet),
      ACT_PAIR(0x82, ACT_ActionItemBonePosGet),
      ACT_PAIR(0xC8, ACT_CurSet),
      ACT_PAIR(0xC9, ACT_CurGet),
      ACT_PAIR(0xCA, ACT_ItemCurGet),
      ACT_PAIR(0xCB, ACT_CurDurationGet),
      ACT_PAIR(0xD9, ACT_CurPlaySpeedSet),
      ACT_PAIR(0xDA, ACT_CurPlaySpeedGet),
      ACT_PAIR(0xDB, ACT_CurFinished),
      ACT_PAIR(0xDE, ACT_CurHasSignal),
      ACT_PAIR(0xDF, ACT_ItemCurDurationGet),
      ACT_PAIR(0xE1, ACT_ItemCurTimeGet),
      ACT_PAIR(0xE2, ACT_ItemCurTimeRatioSet),
      ACT_PAIR(0xE3, ACT_ItemCurTimeRatioGet),
      ACT_PAIR(0xE6, ACT_ItemCurCustomBitGet),
      ACT_PAIR(0xE7, ACT_ItemCurFramesNbGet),
      ACT_PAIR(0xEA, ACT_CurMorphIsFlashed),
      ACT_PAIR_OUT(0xEB, ACT_CurMBMoveGet),
      ACT_PAIR_OUT(0xEC, ACT_CurMBRotGet),
      ACT_PAIR(0xF4, ACT_CurNumSignalsGet),
      ACT_PAIR(0xF5, ACT_CurSignalIdIdGet),
      ACT_PAIR(0xF6, ACT_CurSignalTypeGet),
      ACT_PAIR(0xF7, ACT_CurSignalWeightGet),
      ACT_PAIR(0xF8, ACT_CurSignalTimeGet),
      ACT_PAIR(0xF9, ACT_CurSignalLengthGet),
      ACT_PAIR(0xFA, ACT_CurSignalFlagsGet),
      ACT_PAIR(0xFB, ACT_CurSignalApply),
      ACT_PAIR(0xFC, ACT_CurSignalInvokingActionGet),
      ACT_PAIR(0xFD, ACT_CurSignalAnimHandleGet),
      ACT_PAIR(0xFE, ACT_CurSignalCurTimeGet),
      ACT_PAIR(0xFF, ACT_CurSignalSoundIdGet),
      ACT_PAIR(0x100, ACT_CurIsBlending),
      ACT_PAIR(0x101, ACT_CurSignalSoundIsStopOnOut),
      ACT_ALIAS(0x102, ACT_CurSignalIdIdGet, "ACT_CurSignalSoundModifierRankGet"),
      ACT_PAIR(0x103, ACT_CurSignalSoundChannelGet),
      ACT_PAIR(0x104, ACT_CurSignalSoundBankGet),
      ACT_PAIR_OUT(0x1F6, ACT_MBFinalPosGet),
      ACT_PAIR(0x1F7, ACT_MBSpeedGet),
      ACT_PAIR(0x258, ACT_MorphReset),
      ACT_PAIR(0x259, ACT_MorphExpressionAdd),
      ACT_PAIR(0x25A, ACT_MorphExpressionBlendSet),
      ACT_PAIR(0x25B, ACT_MorphFinished),
      ACT_PAIR(0x25C, ACT_MorphDurationGet),
      ACT_PAIR(0x25D, ACT_MorphPlaySpeedSet),
      ACT_PAIR(0x25E, ACT_MorphPlaySpeedGet),
      ACT_PAIR(0x25F, ACT_MorphTimeRatioSet),
      ACT_PAIR(0x260, ACT_MorphForceBlend),
      ACT_PAIR(0x261, ACT_MorphAIExprFactorGet),
      ACT_PAIR(0x262, ACT_MorphAnimExprFactorGet),
      ACT_PAIR(0x2BC, ACT_TreeClear),
      ACT_PAIR(0x2BE, ACT_TreeGet),
      ACT_PAIR(0x2BF, ACT_CurActionNodeSet),
      ACT_PAIR(0x2C6, ACT_NodeAdd),
      ACT_PAIR(0x2C7, ACT_NodeDelete),
      ACT_PAIR(0x2C8, ACT_NodeIdSet),
      ACT_PAIR(0x2C9, ACT_NodeByIdGet),
      ACT_PAIR(0x2CA, ACT_NodeFlagsSet),
      ACT_PAIR(0x2CB, ACT_NodeFlagsGet),
      ACT_PAIR(0x2CC, ACT_NodeRatioSet),
      ACT_PAIR(0x2CD, ACT_NodeRatioGet),
      ACT_PAIR(0x2CE, ACT_NodeRatioAdd),
      ACT_PAIR(0x2D0, ACT_NodeChildrenGet),
      ACT_PAIR(0x2D1, ACT_NodeVarBind),
      ACT_PAIR(0x2D2, ACT_NodeVarUnbind),
      ACT_PAIR_OUT(0x2D3, ACT_NodeMBMoveGet),
      ACT_PAIR_OUT(0x2D4, ACT_NodeMBRotGet),
      ACT_PAIR(0x2E4, ACT_NodeActionSet),
      ACT_PAIR(0x2E5, ACT_NodeActionGet),
      ACT_PAIR(0x2E6, ACT_NodeActionNextSet),
      ACT_ALIAS_OUT(0x2E7, ACT_NodeMBMoveGet, "ACT_NodeActionMBMoveGet"),
      ACT_PAIR(0x2E8, ACT_NodeActionSpeedSet),
      ACT_PAIR(0x2E9, ACT_NodeActionIsFinished),
      ACT_PAIR(0x2EA, ACT_NodeActionIsTransition),
      ACT_PAIR(0x2EB, ACT_NodeActionNextGet),
      ACT_PAIR(0x2ED, ACT_NodeActionBlendTotalTimeGet),
      ACT_PAIR(0x2F8, ACT_NodeMixWeightSet),
      ACT_PAIR(0x2F9, ACT_NodeMixWeightGet),
      ACT_PAIR(0x2FA, ACT_NodeMixLeadSet),
      ACT_PAIR(0x2FB, ACT_NodeMixModeSet),
      ACT_PAIR(0x2FC, ACT_NodeMixAllWeightsClear),
      ACT_PAIR(0x2FD, ACT_NodeMixNbChildrenGet),
      ACT_PAIR(0x302, ACT_NodeAnimSet),
      ACT_PAIR(0x303, ACT_NodeAnimPlaySpeedSet),
      ACT_PAIR(0x304, ACT_NodeIsAnim),
      ACT_PAIR(0x30C, ACT_NodeSpeedMixSpeedSet),
      ACT_PAIR(0x311, ACT_NodeLayerWeightSet),
      ACT_PAIR(0x312, ACT_NodeLayerModeSet),
      ACT_PAIR(0x316, ACT_TreeVarAdd),
      ACT_PAIR(0x317, ACT_TreeVarTypeGet),
      ACT_PAIR(0x318, ACT_TreeVarIntGet),
      ACT_ALIAS(0x319, ACT_TreeVarIntGet, "ACT_TreeVarFloatGet"),
      ACT_PAIR_OUT(0x31A, ACT_TreeVarVectorGet),
      ACT_PAIR(0x31B, ACT_TreeVarIntSet),
      ACT_PAIR(0x31C, ACT_TreeVarFloatSet),
      ACT_PAIR(0x31D, ACT_TreeVarVectorSet),
      ACT_PAIR(0x31E, ACT_TreeVarExists),
      ACT_PAIR(0x320, ACT_DataCreate),
      ACT_PAIR(0x321, ACT_DataTreeGet),
      ACT_PAIR(0x3E8, ACT_TreeInterfaceGet),
      ACT_PAIR(0x3E9, ACT_NodeInterfaceGet),
  };
  return ScriptPairTable(kPairs, count);
}

#undef ACT_PAIR
#undef ACT_PAIR_OUT
#undef ACT_ALIAS
#undef ACT_ALIAS_OUT

}  // namespace

const ScriptFunctionRecord* ActLibraryFunctions(u32* count) { return ActFunctions(count); }

void RegisterActLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = ActFunctions(&count);
  // Registers the same table that ActLibraryFunctions hands out, so a row added there reaches
  // both.
  ScriptRegistry::RegisterAll(functions, count);
}
