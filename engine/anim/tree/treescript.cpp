/*
 * Turns the raw 64-bit words a script hands over into live animation trees, nodes and variables,
 * and forwards one small operation to the object found. A call first resolves its words through
 * the helpers at the top, which test liveness, kind or tree membership, and only then touches the
 * object; a word that fails a test ends in a missing value or in no effect. Values are
 * range-checked at 64 bits where a range matters and narrowed afterwards. The code keeps no state
 * of its own: it all lives in the trees, so words are resolved anew on each call.
 */
#include "engine/anim/tree/treescript.h"

#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreenode.h"
#include "keel/memory/ref32.h"

namespace {

// A reference is the word's low 32 bits: interpreted scripts hand the 4-byte word over
// sign-extended, native ones zero-extended.
void* TreeScriptAddress(s64 word) {
  // Both widenings meet here: 0xFFFFFFFF80001000 and 0x0000000080001000 each give the reference
  // 0x80001000.
  const u32 ref = static_cast<u32>(word);
  return ref ? Keel::FromRef32(ref) : nullptr;
}

s64 TreeScriptWord(const void* p) { return p ? static_cast<s64>(Keel::ToRef32(p)) : 0; }

// The live node of the word when the own tree exists and the node has that kind, else null.
template <class T>
T* TreeScriptKind(AnimTree* own, s64 node, s32 kind) {
  AnimTreeNode* n = own ? TreeScriptNode(node) : nullptr;
  // The kind test is what makes the static_cast valid, so the kind passed in must be the one that
  // belongs to T.
  return n && n->GetKind() == kind ? static_cast<T*>(n) : nullptr;
}

AnimTreeNode* TreeScriptAny(AnimTree* own, s64 node) { return own ? TreeScriptNode(node) : nullptr; }

// The node of the word when it belongs to the tree.
AnimTreeNode* TreeScriptNodeIn(AnimTree* tree, s64 node) {
  AnimTreeNode* n = tree ? TreeScriptNode(node) : nullptr;
  // Belonging takes two tests: the node names this tree as its own, and the tree finds the same
  // node under its id. A live node of another tree therefore fails, and callers may pass a null
  // tree.
  return n && n->GetTree() == tree && tree->FindNode(n->GetId()) == n ? n : nullptr;
}

AnimTreeValue* TreeScriptVariable(AnimTree* own, s64 tree, s64 id) {
  AnimTree* t = TreeScriptTree(own, tree);
  // Variable ids are 32-bit words, however extended.
  return t ? t->FindVariable(static_cast<u32>(id)) : nullptr;
}

const mth::Vector3 kTreeScriptZero = {0.0f, 0.0f, 0.0f};

}  // namespace

AnimTree* TreeScriptTree(AnimTree* own, s64 tree) {
  // Tested before the word is looked at, so a script that addressed no modifier reaches no tree,
  // even with a word that names a live one.
  if (!own) return nullptr;
  if (tree == 0) return own;
  void* p = TreeScriptAddress(tree);
  return IsLiveAnimTree(p) ? static_cast<AnimTree*>(p) : nullptr;
}

AnimTreeNode* TreeScriptNode(s64 node) {
  void* p = TreeScriptAddress(node);
  // Liveness is asked about the bare address before the cast; nothing is read through the pointer
  // here until the word is known to name a node.
  return IsLiveAnimTreeNode(p) ? static_cast<AnimTreeNode*>(p) : nullptr;
}

// ---- Trees ---------------------------------------------------------------------------------

s64 TreeScriptTreeGet(AnimTree* own, s64 node, s64 index) {
  AnimTreeNode* n = own ? TreeScriptNode(node) : nullptr;
  // The index is compared at 64 bits before it is narrowed; otherwise 4294967296 would become 0
  // and answer for the first child.
  if (!n || index < 0 || index >= static_cast<s64>(n->ChildCount())) return -1;
  AnimTreeNode* child = n->GetChild(static_cast<u32>(index));
  // Only action-item nodes carry a nested tree, so a child of another kind answers 0, the same as
  // an action item that holds none.
  if (child->GetKind() != AnimTreeNode::kActionItem) return 0;
  return TreeScriptWord(static_cast<ActionItemNode*>(child)->GetNestedTree());
}

