/*
 * Carries script calls over to the animation tree of a State modifier. A call brings the addressed
 * modifier and plain number words; the modifier is turned into its tree, and the shared tree
 * operations do the work on the tree and node words. The code here adds what those operations do
 * not settle: answers for a missing modifier or node, narrowing of values, state nodes that play a
 * named state, and loading a kit on demand. A table built once pairs script numbers and names with
 * the natives, some of them borrowed from the actions library, and registration hands that table
 * to the script registry.
 */
#include "engine/anim/control/statelibrary.h"

#include "engine/anim/control/actlibrary.h"
#include "engine/anim/statekit.h"
#include "engine/anim/control/statemodifier.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/treescript.h"
#include "engine/base/loa/interface.h"
#include "engine/script/scriptadapter.h"
#include "keel/memory/ref32.h"

// The addressed instance is used only when it is a State modifier.
template <>
struct ScriptCheckedModifier<StateModifier> : std::true_type {};

namespace {

// A null modifier gives a null tree, which lets the one-line natives below pass a missing instance
// on to the tree operation instead of testing for it themselves.
AnimTree* StateLibTree(StateModifier* me) { return me ? &me->GetTree() : nullptr; }

// The live node of the word when the modifier is given.
AnimTreeNode* StateLibNode(StateModifier* me, s64 node) { return me ? TreeScriptNode(node) : nullptr; }

}  // namespace

// ---- Kits and the tree ---------------------------------------------------------------------

void State_AddStateKit(StateModifier* me, s64 kit) {
  // The key is the low 32 bits of the script's number: 0x100000005 requests key 5, while
  // 0x100000000 narrows to 0 and is turned away like a plain 0. That is why the test looks at the
  // narrowed key and not at the argument.
  loa::Interface* service = loa::GetInterface();
  const u32 key = static_cast<u32>(kit);
  if (!me || !service || !key) return;
  u32 loaded = 0;
  // The request gets the address of a local, so it has to be finished before this function reads
  // that local or returns. Flush must stay directly behind it; without it the kit could arrive
  // after the variable is gone.
  service->Request(key, &loaded, &LoadStateKit, 0, 1);
  service->Flush();
  auto* added = static_cast<StateKit*>(Keel::FromRef32(loaded));
  // The local started at 0, so a kit that did not load is still null here and there is no use to
  // give back. From here on the request's use has to end up either in the modifier's list or in a
  // release.
  if (!added) return;
  // Held already (from the file or an earlier call): the request's use goes.
  if (me->FindKit(added) < me->KitCount() || !me->AddKit(added, 1)) StateKit::Release(added);
}

// Takes no tree word, so it acts on the modifier's own tree and cannot reach another one.
void State_TreeClear(StateModifier* me) { TreeScriptTreeClear(StateLibTree(me)); }

// ---- Nodes of any kind ---------------------------------------------------------------------

s64 State_NodeAdd(StateModifier* me, s64 tree, s64 kind, s64 parent) {
  // The modifier is tested here to keep two failures apart: -1 says there was no modifier, 0 comes
  // from the tree operation when it made no node.
  return me ? TreeScriptNodeAdd(StateLibTree(me), tree, kind, parent) : -1;
}

void State_NodeDelete(StateModifier* me, s64 tree, s64 node) { TreeScriptNodeDelete(StateLibTree(me), tree, node); }

void State_NodeIdSet(StateModifier* me, s64 tree, s64 node, s64 id) { TreeScriptNodeIdSet(StateLibTree(me), tree, node, id); }

s64 State_NodeByIdGet(StateModifier* me, s64 tree, s64 id) { return TreeScriptNodeByIdGet(StateLibTree(me), tree, id); }

void State_NodeFlagsSet(StateModifier* me, s64 tree, s64 node, s64 set, s64 clear) {
  TreeScriptNodeFlagsSet(StateLibTree(me), tree, node, set, clear);
}

s64 State_NodeFlagsGet(StateModifier* me, s64 tree, s64 node) {
  // The node word is resolved once before the shared getter runs, so a missing modifier or a word
  // that names no live node answers -1 here, and the getter sees only words that resolved.
  return StateLibNode(me, node) ? TreeScriptNodeFlagsGet(StateLibTree(me), tree, node) : -1;
}

