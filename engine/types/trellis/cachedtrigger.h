// A stored trigger that runs at most once per frame: the first Evaluate runs the script
// operation and keeps its answer, later ones in the frame answer the kept one until Clear,
// which the logic-graph module does for every registered holder at the start of each frame.
// Main thread.
#pragma once

#include "keel/core/types.h"

class StoredTrigger;
class StreamReader;

class CachedTrigger {
 public:
  // A new default trigger, word -1, not evaluated.
  CachedTrigger();
  // A copy of the other's trigger (its stored block empty) and word, not evaluated.
  CachedTrigger(const CachedTrigger& other);
  CachedTrigger& operator=(const CachedTrigger&) = delete;
  ~CachedTrigger();

  // The trigger's stored-trigger chunk (StoredTrigger::Load); false when it does not fit.
  bool Load(StreamReader& reader);
  // The kept answer once evaluated this frame; otherwise the trigger's Execute (-2 without an
  // operation, -1 when it cannot be called, else the operation's answer), kept. Callers take
  // anything but 1 as a condition not met.
  s32 Evaluate();
  void Clear() {
    evaluated = 0;
    result = -1;
  }
  // Deletes the trigger and forgets it; Evaluate then answers -2.
  void Destroy();
  StoredTrigger* Trigger() const { return trigger; }

  s32 evaluated = 0;
  s32 word = -1;
  StoredTrigger* trigger;
  s32 result = -1;
};
