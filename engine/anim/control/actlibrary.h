// The actions type's script library (ACT_), its natives over the addressed actions modifier:
// kits and merges, the actions of the working kit, the current action and item, the running
// signals of the modifier's signal set and the morph state. Scripts are data, so arguments are
// checked: an action outside 0 to 999 or naming an empty working slot, an item index not below
// the action's item count, a signal id without entry or an index past it and a morph factor
// index outside 0 to 127 answer 0, -1, 0.0 or the zero vector, and setters do nothing; the
// functions on the current action node do nothing without one. Main thread.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class ActModifier;
class GameObject;
class Modifier;
struct ScriptFunctionRecord;

// Registers the library's function pairs (ids (entry << 16) | 15, kind 4) in the library's
// order; ACT_CurSignalSoundModifierRankGet shares ACT_CurSignalIdIdGet's adapter and native.
void RegisterActLibrary();
// The function records in registration order.
const ScriptFunctionRecord* ActLibraryFunctions(u32* count);

// Kits.
void ACT_KitMergeAll(ActModifier* me, ActModifier* source, s64 flags);
void ACT_KitMergeAllByRank(ActModifier* me, GameObject* object, s64 rank, s64 flags);
void ACT_KitMerge(ActModifier* me, ActModifier* source, s64 flags, s64 first, s64 last);
s64 ACT_HasKit(ActModifier* me);

// Actions of the working kit.
s64 ACT_ActionExists(ActModifier* me, s64 action);
s64 ACT_ActionItemsNbGet(ActModifier* me, s64 action);
s64 ACT_LoopItemGet(ActModifier* me, s64 action);
// Item -1: the whole action's duration.
f32 ACT_ActionDurationGet(ActModifier* me, s64 action, s64 item);
s64 ACT_ActionFramesNbGet(ActModifier* me, s64 action, s64 item);
f32 ACT_ActionFreqMultiplyGet(ActModifier* me, s64 action, s64 item);
s64 ACT_ActionCustomBitGet(ActModifier* me, s64 action, s64 item);
s64 ACT_ActionCustomBitTest(ActModifier* me, s64 action, s64 item, s64 mask);
f32 ACT_ItemSpeedGet(ActModifier* me, s64 action, s64 item);
f32 ACT_MBSpeedGet(ActModifier* me, s64 action, s64 item);
// Always the null key.
s64 ACT_ActionKeyGet(ActModifier* me, s64 action, s64 item);
// The item's clip sampled on the modifier's skeleton, without owner, at the item's segment
// start plus time: the matrix of the bone with that id written to matrix; 1, or 0 without a
// clip (the matrix unchanged).
s64 ACT_ActionItemBonePosGet(ActModifier* me, s64 action, s64 item, f32 time, s64 boneId, mth::Matrix44* matrix);
// The motion bone's (0x9D9EEAFF) translation at the clip's full duration; the zero vector
// without a clip.
void ACT_MBFinalPosGet(ActModifier* me, s64 action, s64 item, mth::Vector3* out);

// The current action node.
void ACT_CurSet(ActModifier* me, s64 action, s64 flags);
s64 ACT_CurGet(ActModifier* me);
f32 ACT_CurDurationGet(ActModifier* me);
void ACT_CurPlaySpeedSet(ActModifier* me, f32 speed);
f32 ACT_CurPlaySpeedGet(ActModifier* me);
s64 ACT_CurFinished(ActModifier* me);
s64 ACT_CurIsBlending(ActModifier* me);
void ACT_CurMBMoveGet(ActModifier* me, mth::Vector3* out);
void ACT_CurMBRotGet(ActModifier* me, mth::Vector3* out);
void ACT_DefaultTransitionSet(ActModifier* me, s64 blendFrames, s64 flags);

// The current item (under transition nodes, their first child).
s64 ACT_ItemCurGet(ActModifier* me);
f32 ACT_ItemCurDurationGet(ActModifier* me);
f32 ACT_ItemCurTimeGet(ActModifier* me);
s64 ACT_ItemCurFramesNbGet(ActModifier* me);
s64 ACT_ItemCurCustomBitGet(ActModifier* me);
void ACT_ItemCurTimeRatioSet(ActModifier* me, f32 ratio, s64 ignored);
f32 ACT_ItemCurTimeRatioGet(ActModifier* me);