void State_NodeRatioSet(StateModifier* me, s64 tree, s64 node, f32 ratio) {
  TreeScriptNodeRatioSet(StateLibTree(me), tree, node, ratio);
}

f32 State_NodeRatioGet(StateModifier* me, s64 tree, s64 node) {
  // Same lookup first as for the flags, with -1.0 as the missing value.
  return StateLibNode(me, node) ? TreeScriptNodeRatioGet(StateLibTree(me), tree, node) : -1.0f;
}

s64 State_NodeChildrenGet(StateModifier* me, s64 tree, s64 node, u64* array, s64 capacity) {
  // A script's array bounds the capacity: its 8-byte elements, not the count it passes.
  return TreeScriptNodeChildrenGet(StateLibTree(me), tree, node, array, ScriptArgumentExtents::Elements(array, capacity));
}

void State_NodeVarBind(StateModifier* me, s64 tree, s64 node, s64 variable, s64 binding) {
  TreeScriptNodeVarBind(StateLibTree(me), tree, node, variable, binding);
}

void State_NodeVarUnbind(StateModifier* me, s64 tree, s64 node, s64 variable) {
  TreeScriptNodeVarUnbind(StateLibTree(me), tree, node, variable);
}

void State_NodeMBMoveGet(StateModifier* me, s64 tree, s64 node, mth::Vector3* out) {
  TreeScriptNodeMBMoveGet(StateLibTree(me), tree, node, out);
}

// ---- Action nodes --------------------------------------------------------------------------

void State_NodeActionSet(StateModifier* me, s64 tree, s64 node, s64 action) {
  TreeScriptNodeActionSet(StateLibTree(me), tree, node, action, 0);
}

s64 State_NodeActionGet(StateModifier* me, s64 tree, s64 node) {
  // The kind is checked before the action is read, since -1 must mean "no action node" and nothing
  // else.
  const AnimTreeNode* n = StateLibNode(me, node);
  if (!n || n->GetKind() != AnimTreeNode::kAction) return -1;
  // The cast to an unsigned 16-bit value keeps a real answer from ever being negative: an action
  // word of 0xFFFF comes out as 65535, not as -1, and stays distinct from the answer above.
  return static_cast<u16>(TreeScriptNodeActionGet(StateLibTree(me), tree, node));
}

void State_NodeActionSpeedSet(StateModifier* me, s64 tree, s64 node, f32 speed) {
  TreeScriptNodeActionSpeedSet(StateLibTree(me), tree, node, speed);
}

// ---- Mix and animation nodes ---------------------------------------------------------------

void State_NodeMixWeightSet(StateModifier* me, s64 tree, s64 node, s64 child, f32 weight) {
  TreeScriptNodeMixWeightSet(StateLibTree(me), tree, node, child, weight);
}

f32 State_NodeMixWeightGet(StateModifier* me, s64 tree, s64 node, s64 child) {
  // No lookup or missing value of its own, unlike the ratio getter: what a script sees for a bad
  // node or child is whatever the tree operation answers.
  return TreeScriptNodeMixWeightGet(StateLibTree(me), tree, node, child);
}

void State_NodeMixLeadSet(StateModifier* me, s64 tree, s64 node, s64 child) {
  TreeScriptNodeMixLeadSet(StateLibTree(me), tree, node, child);
}

void State_NodeMixModeSet(StateModifier* me, s64 tree, s64 node, s64 mode) {
  TreeScriptNodeMixModeSet(StateLibTree(me), tree, node, mode);
}

void State_NodeMixAllWeightsClear(StateModifier* me, s64 tree, s64 node) {
  TreeScriptNodeMixAllWeightsClear(StateLibTree(me), tree, node);
}

void State_NodeAnimPlaySpeedSet(StateModifier* me, s64 tree, s64 node, f32 speed) {
  TreeScriptNodeAnimPlaySpeedSet(StateLibTree(me), tree, node, speed);
}

// ---- Tree variables ------------------------------------------------------------------------

void State_TreeVarAdd(StateModifier* me, s64 tree, s64 id, s64 type) { TreeScriptVarAdd(StateLibTree(me), tree, id, type); }

