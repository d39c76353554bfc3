/*
 * Hands a constraint's data block to a host callback at construction and again from Step, undoing
 * the pair key's swap so the host meets its bodies in its own order.
 */
#include "motion/world/stepcallback.h"

#include "motion/world/body.h"

namespace Motion {

StepCallbackConstraint::StepCallbackConstraint(Body* first, Body* second, StepCallback callback_, u32 userWord_)
    : Constraint(kKind, BodyPairKey::Make(first, second).first, BodyPairKey::Make(first, second).second),
      callback(callback_),
      userWord(userWord_) {
  // Set before the first call, because Call picks the argument order from it.
  reversed = key.first != first ? 1 : 0;
  Call(0.0f, 0);
}

void StepCallbackConstraint::Call(f32 value, s32 integer) {
  if (!callback) return;
  Body* one = reversed ? key.second : key.first;
  Body* two = reversed ? key.first : key.second;
  callback(one, two, data, &selector, value, integer, userWord);
}

void StepCallbackConstraint::Step(f32 inverseDt) {
  if (!key.first->IsEnabled() || (key.second && !key.second->IsEnabled())) return;
  Call(inverseDt, 1);
  if (selector < 0 || selector > kMaxSelector) selector = 0;
}

}  // namespace Motion