// Running signals by block id and index.
s64 ACT_CurNumSignalsGet(ActModifier* me, s64 id);
s64 ACT_CurHasSignal(ActModifier* me, s64 id, s64 value);
s64 ACT_CurSignalTypeGet(ActModifier* me, s64 id, s64 index);
f32 ACT_CurSignalTimeGet(ActModifier* me, s64 id, s64 index);
f32 ACT_CurSignalLengthGet(ActModifier* me, s64 id, s64 index);
f32 ACT_CurSignalCurTimeGet(ActModifier* me, s64 id, s64 index);
f32 ACT_CurSignalWeightGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalFlagsGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalInvokingActionGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalAnimHandleGet(ActModifier* me, s64 id, s64 index);
// The payload's first word: a kind-0 signal's id, a sound signal's sound-modifier rank
// (ACT_CurSignalSoundModifierRankGet shares it).
s64 ACT_CurSignalIdIdGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalSoundBankGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalSoundIdGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalSoundChannelGet(ActModifier* me, s64 id, s64 index);
s64 ACT_CurSignalSoundIsStopOnOut(ActModifier* me, s64 id, s64 index);
void ACT_CurSignalApply(ActModifier* me, s64 id, s64 index);

// Morph state.
void ACT_FlashMorph(ActModifier* me);
s64 ACT_CurMorphIsFlashed(ActModifier* me);
void ACT_MorphReset(ActModifier* me);
void ACT_MorphExpressionAdd(ActModifier* me, s64 expression, f32 weight);
void ACT_MorphExpressionBlendSet(ActModifier* me, s64 frames);
f32 ACT_MorphAIExprFactorGet(ActModifier* me, s64 index);
f32 ACT_MorphAnimExprFactorGet(ActModifier* me, s64 index);
s64 ACT_MorphFinished(ActModifier* me);
f32 ACT_MorphDurationGet(ActModifier* me, s64 whole);
void ACT_MorphPlaySpeedSet(ActModifier* me, f32 speed);
f32 ACT_MorphPlaySpeedGet(ActModifier* me);
void ACT_MorphForceBlend(ActModifier* me, s64 value);
void ACT_MorphTimeRatioSet(ActModifier* me, f32 ratio, s64 keep);