s64 State_TreeVarTypeGet(StateModifier* me, s64 tree, s64 id) { return TreeScriptVarTypeGet(StateLibTree(me), tree, id); }

// Hands back the stored bits without converting them, which is what allows the table to register
// it a second time for floats: a FLOAT variable holding 1.0 yields 0x3F800000, not 1.
u32 State_TreeVarIntGet(StateModifier* me, s64 tree, s64 id) { return TreeScriptVarWordGet(StateLibTree(me), tree, id); }

void State_TreeVarVectorGet(StateModifier* me, s64 tree, s64 id, mth::Vector3* out) {
  TreeScriptVarVectorGet(StateLibTree(me), tree, id, out);
}

void State_TreeVarIntSet(StateModifier* me, s64 tree, s64 id, s64 value) {
  TreeScriptVarIntSet(StateLibTree(me), tree, id, value);
}

void State_TreeVarFloatSet(StateModifier* me, s64 tree, s64 id, f32 value) {
  TreeScriptVarFloatSet(StateLibTree(me), tree, id, value);
}

void State_TreeVarVectorSet(StateModifier* me, s64 tree, s64 id, const mth::Vector3* value) {
  TreeScriptVarVectorSet(StateLibTree(me), tree, id, value);
}

// ---- Stored-tree data ----------------------------------------------------------------------

void State_DataCreate(StateModifier*, s64, s64) {}

s64 State_DataTreeGet(StateModifier* me, s64 first, s64 second) {
  // The modifier is needed only for this test; the value itself is computed from the two numbers
  // alone.
  if (!me) return -1;
  // Bit 31 marks the word, so second keeps only 15 bits and first 16; higher bits are dropped, not
  // reported. With first 5 and second 3 the result is 0x80030005. The arithmetic is unsigned until
  // the final widening, so the script gets the positive number 2147680261 and not a negative one.
  return static_cast<s64>(0x80000000u | ((static_cast<u32>(second) & 0x7FFFu) << 16) | (static_cast<u32>(first) & 0xFFFFu));
}

// ---- State nodes ---------------------------------------------------------------------------

void State_NodeStateSet(StateModifier* me, s64, s64 node, const char* name) {
  // The tree word is ignored: the node word alone finds the node, which may therefore belong to a
  // tree other than this modifier's.
  AnimTreeNode* n = StateLibNode(me, node);
  if (!n || n->GetKind() != AnimTreeNode::kState) return;
  auto* state = static_cast<StateNode*>(n);
  // Only a node of the own tree takes this modifier, which outlives its own nodes only.
  if (!state->GetStateModifier() && n->GetTree() == &me->GetTree()) state->SetStateModifier(me);
  // The name is looked up in the kits of the node's own modifier, which need not be the addressed
  // one when the node was bound earlier or lives in another tree.
  const StateModifier* owner = state->GetStateModifier();
  // Checking the name before the switch is what keeps the node's present state when no kit knows
  // the name.
  if (!owner || !owner->FindState(name)) return;
  state->SetState(name);
}

const char* State_NodeStateGet(StateModifier* me, s64, s64 node) {
  const AnimTreeNode* n = StateLibNode(me, node);
  if (!n || n->GetKind() != AnimTreeNode::kState) return nullptr;
  const StateKitEntry* entry = static_cast<const StateNode*>(n)->GetStateEntry();
  if (!entry) return nullptr;
  // Null is reserved for "no state", so a state without a name has to answer with the empty text.
  // A named one returns the kit entry's own string, not a copy made here.
  return entry->name ? entry->name : ScriptEmptyText();
}

// ---- Registration --------------------------------------------------------------------------