void TreeScriptTreeClear(AnimTree* own) {
  if (own) own->Clear();
}

// ---- Nodes of any kind ---------------------------------------------------------------------

s64 TreeScriptNodeAdd(AnimTree* own, s64 tree, s64 kind, s64 parent) {
  AnimTree* t = TreeScriptTree(own, tree);
  // The kind is checked at 64 bits, so the later cast to s32 cannot turn an out-of-range word into
  // a valid kind.
  if (!t || kind < AnimTreeNode::kAction || kind > AnimTreeNode::kLayer) return 0;
  AnimTreeNode* p = nullptr;
  // A parent word that names no node of this tree refuses the call. Falling through with a null
  // parent would ask for a new root instead.
  if (parent != 0 && !(p = TreeScriptNodeIn(t, parent))) return 0;
  return TreeScriptWord(t->CreateNode(static_cast<s32>(kind), p));
}

void TreeScriptNodeDelete(AnimTree* own, s64 tree, s64 node) {
  AnimTree* t = TreeScriptTree(own, tree);
  // A node found here implies that t is not null, because TreeScriptNodeIn answers null for a null
  // tree.
  if (AnimTreeNode* n = TreeScriptNodeIn(t, node)) t->DeleteNode(n);
}

void TreeScriptNodeIdSet(AnimTree* own, s64 tree, s64 node, s64 key) {
  AnimTree* t = TreeScriptTree(own, tree);
  if (AnimTreeNode* n = TreeScriptNodeIn(t, node)) t->BindKey(n, static_cast<u32>(key));
}

s64 TreeScriptNodeByIdGet(AnimTree* own, s64 tree, s64 key) {
  AnimTree* t = TreeScriptTree(own, tree);
  // The answer is a node id, not a reference, so it cannot be used as the node word of the other
  // operations.
  return t ? t->FindNodeIdByKey(static_cast<u32>(key)) : -1;
}

// The tree word is ignored: the node may sit in any live tree, as long as the own tree exists. A
// missing own tree answers -1, a dead node 0, which looks like a node without flags.
s64 TreeScriptNodeFlagsGet(AnimTree* own, s64, s64 node) {
  if (!own) return -1;
  const AnimTreeNode* n = TreeScriptNode(node);
  return n ? n->GetFlags() : 0;
}

void TreeScriptNodeFlagsSet(AnimTree* own, s64, s64 node, s64 set, s64 clear) {
  // Bits are set first and cleared second, so a bit in both masks ends up cleared: flags 1 with
  // set 6 and clear 2 give 7, then 5.
  if (AnimTreeNode* n = TreeScriptAny(own, node))
    n->SetFlags((n->GetFlags() | static_cast<u32>(set)) & ~static_cast<u32>(clear));
}

f32 TreeScriptNodeRatioGet(AnimTree* own, s64, s64 node) {
  if (!own) return -1.0f;
  const AnimTreeNode* n = TreeScriptNode(node);
  return n ? n->GetPhase() : 0.0f;
}

void TreeScriptNodeRatioSet(AnimTree* own, s64, s64 node, f32 ratio) {
  if (AnimTreeNode* n = TreeScriptAny(own, node)) n->SetPhase(ratio);
}

void TreeScriptNodeRatioAdd(AnimTree* own, s64, s64 node, f32 delta) {
  if (AnimTreeNode* n = TreeScriptAny(own, node)) n->AdvancePhase(delta, 0);
}

