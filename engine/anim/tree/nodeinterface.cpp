/*
 * Gives native script code a handle on an animation tree node, built as one three-word block: a
 * generic interface, the node pointer and a kind-specific interface. The interfaces hold no data
 * of their own; each call steps from its own address to the block, reads the node there and
 * forwards to it. Kind-specific calls first check the node's kind and, where they take a position,
 * the child count, and a failed check ends in a neutral answer or no change. Create must have
 * built both interface words before a call comes in, and Destroy ends them before it frees the
 * block.
 */
#include "engine/anim/tree/nodeinterface.h"

#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreenode.h"
#include "engine/base/memory/allocator.h"

namespace {

// Every interface is its table's word alone, so that any of them fits its word of the object.
static_assert(sizeof(NodeScriptInterface) == sizeof(void*) && sizeof(NodeKindInterface) == sizeof(void*) &&
                  sizeof(ActionNodeInterface) == sizeof(void*) && sizeof(AnimationNodeInterface) == sizeof(void*) &&
                  sizeof(MixNodeInterface) == sizeof(void*) && sizeof(SpeedMixNodeInterface) == sizeof(void*) &&
                  sizeof(LayerMixNodeInterface) == sizeof(void*),
              "one word per interface");

// The kind number stands in for a runtime type check: the downcast happens only after it matches.
// Null goes in and comes out as null, so callers can chain lookups and test once at the end.
template <class T>
T* NodeInterfaceKind(AnimTreeNode* node, s32 kind) {
  return node && node->GetKind() == kind ? static_cast<T*>(node) : nullptr;
}

// The child at a position handed over by native code, or null.
AnimTreeNode* NodeInterfaceChild(AnimTreeNode* node, u32 index) {
  // The index is unsigned, so a -1 from native code arrives as 4294967295 and fails the same
  // comparison as any position past the end. With 3 children, 2 is the last position that answers.
  return node && index < node->ChildCount() ? node->GetChild(index) : nullptr;
}

ActionNode* NodeInterfaceAction(AnimTreeNode* node) { return NodeInterfaceKind<ActionNode>(node, AnimTreeNode::kAction); }

// Looks one level up only. Both sides of a fade hang under the transition node, so the outgoing
// action finds the same fade as the incoming one.
TransitionNode* NodeInterfaceFade(AnimTreeNode* node) {
  AnimTreeNode* parent = node ? node->GetParent() : nullptr;
  return NodeInterfaceKind<TransitionNode>(parent, AnimTreeNode::kTransition);
}

}  // namespace

// ---- The object ----------------------------------------------------------------------------

AnimTreeNodeInterface* AnimTreeNodeInterface::Create(AnimTreeNode* node, s32 kind) {
  // Unsupported kinds are turned away before anything is allocated, so there is no block to give
  // back.
  switch (kind) {
    case AnimTreeNode::kAction:
    case AnimTreeNode::kClip:
    case AnimTreeNode::kMix:
    case AnimTreeNode::kTransition:
    case AnimTreeNode::kParamBlend:
    case AnimTreeNode::kLayer:
      break;
    default:
      return nullptr;
  }
  // The block comes from the engine allocator and is filled by placement new, which is why Destroy
  // calls destructors by hand and does not use delete.
  void* block = mem::AllocatorAlloc(sizeof(AnimTreeNodeInterface), alignof(AnimTreeNodeInterface));
  if (!block) return nullptr;
  auto* object = new (block) AnimTreeNodeInterface;
  object->node = node;
  new (object->genericWord) NodeScriptInterface;
  switch (kind) {
    case AnimTreeNode::kAction: new (object->kindWord) ActionNodeInterface; break;
    case AnimTreeNode::kClip: new (object->kindWord) AnimationNodeInterface; break;
    case AnimTreeNode::kMix: new (object->kindWord) MixNodeInterface; break;
    case AnimTreeNode::kParamBlend: new (object->kindWord) SpeedMixNodeInterface; break;
    case AnimTreeNode::kLayer: new (object->kindWord) LayerMixNodeInterface; break;
    // Only kTransition gets here, since the first switch let just six kinds through and the other
    // five have a case above.
    default: new (object->kindWord) NodeKindInterface; break;
  }
  return object;
}

