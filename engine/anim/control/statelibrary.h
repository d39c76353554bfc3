// The State type's script library (State_), its natives over the addressed State modifier:
// state kits added at run time, and the modifier's animation tree built and edited from scripts
// (nodes, flags, ratios, actions, mixing weights, states, root-motion rows, bindings and typed
// variables), through the tree operations it shares with the actions library
// (engine/anim/tree/treescript.h: a tree word of 0 is the own tree, other tree and node words
// are used only while they name live ones). Without the modifier, and for a node that is missing
// or of another kind than the function acts on, a function changes nothing and answers its
// missing value (-1, -1.0, 0.0, null or the zero vector as listed). Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class StateModifier;
struct ScriptFunctionRecord;

// Registers the library's function pairs (ids (number << 16) | 79, kind 4) in the library's
// order; six of them are the actions library's routines (ACT_TreeGet and the others that
// engine/anim/actlibrary.h lists as shared), State_NodeActionMBMoveGet is State_NodeMBMoveGet
// and State_TreeVarFloatGet State_TreeVarIntGet under a second name.
void RegisterStateLibrary();
// The function records in registration order.
const ScriptFunctionRecord* StateLibraryFunctions(u32* count);

// Requests the state kit of the key, runs the request at once and appends the kit with run-time
// flag 1 (the next Reinit drops it), unless the modifier holds it already: then the request's
// use is released. Nothing for the null key or a kit that does not load.
void State_AddStateKit(StateModifier* me, s64 kit);
void State_TreeClear(StateModifier* me);

// Nodes of any kind. A new node of kind 2 to 10 under a parent node of the addressed tree, or
// the root for parent 0; 0 when nothing was made, -1 without the modifier.
s64 State_NodeAdd(StateModifier* me, s64 tree, s64 kind, s64 parent);
void State_NodeDelete(StateModifier* me, s64 tree, s64 node);
// Binds the id to the node unless it is bound to another node.
void State_NodeIdSet(StateModifier* me, s64 tree, s64 node, s64 id);
// The id of the node bound to the id, or -1.
s64 State_NodeByIdGet(StateModifier* me, s64 tree, s64 id);
// flags = (flags | set) & ~clear.
void State_NodeFlagsSet(StateModifier* me, s64 tree, s64 node, s64 set, s64 clear);
s64 State_NodeFlagsGet(StateModifier* me, s64 tree, s64 node);
void State_NodeRatioSet(StateModifier* me, s64 tree, s64 node, f32 ratio);
f32 State_NodeRatioGet(StateModifier* me, s64 tree, s64 node);
// Up to capacity child references, one per 8-byte element widened with its sign; the number
// written (0 without the modifier).
s64 State_NodeChildrenGet(StateModifier* me, s64 tree, s64 node, u64* array, s64 capacity);
void State_NodeVarBind(StateModifier* me, s64 tree, s64 node, s64 variable, s64 binding);
void State_NodeVarUnbind(StateModifier* me, s64 tree, s64 node, s64 variable);
// The translation row of the node's root-motion matrix (State_NodeActionMBMoveGet too).
void State_NodeMBMoveGet(StateModifier* me, s64 tree, s64 node, mth::Vector3* out);

// Action nodes. The switch passes flags 0 and needs an action the tree's owner's kit has (a
// State tree has no actions owner, so its action nodes keep theirs).
void State_NodeActionSet(StateModifier* me, s64 tree, s64 node, s64 action);
// The current action as an unsigned 16-bit value (65535 for none); -1 for no action node.
s64 State_NodeActionGet(StateModifier* me, s64 tree, s64 node);
// Nothing for speed 0; below 0.0001 the speed becomes 0.
void State_NodeActionSpeedSet(StateModifier* me, s64 tree, s64 node, f32 speed);

// Mix nodes; the child is a node of the mix's children.
void State_NodeMixWeightSet(StateModifier* me, s64 tree, s64 node, s64 child, f32 weight);
f32 State_NodeMixWeightGet(StateModifier* me, s64 tree, s64 node, s64 child);
void State_NodeMixLeadSet(StateModifier* me, s64 tree, s64 node, s64 child);
void State_NodeMixModeSet(StateModifier* me, s64 tree, s64 node, s64 mode);
void State_NodeMixAllWeightsClear(StateModifier* me, s64 tree, s64 node);

// Animation nodes: nothing for speed 0.
void State_NodeAnimPlaySpeedSet(StateModifier* me, s64 tree, s64 node, f32 speed);

// Tree variables (0 INT, 1 FLOAT, 2 VECTOR); the getters and setters need the variable (the
// getters answer 0, -1 for the type, or the zero vector without one).
void State_TreeVarAdd(StateModifier* me, s64 tree, s64 id, s64 type);
s64 State_TreeVarTypeGet(StateModifier* me, s64 tree, s64 id);
// The first value word as stored (State_TreeVarFloatGet too).
u32 State_TreeVarIntGet(StateModifier* me, s64 tree, s64 id);
void State_TreeVarVectorGet(StateModifier* me, s64 tree, s64 id, mth::Vector3* out);
void State_TreeVarIntSet(StateModifier* me, s64 tree, s64 id, s64 value);
void State_TreeVarFloatSet(StateModifier* me, s64 tree, s64 id, f32 value);
void State_TreeVarVectorSet(StateModifier* me, s64 tree, s64 id, const mth::Vector3* value);

// Stored-tree data: creating does nothing; the encoded value is 0x80000000 | (second << 16) |
// first (16 bits each), -1 without the modifier.
void State_DataCreate(StateModifier* me, s64 first, s64 second);
s64 State_DataTreeGet(StateModifier* me, s64 first, s64 second);

// State nodes. A state node of the own tree without a State modifier takes the addressed one;
// then the node plays the named state of its modifier's kits. A name no kit has changes nothing,
// and so does a state node of another tree that has no State modifier.
void State_NodeStateSet(StateModifier* me, s64 tree, s64 node, const char* name);
// The current state's name (the empty text for a state without name); null without a state or
// for a node of another kind.
const char* State_NodeStateGet(StateModifier* me, s64 tree, s64 node);