s64 TreeScriptNodeChildrenGet(AnimTree* own, s64, s64 node, u64* array, s64 max) {
  const AnimTreeNode* n = TreeScriptAny(own, node);
  if (!n || !array || max <= 0) return 0;
  u32 written = 0;
  // Stops at the smaller of the two counts: 5 children and a max of 3 write 3 elements. Elements
  // past the returned number are left untouched. A reference 0x80001000 is stored as
  // 0xFFFFFFFF80001000.
  for (; written < n->ChildCount() && written < max; ++written)
    array[written] = static_cast<u64>(static_cast<s64>(static_cast<s32>(TreeScriptWord(n->GetChild(written)))));
  return written;
}

s64 TreeScriptNodeInterfaceGet(s64 node) {
  const AnimTreeNode* n = TreeScriptNode(node);
  return n ? TreeScriptWord(n->GetInterface()) : 0;
}

void TreeScriptNodeVarBind(AnimTree* own, s64, s64 node, s64 parameter, s64 variable) {
  if (AnimTreeNode* n = TreeScriptAny(own, node)) n->BindVariable(static_cast<u32>(parameter), static_cast<u32>(variable));
}

void TreeScriptNodeVarUnbind(AnimTree* own, s64, s64 node, s64 parameter) {
  if (AnimTreeNode* n = TreeScriptAny(own, node)) n->UnbindVariable(static_cast<u32>(parameter));
}

void TreeScriptNodeMBMoveGet(AnimTree* own, s64, s64 node, mth::Vector3* out) {
  const AnimTreeNode* n = TreeScriptAny(own, node);
  // The output is written for a missing node too, so the script reads zeros and not whatever the
  // vector held before.
  if (out) *out = n ? n->GetRootMotion().GetRow(3) : kTreeScriptZero;
}

void TreeScriptNodeMBRotGet(AnimTree* own, s64, s64 node, mth::Vector3* out) {
  const AnimTreeNode* n = TreeScriptAny(own, node);
  if (out) *out = n ? n->GetRootMotion().GetRow(1) : kTreeScriptZero;
}

// ---- Clip nodes ----------------------------------------------------------------------------

s64 TreeScriptNodeIsAnim(AnimTree* own, s64, s64 node) {
  return TreeScriptKind<ClipNode>(own, node, AnimTreeNode::kClip) ? 1 : 0;
}

void TreeScriptNodeAnimSet(AnimTree* own, s64, s64 node, s64 clipKey) {
  ClipNode* clip = TreeScriptKind<ClipNode>(own, node, AnimTreeNode::kClip);
  // Key 0 keeps the current clip. The test follows the narrowing, so a word with only upper bits
  // set counts as 0 too.
  if (clip && static_cast<u32>(clipKey) != 0) clip->SetClipByKey(static_cast<u32>(clipKey));
}

void TreeScriptNodeAnimPlaySpeedSet(AnimTree* own, s64, s64 node, f32 speed) {
  ClipNode* clip = TreeScriptKind<ClipNode>(own, node, AnimTreeNode::kClip);
  // A speed of 0 is ignored and the old speed stays; negative speeds are passed on.
  if (clip && speed != 0.0f) clip->SetSpeed(speed);
}

// ---- Parametric-blend and layer nodes ------------------------------------------------------

void TreeScriptNodeSpeedMixSpeedSet(AnimTree* own, s64, s64 node, f32 speed) {
  // Negative speeds are raised to 0, so -2.5 sets the parameter to 0.
  if (auto* blend = TreeScriptKind<ParamBlendNode>(own, node, AnimTreeNode::kParamBlend))
    blend->SetParameter(speed < 0.0f ? 0.0f : speed);
}

void TreeScriptNodeLayerWeightSet(AnimTree* own, s64, s64 node, s64 child, f32 weight) {
  auto* layer = TreeScriptKind<LayerNode>(own, node, AnimTreeNode::kLayer);
  // The child word is looked up only once the layer is known, and is tested here for liveness, not
  // for its parent.
  AnimTreeNode* c = layer ? TreeScriptNode(child) : nullptr;
  if (c) layer->SetLayerWeight(c, weight);
}