void AnimTreeNodeInterface::Destroy(AnimTreeNodeInterface* object) {
  if (!object) return;
  // The destructor is virtual, so the call through the base type reaches the class Create chose.
  // Both words must be ended before their memory is freed.
  object->Kind()->~NodeKindInterface();
  object->Generic()->~NodeScriptInterface();
  mem::AllocatorFree(object);
}

// ---- Generic interface ---------------------------------------------------------------------

AnimTreeNodeInterface* NodeScriptInterface::Object() { return AnimTreeNodeInterface::FromGeneric(this); }
AnimTreeNode* NodeScriptInterface::Node() { return Object()->node; }

// All six conversions return the same pointer and none checks the kind. The caller has to ask
// Kind() first and cast to the matching class, or it would call through the wrong table.
NodeKindInterface* NodeScriptInterface::AsAction() { return Object()->Kind(); }
NodeKindInterface* NodeScriptInterface::AsAnimation() { return Object()->Kind(); }
NodeKindInterface* NodeScriptInterface::AsMix() { return Object()->Kind(); }
NodeKindInterface* NodeScriptInterface::AsCrossFade() { return Object()->Kind(); }
NodeKindInterface* NodeScriptInterface::AsSpeedMix() { return Object()->Kind(); }
NodeKindInterface* NodeScriptInterface::AsLayerMix() { return Object()->Kind(); }

s32 NodeScriptInterface::Kind() { return Node()->GetKind(); }

void NodeScriptInterface::AddChild(NodeScriptInterface* child) {
  AnimTreeNode* node = Node();
  AnimTreeNodeInterface* object = child ? AnimTreeNodeInterface::FromGeneric(child) : nullptr;
  AnimTreeNode* c = object ? object->node : nullptr;
  // Liveness is tested before the other two conditions because they dereference the node. The node
  // must also name this very object as its interface.
  if (!c || !IsLiveAnimTreeNode(c) || c->GetInterface() != object || c->GetTree() != node->GetTree()) return;
  // A node under itself or under its own descendant would make a loop.
  for (AnimTreeNode* up = node; up; up = up->GetParent())
    if (up == c) return;
  c->SetParent(node);
}

void NodeScriptInterface::Detach() {
  AnimTreeNode* node = Node();
  node->SetParent(nullptr);
}

void NodeScriptInterface::Delete() {
  AnimTreeNode* node = Node();
  // The node's deletion takes this interface with it, so nothing here may touch a member after the
  // call. A node without a tree is left alone.
  if (AnimTree* tree = node->GetTree()) tree->DeleteNode(node);
}

u32 NodeScriptInterface::ChildCount() { return Node()->ChildCount(); }
f32 NodeScriptInterface::Weight() { return Node()->GetWeight(); }
f32 NodeScriptInterface::Ratio() { return Node()->GetPhase(); }
void NodeScriptInterface::SetRatio(f32 ratio) { Node()->SetPhase(ratio); }

NodeScriptInterface* NodeScriptInterface::Child(u32 index) {
  AnimTreeNode* child = NodeInterfaceChild(Node(), index);
  AnimTreeNodeInterface* object = child ? child->GetInterface() : nullptr;
  // Null does not mean the end of the children: a kind without an interface gives it too. Walk
  // positions up to ChildCount() instead of stopping at the first null.
  return object ? object->Generic() : nullptr;
}

void NodeScriptInterface::BindVariable(u32 variable, u32 binding) { Node()->BindVariable(variable, binding); }
void NodeScriptInterface::UnbindVariable(u32 variable) { Node()->UnbindVariable(variable); }