// The tree and its nodes (engine/anim/tree/treescript.h: a tree word of 0 is the modifier's own
// tree, other tree and node words are used only while they name live ones).
// The own tree's interface (its address), 0 without a modifier.
s64 ACT_TreeInterfaceGet(ActModifier* me);
void ACT_TreeClear(ActModifier* me);
// Makes a live action node of the own tree the current node; any other word is ignored. The
// tree and node deletions drop the current node when it goes.
void ACT_CurActionNodeSet(ActModifier* me, s64 node);
s64 ACT_NodeAdd(ActModifier* me, s64 tree, s64 kind, s64 parent);
void ACT_NodeDelete(ActModifier* me, s64 tree, s64 node);
void ACT_NodeIdSet(ActModifier* me, s64 tree, s64 node, s64 key);
s64 ACT_NodeByIdGet(ActModifier* me, s64 tree, s64 key);
void ACT_NodeFlagsSet(ActModifier* me, s64 tree, s64 node, s64 set, s64 clear);
s64 ACT_NodeFlagsGet(ActModifier* me, s64 tree, s64 node);
void ACT_NodeRatioSet(ActModifier* me, s64 tree, s64 node, f32 ratio);
f32 ACT_NodeRatioGet(ActModifier* me, s64 tree, s64 node);
void ACT_NodeVarBind(ActModifier* me, s64 tree, s64 node, s64 parameter, s64 variable);
void ACT_NodeVarUnbind(ActModifier* me, s64 tree, s64 node, s64 parameter);
// ACT_NodeActionMBMoveGet shares it.
void ACT_NodeMBMoveGet(ActModifier* me, s64 tree, s64 node, mth::Vector3* out);
void ACT_NodeActionSet(ActModifier* me, s64 tree, s64 node, s64 action, s64 flags);
s64 ACT_NodeActionGet(ActModifier* me, s64 tree, s64 node);
void ACT_NodeActionSpeedSet(ActModifier* me, s64 tree, s64 node, f32 speed);
s64 ACT_NodeActionIsFinished(ActModifier* me, s64 tree, s64 node);
s64 ACT_NodeActionIsTransition(ActModifier* me, s64 tree, s64 node);
s64 ACT_NodeActionNextGet(ActModifier* me, s64 tree, s64 node);
f32 ACT_NodeActionBlendTotalTimeGet(ActModifier* me, s64 tree, s64 node);
void ACT_NodeMixWeightSet(ActModifier* me, s64 tree, s64 node, s64 child, f32 weight);
f32 ACT_NodeMixWeightGet(ActModifier* me, s64 tree, s64 node, s64 child);
void ACT_NodeMixLeadSet(ActModifier* me, s64 tree, s64 node, s64 child);
void ACT_NodeMixModeSet(ActModifier* me, s64 tree, s64 node, s64 mode);
void ACT_NodeMixAllWeightsClear(ActModifier* me, s64 tree, s64 node);
s64 ACT_NodeMixNbChildrenGet(ActModifier* me, s64 tree, s64 key);
void ACT_NodeAnimPlaySpeedSet(ActModifier* me, s64 tree, s64 node, f32 speed);
s64 ACT_NodeIsAnim(ActModifier* me, s64 tree, s64 node);
void ACT_NodeLayerWeightSet(ActModifier* me, s64 tree, s64 node, s64 child, f32 weight);
void ACT_NodeLayerModeSet(ActModifier* me, s64 tree, s64 node, s64 child, s64 mode);
void ACT_TreeVarAdd(ActModifier* me, s64 tree, s64 id, s64 type);
s64 ACT_TreeVarTypeGet(ActModifier* me, s64 tree, s64 id);
u32 ACT_TreeVarIntGet(ActModifier* me, s64 tree, s64 id);
void ACT_TreeVarVectorGet(ActModifier* me, s64 tree, s64 id, mth::Vector3* out);
void ACT_TreeVarIntSet(ActModifier* me, s64 tree, s64 id, s64 value);
void ACT_TreeVarFloatSet(ActModifier* me, s64 tree, s64 id, f32 value);
void ACT_TreeVarVectorSet(ActModifier* me, s64 tree, s64 id, const mth::Vector3* value);
s64 ACT_TreeVarExists(ActModifier* me, s64 tree, s64 id);
s64 ACT_NodeChildrenGet(ActModifier* me, s64 tree, s64 node, u64* array, s64 max);
s64 ACT_NodeInterfaceGet(ActModifier* me, s64 node);

// The routines the State library registers too (State_TreeGet, State_NodeRatioAdd,
// State_NodeMBRotGet, State_NodeActionNextSet, State_NodeAnimSet, State_NodeSpeedMixSpeedSet):
// me is the addressed actions or State modifier, whose own tree they work on; a modifier of
// another type is a missing one.
// The stored tree of the node's child index (an action-item node), 0 when that child holds
// none; -1 without a modifier or live node, or for an index outside the node's children.
s64 ACT_TreeGet(Modifier* me, s64 node, s64 index);
void ACT_NodeRatioAdd(Modifier* me, s64 tree, s64 node, f32 delta);
void ACT_NodeMBRotGet(Modifier* me, s64 tree, s64 node, mth::Vector3* out);
void ACT_NodeActionNextSet(Modifier* me, s64 tree, s64 node, s64 action);
void ACT_NodeAnimSet(Modifier* me, s64 tree, s64 node, s64 clipKey);
void ACT_NodeSpeedMixSpeedSet(Modifier* me, s64 tree, s64 node, f32 speed);

// Run-time action data: a new action (flag 0x8, its own use count) of count items (0 to 6),
// each with an empty stored tree bound to the modifier's skeleton, stored in the slot of the
// base kit (the old action released). Nothing without a modifier or base kit, for a slot
// outside the kit or more than six items.
void ACT_DataCreate(ActModifier* me, s64 action, s64 count);
// Stored-tree data: the encoded (action, item) value ((item | 0x8000) << 16) | action of the
// base kit; -1 without a modifier or base kit.
s64 ACT_DataTreeGet(ActModifier* me, s64 action, s64 item);