void TreeScriptNodeLayerModeSet(AnimTree* own, s64, s64 node, s64 child, s64 mode) {
  auto* layer = TreeScriptKind<LayerNode>(own, node, AnimTreeNode::kLayer);
  AnimTreeNode* c = layer ? TreeScriptNode(child) : nullptr;
  if (c) layer->SetLayerMode(c, static_cast<s32>(mode));
}

// ---- Action nodes --------------------------------------------------------------------------

void TreeScriptNodeActionSet(AnimTree* own, s64, s64 node, s64 action, s64 flags) {
  auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  // The bounds keep the cast to s32 exact: 0x80000000 is refused by the upper bound when
  // zero-extended and by the lower one when sign-extended.
  if (a && action >= 0 && action <= 0x7FFFFFFF) a->ChangeAction(static_cast<s32>(action), static_cast<u32>(flags));
}

s64 TreeScriptNodeActionGet(AnimTree* own, s64, s64 node) {
  const auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  return a ? a->GetActionNumber() : -1;
}

void TreeScriptNodeActionNextSet(AnimTree* own, s64, s64 node, s64 action) {
  // Unlike the direct change, negative numbers pass; TreeScriptNodeActionIsTransition counts a
  // queued number below 0 as nothing queued.
  if (auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction)) a->SetQueuedAction(static_cast<s32>(action));
}

s64 TreeScriptNodeActionNextGet(AnimTree* own, s64, s64 node) {
  const auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  // The low 16 bits are read as signed, so a queued 65535 answers -1, the same as a missing node.
  return a ? static_cast<s16>(a->GetQueuedAction()) : -1;
}

void TreeScriptNodeActionSpeedSet(AnimTree* own, s64, s64 node, f32 speed) {
  auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  if (a && speed != 0.0f) a->SetSpeed(speed);
}

s64 TreeScriptNodeActionIsFinished(AnimTree* own, s64, s64 node) {
  const auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  // A missing node answers 0 as well, so a script cannot tell it from an action still playing.
  return a && a->IsFinished() ? 1 : 0;
}

s64 TreeScriptNodeActionIsTransition(AnimTree* own, s64, s64 node) {
  const auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  // Being in a via is not enough: an action must also be queued behind it.
  return a && a->IsInVia() && a->GetQueuedAction() >= 0 ? 1 : 0;
}

f32 TreeScriptNodeActionBlendTotalTimeGet(AnimTree* own, s64, s64 node) {
  const auto* a = TreeScriptKind<ActionNode>(own, node, AnimTreeNode::kAction);
  AnimTreeNode* parent = a ? a->GetParent() : nullptr;
  // The blend time belongs to the transition node above the action, so an action under another
  // kind of parent, or at the root, answers 0.
  return parent && parent->GetKind() == AnimTreeNode::kTransition ? parent->GetDuration() : 0.0f;
}

// ---- Mix nodes -----------------------------------------------------------------------------

void TreeScriptNodeMixWeightSet(AnimTree* own, s64, s64 node, s64 child, f32 weight) {
  auto* mix = TreeScriptKind<MixNode>(own, node, AnimTreeNode::kMix);
  AnimTreeNode* c = mix ? TreeScriptNode(child) : nullptr;
  if (c) mix->SetChildWeight(c, weight);
}

f32 TreeScriptNodeMixWeightGet(AnimTree* own, s64, s64 node, s64 child) {
  const auto* mix = TreeScriptKind<MixNode>(own, node, AnimTreeNode::kMix);
  const AnimTreeNode* c = mix ? TreeScriptNode(child) : nullptr;
  return c ? mix->GetChildWeight(c) : 0.0f;
}