const mth::Vector3* NodeScriptInterface::MoveVector() {
  // Points at three consecutive floats inside the node's own matrix, not at a copy, so the pointer
  // must not outlive the node.
  return reinterpret_cast<const mth::Vector3*>(&Node()->GetRootMotion().m[3][0]);
}

const mth::Vector3* NodeScriptInterface::RotationVector() {
  return reinterpret_cast<const mth::Vector3*>(&Node()->GetRootMotion().m[1][0]);
}

// ---- Kind-specific interfaces --------------------------------------------------------------

AnimTreeNode* NodeKindInterface::Node() { return AnimTreeNodeInterface::FromKind(this)->node; }
// The kind word lies two words into the block, so FromKind steps back 16 bytes with 8-byte
// pointers before the generic word is taken.
NodeScriptInterface* NodeKindInterface::Generic() { return AnimTreeNodeInterface::FromKind(this)->Generic(); }

void ActionNodeInterface::SetAction(s32 action, u32 flags) {
  ActionNode* a = NodeInterfaceAction(Node());
  if (a) a->ChangeAction(action, flags);
}

u32 ActionNodeInterface::GetAction() {
  ActionNode* a = NodeInterfaceAction(Node());
  // The cast to 16 bits keeps a negative number from being sign-extended: -1 comes out as 65535,
  // not 4294967295, and matches the answer for a node of another kind.
  return a ? static_cast<u16>(a->GetActionNumber()) : 0xFFFFu;
}

bool ActionNodeInterface::IsFinished() {
  ActionNode* a = NodeInterfaceAction(Node());
  return a && a->IsFinished();
}

bool ActionNodeInterface::IsInTransition() {
  ActionNode* a = NodeInterfaceAction(Node());
  return a && a->IsInVia();
}

bool ActionNodeInterface::InCrossFade() { return NodeInterfaceFade(Node()) != nullptr; }

f32 ActionNodeInterface::CrossFadeScaledValue() {
  const TransitionNode* fade = NodeInterfaceFade(Node());
  // Progress runs up to 1.0, so a 0.2 second fade at progress 0.25 answers 0.05, and a completed
  // one the full 0.2.
  return fade ? fade->GetFadeDuration() * fade->GetProgress() : 0.0f;
}

f32 ActionNodeInterface::CrossFadeValue() {
  const TransitionNode* fade = NodeInterfaceFade(Node());
  return fade ? fade->GetFadeDuration() : 0.0f;
}

void ActionNodeInterface::SetSpeed(f32 speed) {
  ActionNode* a = NodeInterfaceAction(Node());
  if (a) a->SetSpeed(speed);
}

void ActionNodeInterface::SetNextAction(s32 action) {
  ActionNode* a = NodeInterfaceAction(Node());
  if (a) a->SetQueuedAction(action);
}

u32 ActionNodeInterface::GetNextAction() {
  ActionNode* a = NodeInterfaceAction(Node());
  return a ? static_cast<u16>(a->GetQueuedAction()) : 0xFFFFu;
}

// Goes from the action to its current item, into that item's nested tree and to the tree's root,
// which must itself be a clip node. An item whose tree has a mix at the root therefore answers
// null.
ClipPlayState* ActionNodeInterface::ActiveChildPlayback() {
  ActionNode* a = NodeInterfaceAction(Node());
  AnimTreeNode* item = a ? a->GetCurrentItemNode() : nullptr;
  // An item cross-fade puts a transition node above the item faded to (its first child).
  for (u32 depth = 0; item && item->GetKind() == AnimTreeNode::kTransition && depth < 64; ++depth)
    item = item->GetChild(0);
  // Also catches a chain of transitions that the 64-step limit cut short, as the node is then
  // still a transition.
  if (!item || item->GetKind() != AnimTreeNode::kActionItem) return nullptr;
  const AnimTree* nested = static_cast<ActionItemNode*>(item)->GetNestedTree();
  auto* clip = NodeInterfaceKind<ClipNode>(nested ? nested->GetRoot() : nullptr, AnimTreeNode::kClip);
  return clip && clip->GetClip() ? &clip->GetPlayState() : nullptr;
}

