// The step-callback constraint (constraint kind 4): the host computes, once per step
// and before the solver runs, the data of a constraint between two bodies. The
// callback always sees the bodies in the order the host gave them, whatever their
// order in the body-pair key.
#pragma once

#include "keel/core/types.h"
#include "motion/world/constraint.h"

namespace Motion {

// (body 1, body 2, data block, selector, a float, an integer, the user word).
using StepCallback = void (*)(Body* body1, Body* body2, void* data, s32* selector, f32 value, s32 integer,
                              u32 userWord);

class StepCallbackConstraint final : public Constraint {
 public:
  static constexpr u32 kKind = 4;
  static constexpr u32 kDataBytes = 64;
  static constexpr s32 kMaxSelector = 6;

  // Orders the bodies by their pair key (reversed set when that swapped them), sets the
  // selector to 0 and calls the callback once with 0.0 and 0.
  StepCallbackConstraint(Body* first, Body* second, StepCallback callback, u32 userWord);
  // One to be read from a stream: no bodies, no callback, not called.
  StepCallbackConstraint() : Constraint(kKind, nullptr, nullptr), callback(nullptr), userWord(0) {}

  // Nothing when the first body, or an existing second body, is disabled. Otherwise
  // the callback with the host's order, the data block, the selector, inverseDt, 1 and
  // the user word; a selector outside 0 to 6 then becomes 0.
  void Step(f32 inverseDt);

  StepCallback callback;
  u32 userWord;
  s32 selector = 0;
  alignas(16) unsigned char data[kDataBytes] = {};

 private:
  void Call(f32 value, s32 integer);
};

}  // namespace Motion
