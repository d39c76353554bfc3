/*
 * Records a constraint's two bodies with their ids, 0 for a missing body, and unlinks it on
 * destruction.
 */
#include "motion/world/constraint.h"

#include "motion/world/body.h"

namespace Motion {

Constraint::Constraint(u32 kind, Body* first, Body* second) : m_Kind(kind) {
  key.first = first;
  key.second = second;
  key.firstId = first ? first->state->id : 0;
  key.secondId = second ? second->state->id : 0;
}

Constraint::~Constraint() { Unlink(PairList::kConstraint); }

}  // namespace Motion