u32 AnimationNodeInterface::GetAnimationKey() {
  const auto* clip = NodeInterfaceKind<ClipNode>(Node(), AnimTreeNode::kClip);
  return clip ? clip->GetClipKey() : 0;
}

void MixNodeInterface::SetWeight(u32 child, f32 weight) {
  auto* mix = NodeInterfaceKind<MixNode>(Node(), AnimTreeNode::kMix);
  // One test covers two failures: a node of another kind makes mix null, the child lookup then
  // gives null too, and mix is never dereferenced.
  if (AnimTreeNode* c = NodeInterfaceChild(mix, child)) mix->SetChildWeight(c, weight);
}

f32 MixNodeInterface::GetWeight(u32 child) {
  auto* mix = NodeInterfaceKind<MixNode>(Node(), AnimTreeNode::kMix);
  const AnimTreeNode* c = NodeInterfaceChild(mix, child);
  // 0.0 may be a real weight or a refused position; compare with ChildCount() to tell them apart.
  return c ? mix->GetChildWeight(c) : 0.0f;
}

void MixNodeInterface::SetMode(s32 mode) {
  if (auto* mix = NodeInterfaceKind<MixNode>(Node(), AnimTreeNode::kMix)) mix->SetMode(mode);
}

void MixNodeInterface::SetLead(u32 child) {
  auto* mix = NodeInterfaceKind<MixNode>(Node(), AnimTreeNode::kMix);
  // A refused position keeps the present lead, so this call cannot clear it.
  if (AnimTreeNode* c = NodeInterfaceChild(mix, child)) mix->SetLead(c);
}

void SpeedMixNodeInterface::SetSpeed(f32 speed) {
  // The speed here is the blend's parameter, unlike ActionNodeInterface::SetSpeed, which sets the
  // speed of an action node.
  if (auto* blend = NodeInterfaceKind<ParamBlendNode>(Node(), AnimTreeNode::kParamBlend)) blend->SetParameter(speed);
}

f32 SpeedMixNodeInterface::GetSpeed() {
  const auto* blend = NodeInterfaceKind<ParamBlendNode>(Node(), AnimTreeNode::kParamBlend);
  return blend ? blend->GetParameter() : 0.0f;
}

void LayerMixNodeInterface::SetWeight(u32 child, f32 weight) {
  auto* layer = NodeInterfaceKind<LayerNode>(Node(), AnimTreeNode::kLayer);
  if (AnimTreeNode* c = NodeInterfaceChild(layer, child)) layer->SetLayerWeight(c, weight);
}

f32 LayerMixNodeInterface::GetWeight(u32 child) {
  auto* layer = NodeInterfaceKind<LayerNode>(Node(), AnimTreeNode::kLayer);
  const AnimTreeNode* c = NodeInterfaceChild(layer, child);
  return c ? layer->GetLayerWeight(c) : 0.0f;
}

void LayerMixNodeInterface::SetChildValue(u32 child, s32 value) {
  auto* layer = NodeInterfaceKind<LayerNode>(Node(), AnimTreeNode::kLayer);
  // The value is handed on as the child's layer mode with no range check here; only the position
  // is checked.
  if (AnimTreeNode* c = NodeInterfaceChild(layer, child)) layer->SetLayerMode(c, value);
}

s32 LayerMixNodeInterface::GetChildValue(u32 child) {
  auto* layer = NodeInterfaceKind<LayerNode>(Node(), AnimTreeNode::kLayer);
  const AnimTreeNode* c = NodeInterfaceChild(layer, child);
  // 0 is also the answer for a refused position, so it does not prove that a child is there.
  return c ? layer->GetLayerMode(c) : 0;
}
