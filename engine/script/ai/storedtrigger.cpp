/*
 * Implements a trigger that can be copied with its object pairs, bound through the AI engine
 * service and given pairs keyed by their first object, plus the stepping over of an absent
 * old-form script instance.
 */
#include "engine/script/ai/storedtrigger.h"

#include "engine/base/modules/classmanager.h"
#include "engine/base/memory/allocator.h"
#include "engine/script/ai/aiengine.h"
#include "engine/world/worldfilecursor.h"

StoredTrigger::StoredTrigger(const StoredTrigger& other) : ai::Trigger() {
  CopyFrom(other);
  // CopyFrom brings the other's stored block along; it is dropped here, so Prepare on the copy
  // returns false until a Load.
  if (m_storedBlock) mem::AllocatorFree(m_storedBlock);
  m_storedBlock = nullptr;
  m_storedSize = 0;
  for (u32 i = 0; i < other.m_Pairs.Count(); ++i) m_Pairs.Append(other.m_Pairs[i]);
}

bool StoredTrigger::Register() {
  com::Interface* engine = com::FindService("ai::EngineInterface");
  if (!engine || engine->GetClassRecord() != &ai::Engine::s_ClassRecord) return false;
  return static_cast<ai::Engine*>(engine)->BindTrigger(*this);
}

StoredTrigger::Pair* StoredTrigger::AddPair(void* a, void* b, bool* added) {
  if (added) *added = false;
  for (u32 i = 0; i < m_Pairs.Count(); ++i)
    if (m_Pairs[i].first == a) return &m_Pairs[i];
  if (!m_Pairs.Append(Pair{a, b})) return nullptr;
  if (added) *added = true;
  return &m_Pairs[m_Pairs.Count() - 1];
}

bool ReadLegacyScriptInstance(worldfile::Cursor& in) {
  // The second word is consumed only after a zero presence word.
  if (in.U32() != 0) return in.Fail();
  in.U32();
  return in.Ok();
}
