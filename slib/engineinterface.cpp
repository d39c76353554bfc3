/*
 * Registers two interface classes with the object model and keeps what the world tells the sound
 * engine. Notify and NotifyPause write into members that Kept and the pause getters read back, and
 * nothing here acts on them. A later notification of a kind overwrites the object and value but
 * adds to the count.
 */
#include "slib/engineinterface.h"

#include <new>

namespace slib {

com::ClassRecord EngineImplementation::s_ClassRecord = {"slib::EngineImplementation", &EngineImplementation::Create,
                                                        sizeof(EngineImplementation), nullptr, nullptr, nullptr};
com::ClassRecord ai_Implementation::s_ClassRecord = {"slib::ai_Implementation", &ai_Implementation::Create,
                                                     sizeof(ai_Implementation), nullptr, nullptr, nullptr};
namespace {
// Statics of one file are initialised in order of definition, so the links must stay below the
// records they take.
com::ClassRecordLink s_EngineLink(EngineImplementation::s_ClassRecord);
com::ClassRecordLink s_AiLink(ai_Implementation::s_ClassRecord);
}  // namespace

com::Interface* EngineImplementation::Create(void* memory) {
  return memory ? new (memory) EngineImplementation() : new EngineImplementation();
}

com::Interface* ai_Implementation::Create(void* memory) {
  return memory ? new (memory) ai_Implementation() : new ai_Implementation();
}

bool EngineImplementation::Notify(u32 kind, void* object, u32 value) {
  if (kind < kFirstWorldKind || kind > kLastWorldKind) return false;
  // Kinds start at 14, so kind 16 lands in slot 2.
  Notification& kept = m_Kept[kind - kFirstWorldKind];
  ++kept.count;
  kept.object = object;
  kept.value = value;
  return true;
}

void EngineImplementation::NotifyPause(u32 event, u32, u32) {
  if (event > 3) return;
  m_LastPauseEvent = event;
  m_Paused = event == 0 || event == 2;
}

const EngineImplementation::Notification* EngineImplementation::Kept(u32 kind) const {
  if (kind < kFirstWorldKind || kind > kLastWorldKind) return nullptr;
  return &m_Kept[kind - kFirstWorldKind];
}

}  // namespace slib
