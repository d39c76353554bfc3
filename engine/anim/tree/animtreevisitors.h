// The visitors the tree and its owners send down a tree (AnimTreeNode::Accept): the weight
// visitor of the frame's pass, the range reset of the actions type and the invoking action an
// action node hands its clips. The kit merge's visitor is MergedActionRestarter
// (engine/anim/actions.h); AnimTreeVisitor itself is the empty visitor. Main thread.
#pragma once

#include "engine/anim/tree/animtreenode.h"

// Sets each node's children's weights from the top down (mix, transition, parametric blend and
// layer nodes by their rules). A clip node visited before whose weight is not 0 samples its root
// bone at the current time as its previous root matrix; otherwise it is marked visited.
class AnimWeightVisitor : public AnimTreeVisitor {
 public:
  void VisitLayer(LayerNode* node) override { node->SetChildWeights(); }
  void VisitParamBlend(ParamBlendNode* node) override { node->SetChildWeights(); }
  void VisitMix(MixNode* node) override { node->SetChildWeights(); }
  void VisitTransition(TransitionNode* node) override { node->SetChildWeights(); }
  void VisitClip(ClipNode* node) override;
};

// A clip node's range becomes the whole clip (start 0, end the clip's duration).
class ClipRangeResetVisitor : public AnimTreeVisitor {
 public:
  void VisitClip(ClipNode* node) override;
};

// Gives every clip node the action number it carries.
class ActionIndexVisitor : public AnimTreeVisitor {
 public:
  explicit ActionIndexVisitor(s16 action) : m_Action(action) {}
  void VisitClip(ClipNode* node) override { node->SetInvokingAction(m_Action); }

 private:
  s16 m_Action;
};
