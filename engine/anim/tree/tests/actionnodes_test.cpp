// Action and action-item nodes: items in turn, loops, chaining and finishing, transitions
// between actions and between items, repeat counts, invoking actions, speed, phase, bound
// variables, the nested records and the loops that take no time; the script interface object
// through which native code reaches nodes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "engine/anim/control/actions.h"
#include "engine/anim/clipresource.h"
#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreevisitors.h"
#include "engine/base/loa/tests/usecountingpreloader.h"
#include "keel/memory/ref32.h"

namespace {

// The owner of the trees: a kit built in code and the default transition.
class KitOwner : public ActionTreeOwner {
 public:
  const ActionKit* GetWorkingKit() override { return &kit; }
  const ActionTransition& GetDefaultTransition() override { return fallback; }
  ActionKit kit;
  ActionTransition fallback;
};

// Collects the clip nodes below a node, nested trees included.
class ClipCollector : public AnimTreeVisitor {
 public:
  void VisitClip(ClipNode* node) override { clips.push_back(node); }
  std::vector<ClipNode*> clips;
};

// A node that emits one leaf whose time is its marker.
class MarkerLeaf : public EmptyNode {
 public:
  MarkerLeaf(AnimTree* tree, f32 marker) : EmptyNode(tree), marker(marker) {}
  u32 Collect() override {
    BlendLeaf leaf = {};
    leaf.time = marker;
    const s32 index = GetTree()->AppendLeaf(leaf);
    return index < 0 ? 0 : anim::kChildLeaf | static_cast<u32>(index);
  }
  f32 marker;
};

// Counts uses as the loading service does, and answers them.
class CountingService : public UseCountingPreloader<> {
 public:
  s32 UseCountOfObject(void* object) override {
    auto it = uses.find(object);
    return it == uses.end() ? 0 : it->second;
  }
  u32 KeyOf(void* object) override {
    auto it = keys.find(object);
    return it == keys.end() ? 0 : it->second;
  }
  std::map<void*, u32> keys;
};

class ActionNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    loa::SetInterface(&service);
    tree = std::make_unique<AnimTree>();
    tree->SetOwnerModifier(&owner);
  }
  void TearDown() override {
    tree.reset();  // the nodes first: they point at the actions
    for (u32 i = 0; i < ActionKit::kSlots; ++i) owner.kit.actions[i] = Keel::Ref32<Action>();
    actions.clear();  // each releases its items' clips
    loa::SetInterface(nullptr);
  }
  // A clip of that length, counted by the service.
  ResourceData* Clip(f32 duration) {
    auto* clip = new ResourceData();
    clip->duration = duration;
    clip->frameTime = 1.0f / 30.0f;
    clip->speed = 1.0f;
    service.uses[clip] = 0;
    return clip;
  }
  // An action in slot number with one item per clip length.
  Action* MakeAction(u32 number, std::vector<f32> lengths, u8 loop = Action::kNoLoop) {
    auto action = std::make_unique<Action>();
    action->loopItem = loop;
    for (f32 length : lengths) {
      ActionItem* item = action->AddItem();
      ResourceData* clip = Clip(length);
      ++service.uses[clip];
      item->clip = Keel::ToRef32(clip);
    }
    owner.kit.actions[number] = action.get();
    actions.push_back(std::move(action));
    return actions.back().get();
  }
  void AddTransition(Action* from, u32 item, u16 target, u16 via, u8 frames, u8 flags) {
    ActionItem& it = from->items[item];
    auto* records = new ActionTransition[it.transitionCount + 1u];
    for (u32 i = 0; i < it.transitionCount; ++i) records[i] = it.transitions[i];
    records[it.transitionCount] = {target, via, frames, flags};
    delete[] it.transitions;
    it.transitions = records;
    ++it.transitionCount;
  }
  ActionNode* Root() { return static_cast<ActionNode*>(tree->CreateNode(AnimTreeNode::kAction, nullptr)); }
  // Advances the way the frame's pass does.
  void Step(f32 dt) {
    tree->Update();
    tree->PropagateWeights();
    tree->Advance(dt, 1);
  }
  // The elapsed time of the item that plays (below an item cross-fade, the incoming one).
  static f32 ItemElapsed(ActionNode* node) {
    AnimTreeNode* item = node->GetCurrentItemNode();
    while (item->GetKind() == AnimTreeNode::kTransition) item = item->GetChild(0);
    return item->GetElapsed();
  }

  CountingService service;
  KitOwner owner;
  std::vector<std::unique_ptr<Action>> actions;
  std::unique_ptr<AnimTree> tree;
};

