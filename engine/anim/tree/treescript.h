// The tree and node operations of the script libraries of the modifiers that own an animation
// tree (the actions and the state types): each library's natives pass the addressed modifier's
// own tree (null when the script addressed no such modifier) and the script's words. A tree
// word of 0 is the own tree; any other tree or node word is a 32-bit reference used only while
// it names a live tree or node (IsLiveAnimTree, IsLiveAnimTreeNode), anything else is treated
// as missing. Without the own tree every operation does nothing and answers its missing value;
// kind-specific operations do nothing on a node of another kind. Node results are references.
// Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class AnimTree;
class AnimTreeNode;

// The tree a word names for the own tree (0: the own tree), or null; the live node a word
// names, or null.
AnimTree* TreeScriptTree(AnimTree* own, s64 tree);
AnimTreeNode* TreeScriptNode(s64 node);

// Trees.
// The stored tree of the node's child index (an action-item node), 0 when that child holds
// none; -1 without tree or live node, or for an index outside the node's children.
s64 TreeScriptTreeGet(AnimTree* own, s64 node, s64 index);
void TreeScriptTreeClear(AnimTree* own);

// Nodes of any kind.
// A new node of the kind under parent (a node of the same tree), or the new root for parent 0;
// 0 when nothing was created.
s64 TreeScriptNodeAdd(AnimTree* own, s64 tree, s64 kind, s64 parent);
void TreeScriptNodeDelete(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeIdSet(AnimTree* own, s64 tree, s64 node, s64 key);
// The id of the node bound to the key; -1 when unbound or without tree.
s64 TreeScriptNodeByIdGet(AnimTree* own, s64 tree, s64 key);
s64 TreeScriptNodeFlagsGet(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeFlagsSet(AnimTree* own, s64 tree, s64 node, s64 set, s64 clear);
f32 TreeScriptNodeRatioGet(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeRatioSet(AnimTree* own, s64 tree, s64 node, f32 ratio);
void TreeScriptNodeRatioAdd(AnimTree* own, s64 tree, s64 node, f32 delta);
// Writes up to max child references, one per 64-bit element widened with its sign (as the
// adapters widen script words); the number written.
s64 TreeScriptNodeChildrenGet(AnimTree* own, s64 tree, s64 node, u64* array, s64 max);
// The node's script interface (AnimTreeNodeInterface), 0 for none.
s64 TreeScriptNodeInterfaceGet(s64 node);
void TreeScriptNodeVarBind(AnimTree* own, s64 tree, s64 node, s64 parameter, s64 variable);
void TreeScriptNodeVarUnbind(AnimTree* own, s64 tree, s64 node, s64 parameter);
// The translation row and the second row of the node's root-motion matrix.
void TreeScriptNodeMBMoveGet(AnimTree* own, s64 tree, s64 node, mth::Vector3* out);
void TreeScriptNodeMBRotGet(AnimTree* own, s64 tree, s64 node, mth::Vector3* out);

// Clip nodes.
s64 TreeScriptNodeIsAnim(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeAnimSet(AnimTree* own, s64 tree, s64 node, s64 clipKey);
void TreeScriptNodeAnimPlaySpeedSet(AnimTree* own, s64 tree, s64 node, f32 speed);

// Parametric-blend and layer nodes.
void TreeScriptNodeSpeedMixSpeedSet(AnimTree* own, s64 tree, s64 node, f32 speed);
void TreeScriptNodeLayerWeightSet(AnimTree* own, s64 tree, s64 node, s64 child, f32 weight);
void TreeScriptNodeLayerModeSet(AnimTree* own, s64 tree, s64 node, s64 child, s64 mode);

// Action nodes.
void TreeScriptNodeActionSet(AnimTree* own, s64 tree, s64 node, s64 action, s64 flags);
s64 TreeScriptNodeActionGet(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeActionNextSet(AnimTree* own, s64 tree, s64 node, s64 action);
s64 TreeScriptNodeActionNextGet(AnimTree* own, s64 tree, s64 node);
void TreeScriptNodeActionSpeedSet(AnimTree* own, s64 tree, s64 node, f32 speed);
s64 TreeScriptNodeActionIsFinished(AnimTree* own, s64 tree, s64 node);
s64 TreeScriptNodeActionIsTransition(AnimTree* own, s64 tree, s64 node);
f32 TreeScriptNodeActionBlendTotalTimeGet(AnimTree* own, s64 tree, s64 node);

// Mix nodes.
void TreeScriptNodeMixWeightSet(AnimTree* own, s64 tree, s64 node, s64 child, f32 weight);
f32 TreeScriptNodeMixWeightGet(AnimTree* own, s64 tree, s64 node, s64 child);
void TreeScriptNodeMixLeadSet(AnimTree* own, s64 tree, s64 node, s64 child);
void TreeScriptNodeMixModeSet(AnimTree* own, s64 tree, s64 node, s64 mode);
void TreeScriptNodeMixAllWeightsClear(AnimTree* own, s64 tree, s64 node);
s64 TreeScriptNodeMixNbChildrenGet(AnimTree* own, s64 tree, s64 key);

// Tree variables (0 INT, 1 FLOAT, 2 VECTOR); the getters and setters need the variable.
void TreeScriptVarAdd(AnimTree* own, s64 tree, s64 id, s64 type);
s64 TreeScriptVarExists(AnimTree* own, s64 tree, s64 id);
s64 TreeScriptVarTypeGet(AnimTree* own, s64 tree, s64 id);
// The variable's first value word as stored (an INT's or a FLOAT's bits).
u32 TreeScriptVarWordGet(AnimTree* own, s64 tree, s64 id);
void TreeScriptVarVectorGet(AnimTree* own, s64 tree, s64 id, mth::Vector3* out);
void TreeScriptVarIntSet(AnimTree* own, s64 tree, s64 id, s64 value);
void TreeScriptVarFloatSet(AnimTree* own, s64 tree, s64 id, f32 value);
void TreeScriptVarVectorSet(AnimTree* own, s64 tree, s64 id, const mth::Vector3* value);