void TreeScriptNodeMixLeadSet(AnimTree* own, s64, s64 node, s64 child) {
  auto* mix = TreeScriptKind<MixNode>(own, node, AnimTreeNode::kMix);
  AnimTreeNode* c = mix ? TreeScriptNode(child) : nullptr;
  if (c) mix->SetLead(c);
}

void TreeScriptNodeMixModeSet(AnimTree* own, s64, s64 node, s64 mode) {
  if (auto* mix = TreeScriptKind<MixNode>(own, node, AnimTreeNode::kMix)) mix->SetMode(static_cast<s32>(mode));
}

void TreeScriptNodeMixAllWeightsClear(AnimTree* own, s64, s64 node) {
  auto* mix = TreeScriptKind<MixNode>(own, node, AnimTreeNode::kMix);
  // The null test sits in the loop condition, ahead of ChildCount, so a missing mix node runs no
  // pass.
  for (u32 i = 0; mix && i < mix->ChildCount(); ++i) mix->SetChildWeight(mix->GetChild(i), 0.0f);
}

s64 TreeScriptNodeMixNbChildrenGet(AnimTree* own, s64 tree, s64 key) {
  AnimTree* t = TreeScriptTree(own, tree);
  // Takes a bound key instead of a node word and goes from key to id to node. The kind is not
  // tested, so a node of another kind answers its child count too. An id of 0 or more implies that
  // t is not null.
  const s32 id = t ? t->FindNodeIdByKey(static_cast<u32>(key)) : -1;
  const AnimTreeNode* n = id >= 0 ? t->FindNode(id) : nullptr;
  return n ? n->ChildCount() : 0;
}

// ---- Tree variables ------------------------------------------------------------------------

void TreeScriptVarAdd(AnimTree* own, s64 tree, s64 id, s64 type) {
  AnimTree* t = TreeScriptTree(own, tree);
  if (t && type >= AnimTreeValue::kInt && type <= AnimTreeValue::kVector)
    t->AddVariable(static_cast<u32>(id), static_cast<s32>(type));
}

s64 TreeScriptVarExists(AnimTree* own, s64 tree, s64 id) { return TreeScriptVariable(own, tree, id) ? 1 : 0; }

s64 TreeScriptVarTypeGet(AnimTree* own, s64 tree, s64 id) {
  const AnimTreeValue* v = TreeScriptVariable(own, tree, id);
  // Missing is -1 because 0 is a real type, INT.
  return v ? v->type : -1;
}

u32 TreeScriptVarWordGet(AnimTree* own, s64 tree, s64 id) {
  const AnimTreeValue* v = TreeScriptVariable(own, tree, id);
  // The bits are not converted: a FLOAT of 1.0 answers 0x3F800000. A missing variable reads as 0,
  // so use TreeScriptVarExists to tell the two apart.
  return v ? v->m_val[0] : 0;
}

void TreeScriptVarVectorGet(AnimTree* own, s64 tree, s64 id, mth::Vector3* out) {
  const AnimTreeValue* v = TreeScriptVariable(own, tree, id);
  if (out) *out = v ? v->GetVector() : kTreeScriptZero;
}

void TreeScriptVarIntSet(AnimTree* own, s64 tree, s64 id, s64 value) {
  // The variable's type is not compared with the setter here; the call goes to whichever variable
  // has the id.
  if (AnimTreeValue* v = TreeScriptVariable(own, tree, id)) v->SetInt(static_cast<s32>(value));
}

void TreeScriptVarFloatSet(AnimTree* own, s64 tree, s64 id, f32 value) {
  if (AnimTreeValue* v = TreeScriptVariable(own, tree, id)) v->SetFloat(value);
}

void TreeScriptVarVectorSet(AnimTree* own, s64 tree, s64 id, const mth::Vector3* value) {
  AnimTreeValue* v = TreeScriptVariable(own, tree, id);
  // A null value leaves the variable as it was; it does not zero it.
  if (v && value) v->SetVector(*value);
}
