/*
 * Clip-node visits of two visitors: one marks a clip or captures its root, the other resets its
 * range.
 */
#include "engine/anim/tree/animtreevisitors.h"

#include "engine/anim/clipresource.h"

void AnimWeightVisitor::VisitClip(ClipNode* node) {
  if (node->IsVisited() && node->GetWeight() != 0.0f)
    node->CaptureRoot();
  else
    node->SetVisited();
}

void ClipRangeResetVisitor::VisitClip(ClipNode* node) {
  const ResourceData* clip = node->GetClip();
  node->SetRange(0.0f, clip ? clip->duration : 0.0f);
}