TEST_F(ActionNodes, LoopsFinishesAndChains) {
  MakeAction(1, {1.0f}, 0);                // its only item loops
  MakeAction(2, {1.0f, 0.5f});             // no loop item
  MakeAction(3, {1.0f, 0.5f, 0.25f}, 1);   // loops back to its second item
  ActionNode* node = Root();
  node->SetAction(1);
  ASSERT_EQ(node->ChildCount(), 1u);
  EXPECT_EQ(node->GetCurrentItemIndex(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(node->Advance(0.75f, 1), 0.0f) << i;
  EXPECT_FALSE(node->IsFinished());
  EXPECT_NEAR(ItemElapsed(node), 0.75f, 1e-5f);
  EXPECT_NEAR(node->GetPhase(), 0.75f, 1e-5f);

  node->SetAction(2);
  ASSERT_EQ(node->ChildCount(), 2u);
  EXPECT_EQ(node->Advance(1.2f, 1), 0.0f);
  EXPECT_EQ(node->GetCurrentItemIndex(), 1);
  EXPECT_NEAR(node->Advance(0.5f, 1), 0.2f, 1e-5f) << "the leftover past the last item";
  EXPECT_TRUE(node->IsFinished());
  EXPECT_EQ(node->Advance(0.5f, 1), 0.5f) << "a finished action stays: all of the time is left";
  EXPECT_NEAR(ItemElapsed(node), 0.5f, 1e-5f);

  node->SetAction(3);
  EXPECT_FALSE(node->IsFinished());
  EXPECT_EQ(node->Advance(1.6f, 1), 0.0f);  // 1.0 + 0.5, then back to item 1 past item 2
  EXPECT_EQ(node->GetCurrentItemIndex(), 2);
  EXPECT_EQ(node->Advance(0.3f, 1), 0.0f);
  EXPECT_EQ(node->GetCurrentItemIndex(), 1);
  EXPECT_NEAR(ItemElapsed(node), 0.15f, 1e-5f);

  // A queued action follows without transition, in the same advance.
  node->SetAction(2);
  node->SetQueuedAction(1);
  EXPECT_EQ(node->Advance(1.7f, 1), 0.0f);
  EXPECT_EQ(node->GetActionNumber(), 1);
  EXPECT_FALSE(node->IsFinished());
  EXPECT_EQ(node->GetParent(), nullptr);
  EXPECT_EQ(tree->GetRoot(), node);
  EXPECT_NEAR(ItemElapsed(node), 0.2f, 1e-5f);
}

TEST_F(ActionNodes, BlendedTransitionPutsTheOldActionUnderATransitionNode) {
  Action* a = MakeAction(1, {1.0f}, 0);
  MakeAction(2, {2.0f}, 0);
  MakeAction(4, {0.5f});
  AddTransition(a, 0, 2, ActionTransition::kNone, 12, 0x20);
  AddTransition(a, 0, 3, 4, 0, 0);  // to 3 through 4, at once
  AnimTree& t = *tree;
  auto* mix = static_cast<MixNode*>(t.CreateNode(AnimTreeNode::kMix, nullptr));
  auto* other = t.CreateNode(AnimTreeNode::kEmpty, mix);
  auto* node = static_cast<ActionNode*>(t.CreateNode(AnimTreeNode::kAction, mix));
  mix->SetChildWeight(node, 3.0f);
  node->SetAction(1);
  node->Advance(0.25f, 1);
  AnimTreeNode* oldItem = node->GetChild(0);

  node->ChangeAction(2, 0);
  ASSERT_EQ(mix->GetChild(1)->GetKind(), AnimTreeNode::kTransition);
  auto* fade = static_cast<TransitionNode*>(mix->GetChild(1));
  EXPECT_EQ(mix->GetChild(0), other);
  EXPECT_EQ(mix->GetChildWeight(fade), 3.0f) << "the transition takes the old place and weight";
  EXPECT_FLOAT_EQ(fade->GetFadeDuration(), 0.2f);
  EXPECT_EQ(fade->GetTransitionFlags(), 0);
  EXPECT_EQ(fade->GetDestination(), node);
  ASSERT_EQ(fade->GetSource()->GetKind(), AnimTreeNode::kAction);
  auto* old = static_cast<ActionNode*>(fade->GetSource());
  EXPECT_EQ(old->GetActionNumber(), 1);
  EXPECT_EQ(old->GetChild(0), oldItem) << "the old items moved to the old action";
  EXPECT_NEAR(old->GetPhase(), 0.75f, 1e-5f) << "flag 0x20: the complementary phase";
  EXPECT_EQ(node->GetActionNumber(), 2);
  EXPECT_EQ(node->GetPhase(), 0.0f);

  // Both play until the fade completes; then the new action takes the transition's place.
  Step(0.1f);
  EXPECT_NEAR(fade->GetProgress(), 0.5f, 1e-5f);
  const s32 oldId = old->GetId();
  Step(0.15f);
  EXPECT_EQ(mix->GetChild(1), node);
  EXPECT_EQ(t.FindNode(oldId), nullptr);

  // A via action plays first, the requested one queued; it follows once the via action ends.
  MakeAction(3, {1.0f}, 0);
  node->ChangeAction(1, ActionNode::kChangeAtOnce);
  node->ChangeAction(3, 0);
  EXPECT_EQ(mix->GetChild(1), node) << "no blend frames: no transition node";
  EXPECT_EQ(node->GetActionNumber(), 4);
  EXPECT_EQ(node->GetQueuedAction(), 3);
  EXPECT_TRUE(node->IsInVia());
  node->Advance(0.6f, 1);
  EXPECT_EQ(node->GetActionNumber(), 3);
  EXPECT_FALSE(node->IsInVia());
  EXPECT_NEAR(ItemElapsed(node), 0.1f, 1e-5f);
}

TEST_F(ActionNodes, TransitionFlagsAndTheRoot) {
  Action* a = MakeAction(1, {1.0f}, 0);
  MakeAction(2, {1.0f}, 0);
  MakeAction(3, {1.0f}, 0);
  AddTransition(a, 0, 2, ActionTransition::kNone, 30, 1);  // in step
  ActionNode* node = Root();
  node->SetAction(1);
  node->Advance(0.4f, 1);
  node->ChangeAction(2, 0);
  ASSERT_EQ(tree->GetRoot()->GetKind(), AnimTreeNode::kTransition) << "the root's transition becomes the root";
  auto* fade = static_cast<TransitionNode*>(tree->GetRoot());
  EXPECT_FLOAT_EQ(fade->GetFadeDuration(), 0.5f);
  EXPECT_EQ(fade->GetTransitionFlags(), TransitionNode::kInStep);
  EXPECT_NEAR(node->GetPhase(), 0.4f, 1e-5f) << "in step: the new action starts at the old phase";

  // Flag 4 under a transition completes it and starts at once.
  node->ChangeAction(3, ActionNode::kChangeAtOnce);
  EXPECT_EQ(fade->GetProgress(), 1.0f);
  EXPECT_EQ(node->GetActionNumber(), 3);
  EXPECT_NEAR(node->GetPhase(), 0.4f, 1e-5f) << "in step with the parent";
  Step(0.01f);
  EXPECT_EQ(tree->GetRoot(), node);

  // The default transition blends when the kit has none.
  owner.fallback = {ActionTransition::kEntry, ActionTransition::kNone, 6, 0};
  node->ChangeAction(1, 0);
  ASSERT_EQ(tree->GetRoot()->GetKind(), AnimTreeNode::kTransition);
  EXPECT_FLOAT_EQ(static_cast<TransitionNode*>(tree->GetRoot())->GetFadeDuration(), 0.1f);
}

TEST_F(ActionNodes, RepeatsAndItemCrossFades) {
  Action* a = MakeAction(1, {0.5f, 1.0f}, 1);
  a->items[0].repeatCount = 3;
  a->items[0].blendFrames = 6;
  ActionNode* node = Root();
  node->SetAction(1);
  Step(1.2f);
  EXPECT_EQ(node->GetCurrentItemIndex(), 0) << "the first item plays three times";
  EXPECT_EQ(static_cast<ActionItemNode*>(node->GetChild(0))->GetPlayCount(), 2);
  tree->SetFrameTime(0.02f);  // the fade moves by the frame time
  node->Advance(0.4f, 1);
  ASSERT_EQ(node->GetCurrentItemIndex(), 1);
  ASSERT_EQ(node->GetChild(1)->GetKind(), AnimTreeNode::kTransition);
  auto* fade = static_cast<TransitionNode*>(node->GetChild(1));
  EXPECT_FLOAT_EQ(fade->GetFadeDuration(), 0.1f);
  EXPECT_EQ(fade->GetTransitionFlags(), TransitionNode::kSourceHeld);
  ASSERT_EQ(fade->GetSource()->GetKind(), AnimTreeNode::kActionItem);
  auto* frozen = static_cast<ActionItemNode*>(fade->GetSource());
  EXPECT_EQ(frozen->GetItem(), &a->items[0]);
  EXPECT_EQ(frozen->GetPhase(), 1.0f) << "held at its last frame";
  EXPECT_NEAR(ItemElapsed(node), 0.1f, 1e-5f);
  EXPECT_NEAR(fade->GetProgress(), 0.2f, 1e-5f);
  auto* next = fade->GetDestination();
  Step(0.1f);
  EXPECT_EQ(node->GetChild(1), next) << "the finished fade leaves the item in its place";

  // A repeat count of 0 plays the item once.
  a->items[0].repeatCount = 0;
  node->SetAction(1);
  Step(0.6f);
  EXPECT_EQ(node->GetCurrentItemIndex(), 1);
}

TEST_F(ActionNodes, InvokingActionSpeedPhaseAndBoundVariable) {
  Action* a = MakeAction(7, {1.0f, 1.0f});
  MakeAction(8, {2.0f}, 0);
  // The second item plays a stored tree of two clips.
  AnimTree* stored = new AnimTree;
  AnimTreeNode* mix = stored->CreateNode(AnimTreeNode::kMix, nullptr);
  for (int i = 0; i < 2; ++i)
    static_cast<ClipNode*>(stored->CreateNode(AnimTreeNode::kClip, mix))->SetClip(Clip(1.0f), -1.0f, -1.0f);
  a->items[1].tree = stored;
  ActionNode* node = Root();
  node->SetAction(7);
  ClipCollector clips;
  node->Accept(clips);
  ASSERT_EQ(clips.clips.size(), 3u);
  for (ClipNode* clip : clips.clips) EXPECT_EQ(clip->GetInvokingAction(), 7);
  auto* nested = static_cast<ActionItemNode*>(node->GetChild(1))->GetNestedTree();
  EXPECT_EQ(nested->GetOwnerModifier(), &owner);
  EXPECT_EQ(nested->GetSignalSet(), tree->GetSignalSet());

  node->SetSpeed(2.0f);
  EXPECT_FLOAT_EQ(node->GetDuration(), 0.5f);
  node->Advance(0.25f, 1);
  EXPECT_NEAR(ItemElapsed(node), 0.5f, 1e-5f);
  node->SetSpeed(0.00005f);
  EXPECT_EQ(node->GetSpeed(), 0.0f);
  EXPECT_EQ(node->Advance(1.0f, 1), 0.0f);
  EXPECT_NEAR(ItemElapsed(node), 0.5f, 1e-5f);
  node->SetSpeed(1.0f);
  node->Advance(5.0f, 1);
  EXPECT_TRUE(node->IsFinished());
  node->SetPhase(0.25f);
  EXPECT_FALSE(node->IsFinished());
  EXPECT_NEAR(node->GetCurrentItemNode()->GetPhase(), 0.25f, 1e-5f);

  // A bound "INT" variable switches the action when it changes.
  EXPECT_TRUE(node->CanBindVariable(AnimTreeValue::kInt));
  EXPECT_FALSE(node->CanBindVariable(AnimTreeValue::kFloat));
  tree->AddVariable(5, AnimTreeValue::kInt)->SetInt(7);
  node->BindVariable(0, 5);
  tree->Update();
  EXPECT_EQ(node->GetActionNumber(), 7);
  tree->FindVariable(5)->SetInt(8);
  tree->Update();
  EXPECT_EQ(node->GetActionNumber(), 8);
  node->Advance(0.5f, 1);
  ClipCollector after;
  node->Accept(after);
  ASSERT_EQ(after.clips.size(), 1u);
  EXPECT_EQ(after.clips[0]->GetInvokingAction(), 8);

  // Numbers beyond the kit and empty slots change nothing.
  for (s32 number : {-1, 9, 1000, 40000}) {
    node->ChangeAction(number, 0);
    node->SetAction(number == 9 ? 1000 : number);
    EXPECT_EQ(node->GetActionNumber(), 8) << number;
    EXPECT_EQ(node->ChildCount(), 1u) << number;
  }
  tree->FindVariable(5)->SetInt(1000);
  tree->Update();
  EXPECT_EQ(node->GetActionNumber(), 8);

  // A clone: the same action and item, no children.
  AnimTree other;
  std::unique_ptr<AnimTreeNode> clone(node->Clone(&other));
  auto* copy = static_cast<ActionNode*>(clone.get());
  EXPECT_EQ(copy->GetActionNumber(), 8);
  EXPECT_EQ(copy->GetAction(), node->GetAction());
  EXPECT_EQ(copy->ChildCount(), 0u);
}

TEST_F(ActionNodes, NestedRecordsAreShiftedIntoTheOuterLists) {
  AnimTree& t = *tree;
  auto* outerMix = static_cast<MixNode*>(t.CreateNode(AnimTreeNode::kMix, nullptr));
  outerMix->AddChild(new MarkerLeaf(&t, 1.0f));
  auto* item = static_cast<ActionItemNode*>(t.CreateNode(AnimTreeNode::kActionItem, outerMix));
  AnimTree* nested = item->EnsureNestedTree();
  auto* innerMix = static_cast<MixNode*>(nested->CreateNode(AnimTreeNode::kMix, nullptr));
  innerMix->AddChild(new MarkerLeaf(nested, 2.0f));
  innerMix->AddChild(new MarkerLeaf(nested, 3.0f));
  const u32 root = t.Collect();
  ASSERT_EQ(root, 0x4000u);
  ASSERT_EQ(t.GetBranches().Count(), 2u);
  ASSERT_EQ(t.GetLeaves().Count(), 3u);
  const BlendBranch& top = t.GetBranches()[0];
  EXPECT_EQ(top.left, 0x8000);
  EXPECT_EQ(top.right, 0x4001) << "the nested root branch, after the outer one";
  const BlendBranch& inner = t.GetBranches()[1];
  EXPECT_EQ(inner.left, 0x8001);
  EXPECT_EQ(inner.right, 0x8002);
  EXPECT_EQ(t.GetLeaves()[2].time, 3.0f);
  // A single nested leaf is referred to as a leaf.
  nested->Clear();
  nested->SetRoot(new MarkerLeaf(nested, 4.0f));
  const u32 leaves = t.GetLeaves().Count();
  EXPECT_EQ(item->Collect(), 0x8000u | leaves);
  EXPECT_EQ(t.GetLeaves()[leaves].time, 4.0f);
}

TEST_F(ActionNodes, LoopsOfNoLengthEnd) {
  MakeAction(1, {0.0f, 0.0f}, 0);
  MakeAction(2, {0.0f}, 0);
  actions.back()->items[0].repeatCount = 200;
  ActionNode* node = Root();
  for (u32 number : {1u, 2u}) {
    node->SetAction(static_cast<s32>(number));
    EXPECT_GE(node->Advance(0.1f, 1), 0.0f) << number;  // returns at all
    EXPECT_FALSE(node->IsFinished());
  }
}

// ---- The script interface of native code ----------------------------------------------------

// The generic interface of a node and its kind interface as the given class.
NodeScriptInterface* GenericOf(AnimTreeNode* node) { return node->GetInterface()->Generic(); }
template <class T>
T* KindOf(AnimTreeNode* node) {
  return static_cast<T*>(node->GetKindInterface());
}

TEST_F(ActionNodes, TheGenericInterfaceActsOnTheNodeAndTheTree) {
  AnimTree& t = *tree;
  auto* mix = static_cast<MixNode*>(t.CreateNode(AnimTreeNode::kMix, nullptr));
  AnimTreeNode* a = t.CreateNode(AnimTreeNode::kClip, mix);
  AnimTreeNode* b = t.CreateNode(AnimTreeNode::kLayer, mix);
  t.CreateNode(AnimTreeNode::kState, mix);
  NodeScriptInterface* g = GenericOf(mix);
  // Each of the six conversions gives the object's kind interface, whose Generic leads back.
  NodeKindInterface* kind = mix->GetKindInterface();
  for (NodeKindInterface* k : {g->AsAction(), g->AsAnimation(), g->AsMix(), g->AsCrossFade(), g->AsSpeedMix(),
                               g->AsLayerMix()})
    EXPECT_EQ(k, kind);
  EXPECT_EQ(kind->Generic(), g);
  EXPECT_EQ(AnimTreeNodeInterface::FromKind(kind)->node, mix);
  EXPECT_EQ(g->Kind(), AnimTreeNode::kMix);

  ASSERT_EQ(g->ChildCount(), 3u);
  EXPECT_EQ(g->Child(0), GenericOf(a));
  EXPECT_EQ(g->Child(2), nullptr) << "a state node has no interface";
  EXPECT_EQ(g->Child(3), nullptr) << "past the children";
  EXPECT_EQ(g->Weight(), 1.0f);
  g->SetRatio(0.25f);
  EXPECT_EQ(g->Ratio(), 0.25f);
  EXPECT_EQ(a->GetPhase(), 0.25f) << "the mix places its children too";
  EXPECT_EQ(g->MoveVector(), reinterpret_cast<const mth::Vector3*>(&mix->GetRootMotion().m[3][0]));
  EXPECT_EQ(g->RotationVector(), reinterpret_cast<const mth::Vector3*>(&mix->GetRootMotion().m[1][0]));
  g->BindVariable(1, 77);
  EXPECT_EQ(mix->GetBinding(1), 77u);
  g->UnbindVariable(1);
  EXPECT_EQ(mix->GetBinding(1), MixNode::kNoBinding);

  // Moves: a child of a layer node goes under the mix; loops and other trees are refused.
  AnimTreeNode* c = t.CreateNode(AnimTreeNode::kClip, b);
  g->AddChild(GenericOf(c));
  EXPECT_EQ(c->GetParent(), mix);
  EXPECT_EQ(b->ChildCount(), 0u);
  EXPECT_EQ(mix->GetChildWeight(c), 1.0f) << "the mix's own add-child gave it a weight";
  GenericOf(b)->AddChild(g);
  EXPECT_EQ(mix->GetParent(), nullptr) << "under its own child";
  g->AddChild(g);
  AnimTree other;
  AnimTreeNode* foreign = other.CreateNode(AnimTreeNode::kClip, nullptr);
  g->AddChild(GenericOf(foreign));
  EXPECT_EQ(foreign->GetParent(), nullptr);
  EXPECT_EQ(g->ChildCount(), 4u);

  // Detach leaves the node in the tree; Delete takes its subtree out of the tree.
  GenericOf(c)->Detach();
  EXPECT_EQ(c->GetParent(), nullptr);
  EXPECT_EQ(t.FindNode(c->GetId()), c);
  const s32 bId = b->GetId();
  GenericOf(b)->Delete();
  EXPECT_EQ(t.FindNode(bId), nullptr);
  EXPECT_EQ(g->ChildCount(), 2u);
  g->Delete();
  EXPECT_EQ(t.GetRoot(), nullptr);
  EXPECT_EQ(t.NodeCount(), 1u) << "the detached clip node stays";
}

TEST_F(ActionNodes, TheKindInterfacesCheckPositionsAndKinds) {
  AnimTree& t = *tree;
  auto* mix = static_cast<MixNode*>(t.CreateNode(AnimTreeNode::kMix, nullptr));
  AnimTreeNode* first = t.CreateNode(AnimTreeNode::kClip, mix);
  AnimTreeNode* second = t.CreateNode(AnimTreeNode::kClip, mix);
  auto* m = KindOf<MixNodeInterface>(mix);
  mix->SetFlags(0);
  m->SetWeight(1, 0.5f);
  EXPECT_EQ(mix->GetChildWeight(second), 0.5f);
  EXPECT_EQ(m->GetWeight(1), 0.5f);
  EXPECT_EQ(mix->GetFlags(), AnimTreeNode::kWeightsChanged);
  m->SetWeight(2, 0.25f);
  EXPECT_EQ(m->GetWeight(2), 0.0f);
  m->SetLead(5);
  EXPECT_EQ(mix->GetLead(), nullptr);
  m->SetLead(1);
  EXPECT_EQ(mix->GetLead(), second);
  m->SetMode(MixNode::kFree);
  EXPECT_EQ(mix->GetMode(), MixNode::kFree);

  // A layer weight set to what it is marks nothing.
  auto* layer = static_cast<LayerNode*>(t.CreateNode(AnimTreeNode::kLayer, mix));
  t.CreateNode(AnimTreeNode::kClip, layer);  // the base
  AnimTreeNode* over = t.CreateNode(AnimTreeNode::kClip, layer);
  auto* l = KindOf<LayerMixNodeInterface>(layer);
  layer->SetFlags(0);
  mix->SetFlags(0);
  l->SetWeight(1, l->GetWeight(1));
  EXPECT_EQ(layer->GetFlags(), 0u);
  EXPECT_EQ(mix->GetFlags(), 0u);
  l->SetWeight(1, 0.5f);
  EXPECT_EQ(layer->GetLayerWeight(over), 0.5f);
  EXPECT_EQ(layer->GetFlags(), AnimTreeNode::kWeightsChanged);
  EXPECT_EQ(mix->GetFlags(), AnimTreeNode::kAncestorBits);
  l->SetChildValue(1, 1);
  EXPECT_EQ(layer->GetLayerMode(over), 1);
  EXPECT_EQ(l->GetChildValue(1), 1);
  l->SetChildValue(2, 1);
  EXPECT_EQ(l->GetChildValue(2), 0);
  EXPECT_EQ(l->GetWeight(7), 0.0f);

  auto* blend = static_cast<ParamBlendNode*>(t.CreateNode(AnimTreeNode::kParamBlend, mix));
  auto* s = KindOf<SpeedMixNodeInterface>(blend);
  s->SetSpeed(-2.0f);
  EXPECT_EQ(s->GetSpeed(), 0.0f);
  s->SetSpeed(1.5f);
  EXPECT_EQ(blend->GetParameter(), 1.5f);

  // The clip's key through the loading service, or the null key.
  auto* clipNode = static_cast<ClipNode*>(first);
  auto* anim = KindOf<AnimationNodeInterface>(clipNode);
  EXPECT_EQ(anim->GetAnimationKey(), 0u);
  ResourceData* clip = Clip(1.0f);
  service.keys[clip] = 0x00700123;
  ++service.uses[clip];
  clipNode->SetClip(clip, -1.0f, -1.0f);
  ResourceData::Release(clip);
  EXPECT_EQ(anim->GetAnimationKey(), 0x00700123u);
}

TEST_F(ActionNodes, TheActionInterfaceReadsTheNodeAndTheFadeAbove) {
  Action* a = MakeAction(1, {1.0f}, 0);
  MakeAction(2, {2.0f}, 0);
  auto bare = std::make_unique<Action>();  // items without clips
  bare->AddItem();
  owner.kit.actions[3] = bare.get();
  actions.push_back(std::move(bare));
  AddTransition(a, 0, 2, ActionTransition::kNone, 12, 0);
  AnimTree& t = *tree;
  auto* mix = static_cast<MixNode*>(t.CreateNode(AnimTreeNode::kMix, nullptr));
  auto* node = static_cast<ActionNode*>(t.CreateNode(AnimTreeNode::kAction, mix));
  auto* i = KindOf<ActionNodeInterface>(node);
  EXPECT_EQ(i->GetAction(), 0xFFFFu);
  EXPECT_EQ(i->ActiveChildPlayback(), nullptr) << "no item";
  i->SetAction(1, ActionNode::kChangeAtOnce);
  EXPECT_EQ(i->GetAction(), 1u);
  ClipPlayState* playing = i->ActiveChildPlayback();
  ASSERT_NE(playing, nullptr);
  EXPECT_NE(playing->clip, nullptr);
  EXPECT_FALSE(i->InCrossFade());
  EXPECT_EQ(i->CrossFadeValue(), 0.0f) << "under a mix node";
  EXPECT_EQ(i->CrossFadeScaledValue(), 0.0f);

  // Under the transition node of a blended switch: the fade's duration and the time elapsed.
  i->SetAction(2, 0);
  ASSERT_TRUE(i->InCrossFade());
  Step(0.05f);
  EXPECT_FLOAT_EQ(i->CrossFadeValue(), 0.2f);
  EXPECT_NEAR(i->CrossFadeScaledValue(), 0.05f, 1e-5f);
  i->SetAction(1, ActionNode::kChangeAtOnce);
  EXPECT_FLOAT_EQ(i->CrossFadeScaledValue(), 0.2f) << "flag 4 completes the fade";

  i->SetSpeed(0.00005f);
  EXPECT_EQ(node->GetSpeed(), 0.0f);
  i->SetNextAction(2);
  EXPECT_EQ(i->GetNextAction(), 2u);
  i->SetNextAction(-1);
  EXPECT_EQ(i->GetNextAction(), 0xFFFFu);
  EXPECT_FALSE(i->IsInTransition());
  EXPECT_FALSE(i->IsFinished());
  i->SetAction(3, ActionNode::kChangeAtOnce);
  EXPECT_EQ(i->GetAction(), 3u);
  EXPECT_EQ(i->ActiveChildPlayback(), nullptr) << "an item without a clip";
}

}  // namespace