namespace {

// A native that writes its result through an out pointer needs the second flag set, one that
// returns it directly the first. The vector setter only reads its pointer, so it stays with the
// plain form.
constexpr u32 kStateT = kScriptAdapterTargetInstance;
constexpr u32 kStateTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kStateO = StateModifier::kType;

// The script name is the native's own C++ name turned into text, so renaming a native also changes
// the name it is registered under; the alias forms take the name separately.
#define STATE_PAIR(number, native) ScriptFunctionPair<&native, kStateT>(number, kStateO, #native)
#define STATE_PAIR_OUT(number, native) ScriptFunctionPair<&native, kStateTOut>(number, kStateO, #native)
// A State name for another function's adapter and native (the actions library's shared ones).
#define STATE_ALIAS(number, native, name) ScriptFunctionPair<&native, kStateT>(number, kStateO, name)
#define STATE_ALIAS_OUT(number, native, name) ScriptFunctionPair<&native, kStateTOut>(number, kStateO, name)

// The table is a function-local static: it is built on the first call, and later calls return the
// same records, so the pointer stays valid for both callers below.
const ScriptFunctionRecord* StateFunctions(u32* count) {
  static const ScriptFunctionRecord kPairs[] = {
      STATE_PAIR(1, State_AddStateKit),
      STATE_PAIR(700, State_TreeClear),
      STATE_ALIAS(702, ACT_TreeGet, "State_TreeGet"),
      STATE_PAIR(710, State_NodeAdd),
      STATE_PAIR(711, State_NodeDelete),
      STATE_PAIR(712, State_NodeIdSet),
      STATE_PAIR(713, State_NodeByIdGet),
      STATE_PAIR(714, State_NodeFlagsSet),
      STATE_PAIR(715, State_NodeFlagsGet),
      STATE_PAIR(716, State_NodeRatioSet),
      STATE_PAIR(717, State_NodeRatioGet),
      STATE_ALIAS(718, ACT_NodeRatioAdd, "State_NodeRatioAdd"),
      STATE_PAIR(720, State_NodeChildrenGet),
      STATE_PAIR(721, State_NodeVarBind),
      STATE_PAIR(722, State_NodeVarUnbind),
      STATE_PAIR_OUT(723, State_NodeMBMoveGet),
      STATE_ALIAS_OUT(724, ACT_NodeMBRotGet, "State_NodeMBRotGet"),
      STATE_PAIR(740, State_NodeActionSet),
      STATE_PAIR(741, State_NodeActionGet),
      STATE_ALIAS(742, ACT_NodeActionNextSet, "State_NodeActionNextSet"),
      STATE_ALIAS_OUT(743, State_NodeMBMoveGet, "State_NodeActionMBMoveGet"),
      STATE_PAIR(744, State_NodeActionSpeedSet),
      STATE_PAIR(760, State_NodeMixWeightSet),
      STATE_PAIR(761, State_NodeMixWeightGet),
      STATE_PAIR(762, State_NodeMixLeadSet),
      STATE_PAIR(763, State_NodeMixModeSet),
      STATE_PAIR(764, State_NodeMixAllWeightsClear),
      STATE_ALIAS(770, ACT_NodeAnimSet, "State_NodeAnimSet"),
      STATE_PAIR(771, State_NodeAnimPlaySpeedSet),
      STATE_ALIAS(780, ACT_NodeSpeedMixSpeedSet, "State_NodeSpeedMixSpeedSet"),
      STATE_PAIR(790, State_TreeVarAdd),
      STATE_PAIR(791, State_TreeVarTypeGet),
      STATE_PAIR(792, State_TreeVarIntGet),
      STATE_ALIAS(793, State_TreeVarIntGet, "State_TreeVarFloatGet"),
      STATE_PAIR_OUT(794, State_TreeVarVectorGet),
      STATE_PAIR(795, State_TreeVarIntSet),
      STATE_PAIR(796, State_TreeVarFloatSet),
      STATE_PAIR(797, State_TreeVarVectorSet),
      STATE_PAIR(800, State_DataCreate),
      STATE_PAIR(801, State_DataTreeGet),
      STATE_PAIR(810, State_NodeStateSet),
      STATE_PAIR(811, State_NodeStateGet),
  };
  // The count comes from the array itself, so adding or removing a row needs no second edit.
  return ScriptPairTable(kPairs, count);
}

#undef STATE_PAIR
#undef STATE_PAIR_OUT
#undef STATE_ALIAS
#undef STATE_ALIAS_OUT

}  // namespace

const ScriptFunctionRecord* StateLibraryFunctions(u32* count) { return StateFunctions(count); }

// Reached through StateModifier::RegisterScriptLibrary.
void RegisterStateLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* functions = StateFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
