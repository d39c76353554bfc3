/*
 * Owns one heap-allocated trigger and keeps the answer of its first run until it is cleared.
 */
#include "engine/types/trellis/cachedtrigger.h"

#include "engine/script/ai/storedtrigger.h"

CachedTrigger::CachedTrigger() : trigger(new StoredTrigger) {}

// A source whose trigger was destroyed yields a new default trigger, so a fresh copy always has
// one.
CachedTrigger::CachedTrigger(const CachedTrigger& other)
    : word(other.word), trigger(other.trigger ? new StoredTrigger(*other.trigger) : new StoredTrigger) {}

CachedTrigger::~CachedTrigger() { Destroy(); }

bool CachedTrigger::Load(StreamReader& reader) { return trigger && trigger->Load(reader); }

s32 CachedTrigger::Evaluate() {
  if (evaluated) return result;
  result = trigger ? trigger->Execute() : ai::Trigger::kUnbound;
  evaluated = 1;
  return result;
}

void CachedTrigger::Destroy() {
  delete trigger;
  trigger = nullptr;
}
