/*
 * Builds small animation trees and checks what the blending nodes make of their children: the
 * records they collect, the timing they report, and how they share out weight and root motion.
 * Children of fixed timing stand at the leaves, so each expected number follows from a few
 * weights, speeds and durations. Collect turns the tree into leaf and branch records and returns a
 * reference to the root record, which the tests decode to see which child sits on which side.
 * Advance moves time through the same nodes, and the children count whether they were moved in
 * seconds or by a phase fraction. The last test copies a tree and compares the settings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/anim/tree/animtree.h"
#include "engine/anim/tree/animtreevisitors.h"

namespace {

// A child of fixed timing: it reports the duration, speed and elapsed time it is given, counts
// what it is advanced by, answers a set leftover with a set root motion, and collects one leaf
// whose time is its marker.
class FixedNode : public EmptyNode {
 public:
  // Attaching to the parent is all a test does to place the node: the parent's child order follows
  // the order of construction. A test deletes such a node itself only after RemoveChild has
  // detached it.
  FixedNode(AnimTree* tree, AnimTreeNode* parent, f32 duration, f32 speed, int* deaths = nullptr)
      : EmptyNode(tree), duration(duration), speed(speed), deaths(deaths) {
    motion.SetIdentity();
    SetParent(parent);
  }
  ~FixedNode() override {
    // Lets a test see that a node was destroyed without touching the node afterwards.
    if (deaths) ++*deaths;
  }
  f32 GetCharacteristicSpeed() override { return speed; }
  f32 GetElapsed() override { return elapsed; }
  f32 GetDuration() override { return duration; }
  // Limits the phase to 0..1, so 1.4 is stored as 1 and -0.2 as 0.
  void SetPhase(f32 phase) override { StorePhase(phase < 0.0f ? 0.0f : phase > 1.0f ? 1.0f : phase); }
  // Adds to the seconds total and leaves the phase alone, so a later phase check shows only what
  // was set or what AdvancePhase added. Root motion is written anew on each call for the parent to
  // read.
  f32 Advance(f32 dt, u32) override {
    advanced += dt;
    RootMotion() = motion;
    return leftover;
  }
  // Keeps its own total, separate from that of Advance, so a test can tell which of the two a
  // parent called. The sum goes straight to StorePhase, without the limits of SetPhase.
  f32 AdvancePhase(f32 fraction, u32) override {
    phased += fraction;
    StorePhase(GetPhase() + fraction);
    RootMotion() = motion;
    return leftover;
  }
  u32 Collect() override {
    BlendLeaf leaf = {};
    leaf.time = marker;
    const s32 index = GetTree()->AppendLeaf(leaf);
    // AppendLeaf signals failure with a negative index; this then yields 0, the reference that
    // means nothing to blend. Otherwise the leaf bit is set over the index.
    return index < 0 ? 0 : anim::kChildLeaf | static_cast<u32>(index);
  }

  f32 duration, speed;
  int* deaths;
  f32 elapsed = 0.0f, leftover = 0.0f, advanced = 0.0f, phased = 0.0f, marker = 0.0f;
  mth::Matrix44 motion;
};

// The leaf a reference names, by its marker; -1 for a branch or nothing.
f32 BlendMarker(AnimTree& tree, u32 reference) {
  // The -1 cannot be confused with a marker, since the tests use markers of 0 and above; marker 0
  // still names a real leaf.
  if (!(reference & anim::kChildLeaf)) return -1.0f;
  // The mask drops the leaf bit and keeps the index, the reverse of what FixedNode::Collect packs.
  return tree.GetLeaves()[reference & 0x7FFF].time;
}

// Expects a branch reference: 0x4000 is branch 0 and 0x4001 is branch 1. It does not check the
// kind, so tests first assert the reference. The result refers to the tree's own records, so read
// it before the next Collect.
const BlendBranch& BlendAt(AnimTree& tree, u32 reference) { return tree.GetBranches()[reference & 0x3FFF]; }

// Builds a turn about the z axis, in radians, with the translation in row 3. With one shared axis,
// blended turns reduce to blending the angles, which keeps the expected values easy to work out.
mth::Matrix44 BlendTurn(f32 angle, const mth::Vector3& t) {
  mth::Matrix44 m;
  m.FromAxisAngle({0.0f, 0.0f, 1.0f}, angle);
  m.SetRow(3, t, 1.0f);
  return m;
}

// Compares element by element; a tolerance of 0 demands equal values, for motion that should be
// passed on unblended.
void ExpectBlendNear(const mth::Matrix44& a, const mth::Matrix44& b, f32 tolerance = 1e-4f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

// Checks the record layout of a mix: the factor is the share of the right side, and the left side
// holds the earlier child.
TEST(MixNode, RecordsSplitTheWeightedChildrenInHalves) {
  AnimTree tree;
  auto* mix = static_cast<MixNode*>(tree.CreateNode(AnimTreeNode::kMix, nullptr));
  FixedNode* a = new FixedNode(&tree, mix, 1.0f, 1.0f);
  FixedNode* b = new FixedNode(&tree, mix, 1.0f, 1.0f);
  a->marker = 1;
  b->marker = 2;
  ASSERT_EQ(mix->GetWeights().Count(), 2u);  // each new child weighs 1
  mix->SetChildWeight(b, 3.0f);
  // Weights 1 and 3 give the right child 3 / (1 + 3) = 0.75.
  u32 root = tree.Collect();
  ASSERT_EQ(root, 0x4000u);
  ASSERT_EQ(tree.GetBranches().Count(), 1u);
  EXPECT_EQ(BlendAt(tree, root).blendKind, 0);
  EXPECT_FLOAT_EQ(BlendAt(tree, root).factor, 0.75f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).left), 1.0f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).right), 2.0f);

  // Three equal children: 2/3 over (first, 0.5 over the other two), the outer branch first.
  FixedNode* c = new FixedNode(&tree, mix, 1.0f, 1.0f);
  c->marker = 3;
  mix->SetChildWeight(b, 1.0f);
  root = tree.Collect();
  ASSERT_EQ(root, 0x4000u);
  ASSERT_EQ(tree.GetBranches().Count(), 2u);
  EXPECT_FLOAT_EQ(BlendAt(tree, root).factor, 2.0f / 3.0f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).left), 1.0f);
  const u32 inner = BlendAt(tree, root).right;
  // The outer branch holds index 0 although it refers to the inner one, so an outer record takes
  // its place before the records below it.
  ASSERT_EQ(inner, 0x4001u);
  EXPECT_FLOAT_EQ(BlendAt(tree, inner).factor, 0.5f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, inner).left), 2.0f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, inner).right), 3.0f);

  // A child of weight 0 gets no record; no weight above 0.0001 yields nothing.
  mix->SetChildWeight(b, 0.0f);
  root = tree.Collect();
  // Two leaves and one branch, not the earlier totals plus these: each Collect starts from empty
  // records.
  EXPECT_EQ(tree.GetBranches().Count(), 1u);
  EXPECT_EQ(tree.GetLeaves().Count(), 2u);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).right), 3.0f);
  for (AnimTreeNode* child : {static_cast<AnimTreeNode*>(a), static_cast<AnimTreeNode*>(c)})
    mix->SetChildWeight(child, 0.00003f);
  EXPECT_EQ(tree.Collect(), 0u);
  EXPECT_EQ(tree.GetLeaves().Count() + tree.GetBranches().Count(), 0u);
  // Weight decides only what is collected; the children remain inputs of the mix.
  EXPECT_EQ(mix->GetInputCount(), 3u);
}

// Walks one mix through its modes in sequence, so later steps depend on phases, leftovers and
// weights set earlier.
TEST(MixNode, TimingByMode) {
  AnimTree tree;
  auto* mix = static_cast<MixNode*>(tree.CreateNode(AnimTreeNode::kMix, nullptr));
  FixedNode* a = new FixedNode(&tree, mix, 1.0f, 2.0f);
  FixedNode* b = new FixedNode(&tree, mix, 2.0f, 1.0f);
  // A duration of -1 means untimed. Despite its weight of 4 it stays out of the timing, which
  // leaves shares of 1/4 and 3/4 for the other two.
  FixedNode* untimed = new FixedNode(&tree, mix, -1.0f, 5.0f);
  mix->SetChildWeight(b, 3.0f);
  mix->SetChildWeight(untimed, 4.0f);
  // Mode 0: the mean duration of the timed children and their common speed.
  tree.Update();
  // 0.25 * 1 + 0.75 * 2 = 1.75 seconds.
  EXPECT_FLOAT_EQ(mix->GetDuration(), 0.25f * 1.0f + 0.75f * 2.0f);
  // The weighted mean distance per cycle, 0.5 + 1.5 = 2, times the weighted mean of 1 / duration,
  // 0.25 + 0.375 = 0.625, gives 1.25.
  EXPECT_FLOAT_EQ(mix->GetCharacteristicSpeed(), (0.25f * 2.0f * 1.0f + 0.75f * 1.0f * 2.0f) * (0.25f + 0.75f / 2.0f));
  // One timed child without a speed is enough to leave the mix without one.
  a->speed = -1.0f;
  tree.Update();
  EXPECT_EQ(mix->GetCharacteristicSpeed(), -1.0f);
  // The children move in step by the fraction dt / duration; the leftover is in seconds.
  a->SetPhase(0.5f);
  b->leftover = 0.1f;
  // 0.35 / 1.75 = 0.2, and the untimed child moves by that fraction too.
  tree.Advance(0.35f, 1);
  EXPECT_FLOAT_EQ(a->phased, 0.2f);
  EXPECT_FLOAT_EQ(b->phased, 0.2f);
  EXPECT_FLOAT_EQ(untimed->phased, 0.2f);
  // Had the child kept its own phase of 0.5, it would now stand at 0.7.
  EXPECT_NEAR(a->GetPhase(), 0.2f, 1e-6f);  // brought to the mix's phase first
  EXPECT_NEAR(mix->GetPhase(), 0.2f, 1e-6f);

  // Mode 1 follows the lead; without a lead it plays as mode 2.
  mix->SetMode(MixNode::kLed);
  tree.Update();
  EXPECT_EQ(mix->GetCharacteristicSpeed(), -1.0f);
  tree.Advance(0.1f, 1);
  // Seconds rather than a fraction: without a lead nothing is kept in step.
  EXPECT_FLOAT_EQ(b->advanced, 0.1f);
  mix->SetLead(b);
  // Marks the durations stale so that the next reading takes them from the lead, here b with speed
  // 1 and duration 2.
  mix->MarkDirty(AnimTreeNode::kDurationsStale);
  tree.Update();
  EXPECT_EQ(mix->GetCharacteristicSpeed(), 1.0f);
  EXPECT_EQ(mix->GetDuration(), 2.0f);

  // Mode 2: every weighted child advances by dt, the largest leftover is the mix's.
  mix->SetMode(MixNode::kFree);
  mix->MarkDirty(AnimTreeNode::kDurationsStale);
  EXPECT_EQ(mix->GetDuration(), -1.0f);
  untimed->leftover = 0.3f;
  // Clears the 0.1 seconds gathered while the mix had no lead.
  untimed->advanced = 0.0f;
  // The leftovers are 0, 0.1 and 0.3, so the largest wins.
  EXPECT_FLOAT_EQ(mix->Advance(0.2f, 1), 0.3f);
  EXPECT_FLOAT_EQ(untimed->advanced, 0.2f);
  // Children running freely share no phase, which the mix reports as -1.
  EXPECT_EQ(mix->GetPhase(), -1.0f);
  // Leaving mode 2 for mode 0 places the mix at the first child's phase.
  a->SetPhase(0.4f);
  mix->SetMode(MixNode::kSynchronised);
  EXPECT_EQ(mix->GetMode(), MixNode::kSynchronised);
  EXPECT_FLOAT_EQ(mix->GetPhase(), 0.4f);

  // A bound variable that changes a child's weight marks the node.
  ASSERT_NE(tree.AddVariable(5, AnimTreeValue::kFloat), nullptr);
  tree.GetInterface()->SetFloat(5, 2.5f);
  // Input 1 is b, the second child, so the variable replaces its weight of 3 with 2.5.
  mix->BindVariable(1, 5);
  // Clears the marks left by the setup, so any found after Update come from the variable.
  mix->SetFlags(0);
  tree.Update();
  EXPECT_EQ(mix->GetChildWeight(b), 2.5f);
  // (the totals, stale by 0x10000, were recomputed by the speed)
  EXPECT_EQ(mix->GetFlags() & AnimTreeNode::kWeightsChanged, AnimTreeNode::kAncestorBits);
  // 1 + 2.5 + 4, now counting the untimed child.
  EXPECT_EQ(mix->GetTotalWeight(), 7.5f);
  // The variable still holds 2.5, so a second Update must find no change to mark.
  mix->SetFlags(0);
  tree.Update();
  EXPECT_EQ(mix->GetFlags() & AnimTreeNode::kWeightsChanged, 0u);

  // The weight visit gives each child its share of the mix's weight.
  tree.PropagateWeights();
  EXPECT_FLOAT_EQ(b->GetWeight(), 2.5f / 7.5f);
  // Removing the lead leaves the mix without one.
  mix->SetMode(MixNode::kLed);
  mix->RemoveChild(b);
  EXPECT_EQ(mix->GetLead(), nullptr);
  EXPECT_EQ(mix->GetWeights().Count(), 2u);
  // RemoveChild detaches without destroying, so the test owns b from there on.
  delete b;
}

// Checks that root motion is folded in child by child by weight, in the mode that moves children
// by seconds.
TEST(MixNode, RootMotionTakesTheFirstWholeAndMixesInTheRest) {
  AnimTree tree;
  auto* mix = static_cast<MixNode*>(tree.CreateNode(AnimTreeNode::kMix, nullptr));
  mix->SetMode(MixNode::kFree);
  FixedNode* a = new FixedNode(&tree, mix, 1.0f, 1.0f);
  FixedNode* skipped = new FixedNode(&tree, mix, 1.0f, 1.0f);
  FixedNode* b = new FixedNode(&tree, mix, 1.0f, 1.0f);
  a->motion = BlendTurn(0.4f, {1.0f, 0.0f, 0.0f});
  // Values far from the others, so any trace of this weightless child would show in the result.
  skipped->motion = BlendTurn(2.0f, {9.0f, 9.0f, 9.0f});
  b->motion = BlendTurn(0.0f, {0.0f, 2.0f, 0.0f});
  mix->SetChildWeight(skipped, 0.0f);
  mix->Advance(0.1f, 1);
  // Equal weights put both halves together: angle 0.4 / 2 = 0.2, translation (1, 0, 0) and (0, 2,
  // 0) to (0.5, 1, 0).
  ExpectBlendNear(mix->GetRootMotion(), BlendTurn(0.2f, {0.5f, 1.0f, 0.0f}));
  mix->SetChildWeight(b, 3.0f);
  mix->Advance(0.1f, 1);
  // The shares are now 1/4 and 3/4: angle 0.4 * 0.25 = 0.1, translation (0.25, 1.5, 0).
  ExpectBlendNear(mix->GetRootMotion(), BlendTurn(0.1f, {0.25f, 1.5f, 0.0f}));
}

// The children are ordered by speed, 1 and 3, and the parameter is a speed to reach between them.
TEST(ParamBlendNode, ThePairThatBracketsTheParameter) {
  AnimTree tree;
  auto* blend = static_cast<ParamBlendNode*>(tree.CreateNode(AnimTreeNode::kParamBlend, nullptr));
  FixedNode* slow = new FixedNode(&tree, blend, 1.0f, 1.0f);
  FixedNode* fast = new FixedNode(&tree, blend, 1.0f, 3.0f);
  slow->marker = 1;
  fast->marker = 2;
  blend->SetParameter(2.0f);
  tree.Update();
  EXPECT_EQ(blend->GetLowerIndex(), 0);
  // (2 - 1) / (3 - 1) = 0.5; both children last 1 second, so no change of playing speed is needed.
  EXPECT_FLOAT_EQ(blend->GetFactor(), 0.5f);
  EXPECT_EQ(blend->GetSpeedRatio(), 1.0f);
  EXPECT_EQ(blend->GetCharacteristicSpeed(), 2.0f);
  u32 root = tree.Collect();
  ASSERT_EQ(root, 0x4000u);
  EXPECT_FLOAT_EQ(BlendAt(tree, root).factor, 0.5f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).left), 1.0f);
  EXPECT_EQ(BlendMarker(tree, BlendAt(tree, root).right), 2.0f);
  tree.PropagateWeights();
  EXPECT_FLOAT_EQ(slow->GetWeight(), 0.5f);
  EXPECT_FLOAT_EQ(fast->GetWeight(), 0.5f);
  // Both move by the fraction dt / duration.
  EXPECT_EQ(blend->Advance(0.25f, 1), 0.0f);
  EXPECT_FLOAT_EQ(slow->phased, 0.25f);
  EXPECT_FLOAT_EQ(fast->phased, 0.25f);

  // Past the fastest child: that child alone, played faster.
  blend->SetParameter(4.0f);
  tree.Update();
  EXPECT_EQ(blend->GetLowerIndex(), 1);
  EXPECT_EQ(blend->GetFactor(), 0.0f);
  // The fastest child reaches 3, so it plays at 4/3 speed and its 1 second shrinks to 0.75.
  EXPECT_FLOAT_EQ(blend->GetSpeedRatio(), 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(blend->GetDuration(), 0.75f);
  root = tree.Collect();
  // With a factor of 0 the leaf itself is the root, with no branch around it.
  EXPECT_EQ(BlendMarker(tree, root), 2.0f);
  EXPECT_EQ(tree.GetBranches().Count(), 0u);

  // A negative parameter is 0; the same value again marks nothing.
  blend->SetParameter(-3.0f);
  EXPECT_EQ(blend->GetParameter(), 0.0f);
  blend->SetFlags(0);
  blend->SetParameter(0.0f);
  EXPECT_EQ(blend->GetFlags(), 0u);
  // Children without a length still give a factor, never a NaN.
  slow->duration = fast->duration = 0.0f;
  blend->SetParameter(1.5f);
  tree.Update();
  // (1.5 - 1) / (3 - 1) = 0.25, from the speeds alone.
  EXPECT_FLOAT_EQ(blend->GetFactor(), 0.25f);
}

// The first child is the base and the others are layers over it, each with its own weight and
// mode.
TEST(LayerNode, OneBranchPerActiveLayerTopmostFirst) {
  AnimTree tree;
  auto* layers = static_cast<LayerNode*>(tree.CreateNode(AnimTreeNode::kLayer, nullptr));
  FixedNode* nodes[4];
  for (int i = 0; i < 4; ++i) {
    nodes[i] = new FixedNode(&tree, layers, 1.0f, 1.0f);
    nodes[i]->marker = static_cast<f32>(i);
  }
  // Four children but three inputs: the base has no weight to set.
  EXPECT_EQ(layers->GetInputCount(), 3u);
  layers->SetLayerWeight(nodes[1], 0.6f);
  layers->SetLayerMode(nodes[1], 1);
  layers->SetLayerWeight(nodes[2], 0.0f);
  layers->SetLayerWeight(nodes[3], 0.3f);
  const u32 root = tree.Collect();
  ASSERT_EQ(root, 0x4000u);
  // Base, layer 1 and layer 3 remain; layer 2 weighs 0 and gets no branch.
  ASSERT_EQ(tree.GetBranches().Count(), 2u);
  const BlendBranch& top = BlendAt(tree, root);
  EXPECT_EQ(top.blendKind, 0);
  EXPECT_FLOAT_EQ(top.factor, 0.3f);
  EXPECT_EQ(BlendMarker(tree, top.right), 3.0f);
  // The left side holds everything beneath the layer, so the chain runs down to the base.
  ASSERT_EQ(top.left, 0x4001u);
  const BlendBranch& lower = BlendAt(tree, top.left);
  EXPECT_EQ(lower.blendKind, 1);
  EXPECT_FLOAT_EQ(lower.factor, 0.6f);
  EXPECT_EQ(BlendMarker(tree, lower.left), 0.0f);
  EXPECT_EQ(BlendMarker(tree, lower.right), 1.0f);

  // The base's leftover and root motion are the node's; inactive layers stay.
  nodes[0]->leftover = 0.2f;
  nodes[3]->leftover = 0.9f;
  nodes[0]->motion = BlendTurn(0.5f, {1.0f, 2.0f, 3.0f});
  // Layer 3 has the larger leftover, 0.9, and it is ignored, unlike in a free mix.
  EXPECT_FLOAT_EQ(layers->Advance(0.1f, 1), 0.2f);
  ExpectBlendNear(layers->GetRootMotion(), nodes[0]->motion, 0.0f);
  EXPECT_EQ(nodes[2]->advanced, 0.0f);
  EXPECT_FLOAT_EQ(nodes[3]->advanced, 0.1f);
  tree.PropagateWeights();
  EXPECT_FLOAT_EQ(nodes[3]->GetWeight(), 0.3f);
  EXPECT_EQ(layers->GetDuration(), 1.0f);
}

// Child order sets the roles: the first child is the destination, the second the source.
TEST(TransitionNode, FadesThenPutsTheDestinationInItsPlace) {
  AnimTree tree;
  auto* mix = static_cast<MixNode*>(tree.CreateNode(AnimTreeNode::kMix, nullptr));
  FixedNode* before = new FixedNode(&tree, mix, 1.0f, 1.0f);
  auto* fade = static_cast<TransitionNode*>(tree.CreateNode(AnimTreeNode::kTransition, mix));
  int deaths = 0;
  FixedNode* destination = new FixedNode(&tree, fade, 2.0f, 1.0f, &deaths);
  FixedNode* source = new FixedNode(&tree, fade, 1.0f, 3.0f, &deaths);
  destination->marker = 1;
  source->marker = 2;
  fade->Setup(1.0f, 0);
  mix->SetMode(MixNode::kFree);
  // Leaves the transition with the whole weight of the mix, so the weights below are the fade's
  // own shares.
  mix->SetChildWeight(before, 0.0f);
  destination->leftover = 0.05f;
  destination->SetPhase(0.6f);

  // The tree's Advance also refreshes the node weights; no separate PropagateWeights is needed
  // here.
  tree.Advance(0.25f, 1);
  EXPECT_FLOAT_EQ(fade->GetProgress(), 0.25f);
  EXPECT_FLOAT_EQ(destination->GetWeight(), 0.25f);
  EXPECT_FLOAT_EQ(source->GetWeight(), 0.75f);
  EXPECT_FLOAT_EQ(destination->advanced, 0.25f);
  EXPECT_FLOAT_EQ(source->advanced, 0.25f);
  EXPECT_FLOAT_EQ(fade->GetPhase(), 0.6f);  // the destination's
  const u32 root = tree.Collect();
  const BlendBranch& branch = BlendAt(tree, root);
  // The source is on the right, so the factor is what remains of it, 1 - 0.25.
  EXPECT_FLOAT_EQ(branch.factor, 0.75f);
  EXPECT_EQ(BlendMarker(tree, branch.left), 1.0f);
  EXPECT_EQ(BlendMarker(tree, branch.right), 2.0f);

  // The fade completes: the destination takes the transition's place in the mix.
  const s32 fadeId = fade->GetId();
  // 0.25 + 0.75 reaches the full second of the fade.
  tree.Advance(0.75f, 1);
  EXPECT_EQ(deaths, 1);  // the source went with the transition
  EXPECT_EQ(mix->GetChild(1), destination);
  EXPECT_EQ(destination->GetParent(), mix);
  EXPECT_EQ(mix->GetWeights().Count(), 2u);
  EXPECT_EQ(tree.FindNode(fadeId), nullptr);
  // The other child weighs 0, so the destination is collected alone, as a plain leaf.
  EXPECT_EQ(BlendMarker(tree, tree.Collect()), 1.0f);
}

// Each case gets a fresh tree, since advancing changes phases and totals.
TEST(TransitionNode, FlagsChooseWhatPlaysAndWhatLeads) {
  struct Case {
    u8 flags;
    f32 destinationAdvanced, destinationPhased, sourceAdvanced, sourcePhased, left, phase;
  };
  // Destination: 2 s long, phase 0.2, leftover 0.1; source: 4 s, phase 0.7, leftover 0.3; dt
  // 0.5. In step, the leftover fraction is turned into seconds of the destination's 2 s.
  const Case cases[] = {
      {0, 0.5f, 0.0f, 0.5f, 0.0f, 0.1f, 0.2f},
      {TransitionNode::kInStep, 0.0f, 0.25f, 0.0f, 0.25f, 0.1f * 2.0f, 0.45f},
      {TransitionNode::kSourceHeld, 0.5f, 0.0f, 0.0f, 0.0f, 0.1f, 0.2f},
      {TransitionNode::kFollowSource, 0.0f, 0.0f, 0.5f, 0.0f, 0.3f, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags));
    AnimTree tree;
    auto* fade = static_cast<TransitionNode*>(tree.CreateNode(AnimTreeNode::kTransition, nullptr));
    FixedNode* destination = new FixedNode(&tree, fade, 2.0f, 1.0f);
    FixedNode* source = new FixedNode(&tree, fade, 4.0f, 1.0f);
    destination->SetPhase(0.2f);
    source->SetPhase(0.7f);
    destination->leftover = 0.1f;
    source->leftover = 0.3f;
    // A fade of 10 seconds is far from complete after 0.5, so both children are still there to
    // inspect.
    fade->Setup(10.0f, c.flags);
    EXPECT_FLOAT_EQ(fade->Advance(0.5f, 1), c.left);
    EXPECT_FLOAT_EQ(destination->advanced, c.destinationAdvanced);
    EXPECT_FLOAT_EQ(destination->phased, c.destinationPhased);
    EXPECT_FLOAT_EQ(source->advanced, c.sourceAdvanced);
    EXPECT_FLOAT_EQ(source->phased, c.sourcePhased);
    EXPECT_FLOAT_EQ(fade->GetPhase(), c.phase);
  }

  // A fade of no length completes in its first advance; the destination becomes the root.
  AnimTree tree;
  auto* fade = static_cast<TransitionNode*>(tree.CreateNode(AnimTreeNode::kTransition, nullptr));
  FixedNode* destination = new FixedNode(&tree, fade, 2.0f, 1.0f);
  FixedNode* source = new FixedNode(&tree, fade, 4.0f, 1.0f);
  fade->Setup(0.0f, 0);
  tree.Advance(0.0f, 1);
  EXPECT_EQ(tree.GetRoot(), destination);
  // The count covers nodes made by CreateNode, not the test's own, so 0 shows that the transition
  // is gone while its destination lives on as root.
  EXPECT_EQ(tree.NodeCount(), 0u);
  (void)source;
}

// A node with no content reports -1 for its timings, takes any advance without leftover and
// collects as the reference 0.
TEST(EmptyNode, YieldsNothing) {
  AnimTree tree;
  AnimTreeNode* empty = tree.CreateNode(AnimTreeNode::kEmpty, nullptr);
  EXPECT_EQ(empty->GetCharacteristicSpeed(), -1.0f);
  EXPECT_EQ(empty->GetElapsed(), -1.0f);
  EXPECT_EQ(empty->GetDuration(), -1.0f);
  EXPECT_EQ(empty->Advance(0.5f, 1), 0.0f);
  EXPECT_EQ(empty->AdvancePhase(0.5f, 1), 0.0f);
  EXPECT_EQ(tree.Collect(), 0u);
}

// One tree holds each kind of blending node with settings unlike the defaults, so a setting
// dropped by the copy would show.
TEST(BlendNodes, ClonesKeepTheirSettings) {
  AnimTree source;
  auto* mix = static_cast<MixNode*>(source.CreateNode(AnimTreeNode::kMix, nullptr));
  source.CreateNode(AnimTreeNode::kEmpty, mix);
  AnimTreeNode* lead = source.CreateNode(AnimTreeNode::kEmpty, mix);
  mix->SetChildWeight(lead, 3.0f);
  mix->SetMode(MixNode::kLed);
  mix->SetLead(lead);
  auto* layers = static_cast<LayerNode*>(source.CreateNode(AnimTreeNode::kLayer, mix));
  source.CreateNode(AnimTreeNode::kEmpty, layers);
  AnimTreeNode* layer = source.CreateNode(AnimTreeNode::kEmpty, layers);
  layers->SetLayerWeight(layer, 0.4f);
  layers->SetLayerMode(layer, 1);
  auto* blend = static_cast<ParamBlendNode*>(source.CreateNode(AnimTreeNode::kParamBlend, mix));
  blend->SetParameter(1.5f);
  // No variable 77 is added to the tree: what is checked is that the binding itself is copied.
  blend->BindVariable(0, 77);
  auto* fade = static_cast<TransitionNode*>(source.CreateNode(AnimTreeNode::kTransition, mix));
  fade->Setup(0.5f, TransitionNode::kInStep);

  AnimTree copy;
  copy.CopyFrom(source);
  auto* mixCopy = static_cast<MixNode*>(copy.GetRoot());
  // The lead must be the copy's own node with the same id, not a pointer back into the source
  // tree.
  EXPECT_EQ(mixCopy->GetLead(), copy.FindNode(lead->GetId()));
  // Needed because the check above would also pass if both sides were null.
  EXPECT_NE(mixCopy->GetLead(), nullptr);
  EXPECT_EQ(mixCopy->GetMode(), MixNode::kLed);
  ASSERT_EQ(mixCopy->GetWeights().Count(), mixCopy->ChildCount());
  EXPECT_EQ(mixCopy->GetWeights()[1], 3.0f);
  auto* layersCopy = static_cast<LayerNode*>(copy.FindNode(layers->GetId()));
  EXPECT_EQ(layersCopy->GetLayerWeights().Count(), 2u);
  EXPECT_EQ(layersCopy->GetLayerModes().Count(), 2u);
  EXPECT_EQ(layersCopy->GetLayerWeight(layersCopy->GetChild(1)), 0.4f);
  EXPECT_EQ(layersCopy->GetLayerMode(layersCopy->GetChild(1)), 1);
  auto* blendCopy = static_cast<ParamBlendNode*>(copy.FindNode(blend->GetId()));
  EXPECT_EQ(blendCopy->GetParameter(), 1.5f);
  EXPECT_TRUE(blendCopy->IsBound());
  EXPECT_EQ(blendCopy->GetBoundVariable(), 77u);
  auto* fadeCopy = static_cast<TransitionNode*>(copy.FindNode(fade->GetId()));
  EXPECT_EQ(fadeCopy->GetFadeDuration(), 0.5f);
  EXPECT_EQ(fadeCopy->GetTransitionFlags(), TransitionNode::kInStep);
}

}  // namespace
